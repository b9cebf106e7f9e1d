// The vertex cache of a description: n slots of vertex descriptions with
// their move links, found by (number, parent) or (name, parent) through two
// hash arrays, and kept in a use list from the oldest to the newest slot.
// Invariants: slot 0 is never used; every slot is either on the free chain
// or in the use list and in its number chain; the current slot is the
// newest of the use list.
#include <cstring>

#include "ddt.h"
#include "ld_text.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// Answers repeated moves from slots, so a vertex already reached need not be loaded again.
// ddt_reach looks the vertex up; on a miss it loads it into the module's shared record, from which
// ddt_cache_store fills a slot. Both paths note the new number as a move link in the slot being
// left. Chains hold slot numbers and end at 0. When no slot is free, the oldest gives way.
// ddt_cache_reset must run before the first store, since it builds the free chain.
int buckets(const DDTCB* d) { return 2 * d->nslots; }
// Results run from 1 to 2n-1: with 8 slots, vertex 47 gives 47 % 15 + 1 = 3. The unsigned cast
// keeps a negative number in that range.
int number_bucket(const DDTCB* d, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return static_cast<int>(u % static_cast<uint32_t>(buckets(d) - 1)) + 1;
}
// The sum ignores letter order, so "AB" and "BA" share a bucket (131 % 15 + 1 = 12 with 8 slots)
// and name_equals must tell them apart. Stopping at DDT_NAME_MAX makes a long name hash like the
// cut copy that slot_drop hashes again.
int name_bucket(const DDTCB* d, const char* name) {
    uint32_t sum = 0;
    for (size_t i = 0; name[i] != '\0' && i < DDT_NAME_MAX; ++i) sum += static_cast<unsigned char>(name[i]);
    return static_cast<int>(sum % static_cast<uint32_t>(buckets(d) - 1)) + 1;
}

bool name_equals(const LD_TEXT* stored, const char* name) {
    if (stored == nullptr) return false;
    char buf[DDT_NAME_MAX + 1];
    q7ldtstr(stored, buf, sizeof buf);
    return std::strncmp(buf, name, DDT_NAME_MAX) == 0;
}

// Unlinking the newest slot makes its older neighbour current, so d->current can change here even
// when the slot is about to be appended again.
void use_unlink(DDTCB* d, int16_t s) {
    DDT_SLOT& x = d->slots[s];
    if (x.use_older != 0) d->slots[x.use_older].use_newer = x.use_newer;
    if (x.use_newer != 0) d->slots[x.use_newer].use_older = x.use_older;
    if (d->oldest == s) d->oldest = x.use_newer;
    if (d->current == s) d->current = x.use_older;
    x.use_newer = x.use_older = 0;
}

// The slot must be out of the list already, because its old links are overwritten without being
// followed.
void use_append(DDTCB* d, int16_t s) {
    DDT_SLOT& x = d->slots[s];
    x.use_older = d->current;
    x.use_newer = 0;
    if (d->current != 0) d->slots[d->current].use_newer = s;
    if (d->oldest == 0) d->oldest = s;
    d->current = s;
}

// The slot's number must be set before this call, as it selects the bucket.
void number_link(DDTCB* d, int16_t s) {
    const int b = number_bucket(d, d->slots[s].number);
    DDT_SLOT& x = d->slots[s];
    x.num_prev = 0;
    x.num_next = d->num_hash[b];
    if (x.num_next != 0) d->slots[x.num_next].num_prev = s;
    d->num_hash[b] = s;
}

void name_link(DDTCB* d, int16_t s, const char* name) {
    const int b = name_bucket(d, name);
    DDT_SLOT& x = d->slots[s];
    x.name_prev = 0;
    x.name_next = d->name_hash[b];
    if (x.name_next != 0) d->slots[x.name_next].name_prev = s;
    d->name_hash[b] = s;
}

// Takes a slot out of the use list and both chains and frees its name; the
// slot goes back on the free chain.
void slot_drop(DDTCB* d, int16_t s) {
    DDT_SLOT& x = d->slots[s];
    use_unlink(d, s);
    if (x.num_prev != 0) {
        d->slots[x.num_prev].num_next = x.num_next;
    } else {
        // No predecessor means the slot should head its bucket. The bucket is computed from
        // x.number, so this has to come before the number is reused below.
        const int b = number_bucket(d, x.number);
        if (d->num_hash[b] == s) d->num_hash[b] = x.num_next;
    }
    if (x.num_next != 0) d->slots[x.num_next].num_prev = x.num_prev;
    if (x.name != nullptr) {
        char buf[DDT_NAME_MAX + 1];
        q7ldtstr(x.name, buf, sizeof buf);
        if (x.name_prev != 0) {
            d->slots[x.name_prev].name_next = x.name_next;
        } else {
            const int b = name_bucket(d, buf);
            if (d->name_hash[b] == s) d->name_hash[b] = x.name_next;
        }
        if (x.name_next != 0) d->slots[x.name_next].name_prev = x.name_prev;
        q7ldtxtdl(x.name);
    }
    x = DDT_SLOT{};
    // A free slot's number field holds the next free slot, not a vertex; take_slot reads it back.
    x.number = d->free_head;
    d->free_head = s;
}

