// The path descent: a list vertex (type 12) stands for the vertices that the
// path in its attribute code 7 leads to, and a jump (Jmp_Pnt) follows the
// path in any attribute code of the current vertex. A path is a small tree
// of elements under the code: long key = element kind, data = a name (text)
// or a count (long); an element with a subtree is a group.
//   first element of a level: kind 4 to the root (local level 0); another
//     kind below 7 up by its count of levels;
//   kind 7: to a sibling by name, or on a key level's entry to the entry of
//     the key given as the element's text;
//   any other kind: to a child by name, or below a key level to the entry of
//     the key given as the element's text;
//   a group: walked on a second copy of the description (and, in the data
//     tree, on the slot's duplicate) from where the path started.
// The path is compiled once on copies of the description into a chain of
// steps, kept in a cursor-cache slot; a later descent through the same
// vertex and code replays the chain on the data tree alone. The description
// then goes to the path's end by number, its node marked as reached through
// a path, so that level and Up moves first climb back out of it.
#include <cstdio>
#include <cstring>

#include "acs.h"
#include "tree_engine.h"

namespace zepa {
namespace {

constexpr int kMaxDepth = 8;       // nesting of groups
constexpr int kMaxElements = 512;  // of one path; a longer one is refused
constexpr uint8_t kPathMark = 0x02;  // mark bit of a description node reached by a path

// One element of a path as read from the attribute code.
struct Element {
    int32_t kind = 0;
    bool group = false;
    bool is_long = false;
    int32_t number = 0;
    char text[DDT_NAME_MAX + 1] = {};
    std::vector<Element> children;  // of a group
};

// The element at the code cursor: 0, or -6 for a damaged one.
int read_element(TREECB* c, Element* e) {
    uint8_t area[264] = {};
    // The request comes back with the stored key and data types.
    TREE_REQ r{};
    r.nav = 21;
    r.act = Rd_Key;
    r.key_type = TREE_T_INT;
    r.key = area;
    const int rc = tree_run(c, &r);
    if (rc != 0 || r.key_type != TREE_T_INT) return -6;
    std::memcpy(&e->kind, area, 4);
    const int stored = r.data_type;
    e->group = stored == TREE_T_TREE;
    if (e->group || stored == 0) return 0;
    if (stored == TREE_T_INT) {
        if (ddt_read_long(c, &e->number) != 0) return -6;
        e->is_long = true;
        std::snprintf(e->text, sizeof e->text, "%ld", static_cast<long>(e->number));
        return 0;
    }
    if (stored == TREE_T_TEXT) return ddt_read_text(c, e->text) == 0 ? 0 : -6;
    return -6;
}

// The elements below the cursor's vertex, depth first, into `out`: 0, 1
// when there are none, or -6 (too many, too deep, damaged).
int read_elements(TREECB* c, int depth, int* count, std::vector<Element>* out) {
    if (depth > kMaxDepth) return -6;
    int rc = acs_tree(c, Dn_Frst, 24);
    if (rc != 0) {
        // No level below: an empty one (-1), or a vertex without a subtree
        // (-26); either way a node was pushed.
        if ((rc < -8 && rc != TE_HAS_DATA) || acs_tree(c, Up_Stk, 24) < -8) return -6;
        return 1;
    }
    while (rc == 0) {
        if (++*count > kMaxElements) return -6;
        Element e;
        if (read_element(c, &e) < 0) return -6;
        if (e.group) {
            // A vertex without data may have no elements below it either.
            const int below = read_elements(c, depth + 1, count, &e.children);
            if (below < 0) return -6;
            e.group = below == 0;
        }
        out->push_back(std::move(e));
        rc = acs_tree(c, Lvl_Nxt, 24);
    }
    if (rc < -8) return -6;
    return acs_tree(c, Up_Stk, 24) < -8 ? -6 : 0;
}

// A value key: the element's text converted into the declared key type,
// into buf (256 bytes); the storage class through *kt. 0 or -93.
int value_key(const char* text, int declared, uint8_t* buf, int* kt) {
    *kt = acs_storage_class(declared);
    if (*kt == TREE_T_TEXT || *kt == 0) {
        const size_t n = std::strlen(text);
        if (n > DDT_NAME_MAX) return AE_CONVERT;
        std::memcpy(buf, text, n + 1);
        *kt = TREE_T_TEXT;
        return 0;
    }
    if (*kt != TREE_T_INT && *kt != TREE_T_FLOAT && *kt != TREE_T_DOUBLE) return AE_CONVERT;
    std::memset(buf, 0, 16);
    return q7conv(TREE_T_TEXT, text, declared, buf) < 0 ? AE_CONVERT : 0;
}

class Compiler {
public:
    Compiler(ACSCB* a, const std::vector<Element>& path) : a_(a), path_(path) {}
    ~Compiler() {
        DDTCB* d = acs_ddt_of(a_);
        for (DDTCB*& c : copy_) {
            if (c != nullptr) ddt_rem_cpy(d, &c);
        }
    }