// A slot reached through a reference is stale when the follow switch has
// changed since it was filled.
bool stale(const DDTCB* d, const DDT_SLOT& x) {
    if ((x.sflags & 1) == 0) return false;
    // With following on, a slot that still holds the reference itself is out of date; with it off,
    // one that holds something other than a reference is.
    return d->follow_refs != 0 ? x.rec.type == DT_REF : x.rec.type != DT_REF;
}

// The slot comes back blank and in no list or chain, so the caller has to fill and link it. 0
// means there was neither a free slot nor one to evict.
int16_t take_slot(DDTCB* d) {
    if (d->free_head == 0) {
        if (d->oldest == 0) return 0;
        slot_drop(d, d->oldest);
    }
    const int16_t s = d->free_head;
    if (s == 0) return 0;
    d->free_head = static_cast<int16_t>(d->slots[s].number);
    d->slots[s] = DDT_SLOT{};
    return s;
}

void record_link(DDTCB* d, int16_t from, int op, int32_t v) {
    const int i = ddt_link_index(op);
    if (from > 0 && i >= 0) d->slots[from].link[i] = v;
}

// Copies the module's shared record, so v must be the vertex loaded last. Links start at 1, a
// number ddt_cache_find_number refuses to look up, and only the next and first-child links are
// taken from the record.
void fill_slot(DDTCB* d, int16_t s, int32_t v, int32_t parent, int32_t sflags) {
    const DdtModule& m = ddt();
    DDT_SLOT& x = d->slots[s];
    x.number = v;
    x.parent_key = v == DDT_ROOT ? 0 : parent;
    for (int32_t& l : x.link) l = 1;
    x.rec = m.rec;
    x.target = m.rec_target;
    x.link[ddt_link_index(Lvl_Nxt)] = m.rec.next;
    if (m.rec.type == DT_LIST || !ddt_type_has_children(m.rec.type)) {
        x.link[ddt_link_index(Dn_Frst)] = 1;
    } else {
        x.link[ddt_link_index(Dn_Frst)] = m.rec.child;
    }
    x.sflags = sflags | (m.rec.via_ref != 0 ? 1 : 0);
}

}  // namespace

int ddt_link_index(int op) {
    switch (op) {
    case Lvl_Frs: return 1;
    case Lvl_Lst: return 2;
    case Lvl_Pvs: return 3;
    case Lvl_Nxt: return 4;
    case Dn_Frst: return 5;
    case Dn_Last: return 6;
    default: return -1;
    }
}

// The parent is part of the key, so one vertex reached below two parents has two slots. The root
// is stored with parent 0, whatever the caller passes.
int16_t ddt_cache_find_number(DDTCB* d, int32_t v, int32_t parent) {
    if (v == 1) return 0;
    if (v == DDT_ROOT) parent = 0;
    for (int16_t s = d->num_hash[number_bucket(d, v)]; s != 0; s = d->slots[s].num_next) {
        const DDT_SLOT& x = d->slots[s];
        if (x.number != v || x.parent_key != parent) continue;
        if (stale(d, x)) {
            // Dropping clears the slot's chain links, so the walk cannot go on from it and the
            // search ends as a miss.
            slot_drop(d, s);
            return 0;
        }
        return s;
    }
    return 0;
}

int16_t ddt_cache_find_name(DDTCB* d, const char* name, int32_t parent) {
    for (int16_t s = d->name_hash[name_bucket(d, name)]; s != 0; s = d->slots[s].name_next) {
        const DDT_SLOT& x = d->slots[s];
        if (x.parent_key != parent || !name_equals(x.name, name)) continue;
        if (stale(d, x)) {
            slot_drop(d, s);
            return 0;
        }
        return s;
    }
    return 0;
}

// With slots 3, 1, 2 from oldest to newest, touching 1 gives 3, 2, 1 and makes 1 current.
void ddt_cache_touch(DDTCB* d, int16_t s) {
    if (d->current == s) return;
    use_unlink(d, s);
    use_append(d, s);
}