    // Compiles the path below the cursor: 0, -6 or -93.
    int run() {
        DDTCB* d = acs_ddt_of(a_);
        for (DDTCB*& c : copy_) {
            if (ddt_dup_prc(d, &c) < 0) return -6;
            if (acs_ddt(c, 1, 24) != 0 || acs_ddt(c, 21, Sav_Prc) != 0) return -6;
        }
        int rc = level(path_, 0);
        if (rc < 0) return rc;
        if (items.empty()) return -6;
        const DdtRecord* end = acs_current_record(copy_[0]);
        if (end == nullptr) return -6;
        end_vertex = copy_[0]->top->vertex;
        items.back().kind |= PI_LAST;
        // The key vertex's value is its entry's key: the last step of the
        // main path (the one that reached it) is not run on the data tree. A
        // list vertex has no data vertex: the step onto it makes no key.
        const uint8_t end_flag = (end->flags & DF_K) != 0 && (end->flags & DF_KL) == 0 ? PI_K_END
                                 : end->type == DT_LIST                                 ? PI_LIST_END
                                                                                        : 0;
        for (auto it = items.rbegin(); it != items.rend() && end_flag != 0; ++it) {
            if ((it->kind & PI_GROUP) == 0) {
                if ((it->kind & PI_STEP) >= PI_SIBLING) it->kind |= end_flag;
                break;
            }
        }
        return 0;
    }

    std::vector<AcsPathItem> items;
    int32_t end_vertex = 0;

private:
    // The elements of one level, on copy `which` (0 the path, 1 its groups).
    int level(const std::vector<Element>& elements, int which) {
        bool first = true;
        for (const Element& e : elements) {
            if (e.group) {
                const size_t start = items.size();
                const int rc = level(e.children, 1);
                if (rc < 0) return rc;
                for (size_t i = start; i < items.size(); ++i) items[i].kind |= PI_GROUP;
            } else {
                const int rc = element(copy_[which], e, first);
                if (rc < 0) return rc;
            }
            first = false;
        }
        return 0;
    }

    int element(DDTCB* c, const Element& e, bool first) {
        AcsPathItem it;
        if (first && e.kind < 7) {
            int32_t to = 0;
            if (e.kind == 4) {
                it.kind = PI_ROOT;
            } else {
                if (!e.is_long || e.number < 0) return -6;
                to = c->local_level - e.number;
                it.kind = PI_UP;
                it.value = e.number;
            }
            if (to < 0 || acs_ddt(c, Up_Loc, 24, 0, nullptr, TREE_T_INT, &to) != 0) return -6;
            items.push_back(std::move(it));
            return 0;
        }
        const DdtRecord* here = acs_current_record(c);
        if (here == nullptr) return -6;
        char name[DDT_NAME_MAX + 1];
        std::snprintf(name, sizeof name, "%s", e.text);
        int rc = 0;
        if (e.kind == 7) {
            it.kind = PI_SIBLING;
            if ((here->flags & DF_KL) != 0) {
                // The entry describes every key of its level: the copy stays.
                it.kind |= PI_VALUE_KEY;
                it.key_type = here->key_type;
                it.text = e.text;
            } else if ((rc = acs_ddt(c, Lvl_Key, 24, TREE_T_TEXT, name)) != 0) {
                return -6;
            }
        } else {
            it.kind = PI_CHILD;
            if (here->type == DT_KEY_LEVEL) {
                if (acs_ddt(c, Dn_Frst, 24) != 0) return -6;
                const DdtRecord* entry = acs_current_record(c);
                if (entry == nullptr) return -6;
                it.kind |= PI_VALUE_KEY;
                it.key_type = (entry->flags & DF_KL) != 0 ? entry->key_type : static_cast<uint8_t>(TREE_T_TEXT);
                it.text = e.text;
            } else if ((rc = acs_ddt(c, Dn_Key, 24, TREE_T_TEXT, name)) != 0) {
                return -6;
            }
        }
        if ((it.kind & PI_VALUE_KEY) != 0) {
            uint8_t buf[256];
            int kt = 0;
            if (value_key(it.text.c_str(), it.key_type, buf, &kt) < 0) return AE_CONVERT;
        }
        it.value = c->top->vertex;
        items.push_back(std::move(it));
        return 0;
    }