int16_t ddt_cache_store(DDTCB* d, int32_t v, int32_t parent, int op, const char* name, int32_t sflags) {
    const int16_t before = d->current;
    // The link belongs to the slot being left, so it is set before a slot is taken or touched,
    // both of which can change d->current.
    record_link(d, before, op, v);
    int16_t s = ddt_cache_find_number(d, v, v == DDT_ROOT ? 0 : parent);
    if (s == 0) {
        s = take_slot(d);
        if (s == 0) return 0;
        fill_slot(d, s, v, parent, sflags);
        number_link(d, s);
        use_append(d, s);
    } else {
        d->slots[s].sflags |= sflags;
        ddt_cache_touch(d, s);
    }
    DDT_SLOT& x = d->slots[s];
    if (name != nullptr && x.name == nullptr) {
        x.name = q7ldfstr(name, nullptr);
        if (x.name != nullptr) name_link(d, s, name);
    }
    return s;
}

// On a hit the shared record is not reloaded, so the vertex's record is to be read from the
// current slot. A failed load returns its code before the cache is changed by a store.
int ddt_reach(DDTCB* d, int32_t v, int32_t parent, int op, const char* name, int32_t sflags) {
    if (v == DDT_ROOT) parent = 0;
    int16_t s = ddt_cache_find_number(d, v, parent);
    if (s != 0) {
        record_link(d, d->current, op, v);
        ddt_cache_touch(d, s);
        DDT_SLOT& x = d->slots[s];
        x.sflags |= sflags;
        if (name != nullptr && x.name == nullptr) {
            x.name = q7ldfstr(name, nullptr);
            if (x.name != nullptr) name_link(d, s, name);
        }
        ddt().cur_vertex = v;
        return 0;
    }
    const int rc = ddt_load_vertex(v);
    if (rc < 0) return rc;
    s = ddt_cache_store(d, v, parent, op, name, sflags);
    return s == 0 ? DE_MEMORY : 0;
}

DDT_SLOT* ddt_cur_slot(DDTCB* d) { return d->current > 0 ? &d->slots[d->current] : nullptr; }

// Leaves the name chains as they are; ddt_cache_reset clears them right after. It must run before
// the slots are blanked, or the name texts would be lost unfreed.
void ddt_cache_free_names(DDTCB* d) {
    for (int i = 1; i < d->nslots; ++i) {
        if (d->slots[i].name != nullptr) {
            q7ldtxtdl(d->slots[i].name);
            d->slots[i].name = nullptr;
        }
    }
}

void ddt_cache_reset(DDTCB* d) {
    ++ddt().attr_epoch;
    ddt_cache_free_names(d);
    const int n = d->nslots;
    for (int i = 0; i < n; ++i) d->slots[i] = DDT_SLOT{};
    // The length covers two arrays of 2n entries, so name_hash has to follow num_hash directly in
    // one block.
    std::memset(d->num_hash, 0, sizeof(int16_t) * static_cast<size_t>(2 * n) * 2);
    // Every slot but 0 starts free; the root is loaded like any vertex at
    // its first use.
    for (int i = 1; i < n; ++i) d->slots[i].number = i + 1 < n ? i + 1 : 0;
    d->free_head = n > 1 ? 1 : 0;
    d->current = d->oldest = 0;
}

// Walks the ring once, starting at d, so the ring must lead back to d. With deleted 0 the caches
// are reset and no path node is marked.
void ddt_invalidate(DDTCB* d, int32_t deleted) {
    DDTCB* o = d;
    do {
        if (deleted != 0 && o->top != nullptr) {
            // Path nodes holding the deleted vertex, and every node above the
            // deepest of them, become stale.
            DDT_PATH* deepest = nullptr;
            // The list runs from the top towards the root, so the last match is the one nearest
            // the root. For a path 9, 7, 5 from the top and deleted vertex 7, nodes 9 and 7 are
            // marked and 5 keeps its state.
            for (DDT_PATH* n = o->top; n != nullptr; n = n->next) {
                if (n->vertex == deleted) deepest = n;
            }
            if (deepest != nullptr && o != d) {
                for (DDT_PATH* n = o->top; n != nullptr; n = n->next) {
                    n->state = PS_DELETED;
                    if (n == deepest) break;
                }
            }
        }
        ddt_cache_reset(o);
        DdtModule& m = ddt();
        // ddt_load_vertex is given no description, so m.cur names o during the reload and is put
        // back afterwards.
        DDTCB* saved = m.cur;
        m.cur = o;
        const DDT_PATH* t = o->top;
        if (t != nullptr && t->vertex != 0 && t->state != PS_DELETED) {
            // The current vertex is cached again at once; a vertex that is
            // gone leaves only the root.
            if (ddt_load_vertex(t->vertex) == 0) ddt_cache_store(o, t->vertex, ddt_parent_key(o), 21, nullptr, 0);
        }
        m.cur = saved;
        o = o->ring;
    } while (o != d);
}

}  // namespace zepa