    ACSCB* a_;
    const std::vector<Element>& path_;
    DDTCB* copy_[2] = {nullptr, nullptr};
};

// Compiles the path of (v, code) into `items`: 0, -6 or -93.
int compile(ACSCB* a, int32_t v, int code, std::vector<AcsPathItem>* items, int32_t* end_vertex) {
    int err = 0;
    TREECB* cursor = ddt_vertex_cursor(&err, acs_ddt_of(a), &v, code);
    if (cursor == nullptr) return -6;
    std::vector<Element> path;
    int count = 0;
    int rc = read_elements(cursor, 0, &count, &path);
    ddt_user_release(acs_ddt_of(a), cursor);
    if (rc > 0) rc = -6;  // a code without a path
    if (rc == 0) {
        Compiler k(a, path);
        rc = k.run();
        if (rc == 0) {
            *items = std::move(k.items);
            *end_vertex = k.end_vertex;
        }
    }
    acs().cur = a;
    return rc;
}

// Runs the chain on the data tree (group steps and, for code 8, every step
// on the duplicate): the data cursor's state at the end, or a tree error.
int replay(ACSCB* a, TREECB* dup, const std::vector<AcsPathItem>& items, bool on_dup, int act, bool* k_end) {
    TREECB* t = a->tree;
    int state = 0;
    for (const AcsPathItem& it : items) {
        TREECB* h = on_dup || (it.kind & PI_GROUP) != 0 ? dup : t;
        if ((it.kind & PI_K_END) != 0) {
            *k_end = true;
            continue;
        }
        int rc = 0;
        switch (it.kind & PI_STEP) {
        case PI_ROOT:
        case PI_UP: {
            int32_t to = (it.kind & PI_STEP) == PI_ROOT ? 0 : h->local_level - it.value;
            if (to < 0) return TE_LEVEL;
            rc = acs_tree(h, Up_Loc, 24, 0, nullptr, TREE_T_INT, &to);
            break;
        }
        case PI_SIBLING:
        case PI_CHILD: {
            const int nav = (it.kind & PI_STEP) == PI_SIBLING ? Lvl_Key : Dn_Key;
            uint8_t key[256];
            int kt = TREE_T_INT;
            if ((it.kind & PI_VALUE_KEY) != 0) {
                if ((rc = value_key(it.text.c_str(), it.key_type, key, &kt)) < 0) return rc;
            } else {
                std::memcpy(key, &it.value, 4);
            }
            rc = acs_tree(h, nav, (it.kind & PI_LIST_END) != 0 ? 24 : act, kt, key);
            break;
        }
        default: return -6;
        }
        if (rc < -8) return rc;
        if (h == t) state = rc;
    }
    return state;
}

int fail(ACSCB* a, bool saved, int rc) {
    if (saved) acs_tree(a->tree, 21, Rst_Prc);
    DDTCB* d = acs_ddt_of(a);
    ddt_push(d, 0, PS_DELETED);
    tree_push_stale(a->tree);
    acs().cur = a;
    return rc == AE_CONVERT ? rc : -6;
}

}  // namespace

bool acs_on_path_node(const ACSCB* a) {
    const DDT_PATH* top = acs_ddt_of(a)->top;
    return top != nullptr && top->vertex != 0 && (top->mark & kPathMark) != 0;
}

bool acs_tree_below_on_vertex(const TREECB* t) {
    if (t->top == nullptr) return false;
    for (const STACK* n = t->top->next; n != nullptr; n = n->next) {
        if (n->kind == NK_HOP) continue;
        return n->kind != NK_BASE && n->state == CURSOR_ON_VERTEX;
    }
    return false;
}

int acs_up_one(ACSCB* a) {
    DDTCB* d = acs_ddt_of(a);
    const int rc = acs_ddt(d, Up_Stk, 24);
    if (rc < DE_INVALID) return rc;
    if (d->top != nullptr) {
        int32_t level = d->top->extra;
        if (level >= 0 && level <= a->tree->global_level) acs_tree(a->tree, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level);
    }
    acs().cur = a;
    return rc;
}

void acs_climb_out(ACSCB* a) {
    for (int guard = 0; acs_on_path_node(a) && guard < 64; ++guard) {
        if (acs_up_one(a) < DE_INVALID) break;
    }
}

int acs_descend(ACSCB* a, int code, int act, bool* k_end) {
    DDTCB* d = acs_ddt_of(a);
    TREECB* t = a->tree;
    *k_end = false;
    if (d->top == nullptr || d->top->state != PS_ON || d->top->vertex == 0) return fail(a, false, -6);
    const int32_t v = d->top->vertex;
    // The data tree's level before the path: an Up move returns it there.
    d->top->extra = t->global_level;
    const bool writing = act == Upd_Vrt || act == Upd_Key || act == Wrt_Vrt || act == Wrt_Key;
    const int step_act = writing ? Upd_Key : 24;

    bool fresh = false;
    const int s = acs_slot_find(a, v, code, &fresh);
    ACS_SLOT& slot = a->slots[s];
    std::vector<AcsPathItem> items;
    int32_t end_vertex = slot.end_vertex;
    if (!fresh && slot.first_item != 0 && (slot.flags & (SLOT_DROPPED | SLOT_FAILED)) == 0) {
        items = acs_slot_items(a, s);
    } else {
        const int rc = compile(a, v, code, &items, &end_vertex);
        if (rc < 0) {
            acs_field_free(a, slot.first_item);
            slot.first_item = 0;
            slot.flags = SLOT_FAILED;
            return fail(a, false, rc);
        }
        acs_slot_store(a, s, items);
        // Storing may have evicted other slots, never this one.
        a->slots[s].end_vertex = end_vertex;
    }

    ACS_SLOT& kept = a->slots[s];
    int rc = acs_tree(t, 21, Dup_Prc, 0, nullptr, 0, &kept.dup);
    if (rc < -8) return fail(a, false, rc);
    const bool on_dup = code == ATTR_INDEX;
    if (!on_dup) {
        if ((rc = acs_tree(kept.dup, 21, Sav_Prc)) < -8) return fail(a, false, rc);
        if ((rc = acs_tree(t, 21, Sav_Prc)) < -8) return fail(a, false, rc);
    }
    const int state = replay(a, kept.dup, items, on_dup, step_act, k_end);
    acs().cur = a;
    if (state < -8) return fail(a, !on_dup, state);

    int32_t end = end_vertex;
    const int16_t before = d->global_level;
    rc = acs_ddt(d, DDT_Dn_Typ, 24, TREE_T_INT, &end);
    if (rc != 0 || d->top == nullptr) {
        // The description changed under the cache: compile again next time.
        kept.flags |= SLOT_FAILED;
        while (d->global_level > before && d->top != nullptr) ddt_pop(d);
        return fail(a, !on_dup, -6);
    }
    d->top->mark |= kPathMark;
    d->top->extra = t->global_level;
    acs().cur = a;
    return state;
}

}  // namespace zepa
