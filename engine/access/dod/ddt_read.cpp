// The read actions of a description: the key and the vertex description of
// the current vertex, and the process ops that duplicate, save and restore
// the path.
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "ddt.h"
#include "os_layer.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// Must give the same size as the allocation in gettabl, because ddt_dup_prc copies this many
// bytes.
size_t handle_size(const DDTCB* d) {
    const size_t n = static_cast<size_t>(d->nslots);
    return sizeof(DDTCB) + n * sizeof(DDT_SLOT) + 2 * (2 * n) * sizeof(int16_t);
}

// The descriptor owns the text whose pointer it holds, and a new text replaces and frees the old
// one. The caller's buffer must therefore start with null or a valid text at this place. The
// pointer may lie unaligned, hence the byte copies.
void put_text(unsigned char* desc, size_t at, LD_TEXT* text) {
    LD_TEXT* old = nullptr;
    std::memcpy(&old, desc + at, sizeof old);
    if (old != nullptr) q7ldtxtdl(old);
    std::memcpy(desc + at, &text, sizeof text);
}

// A failed read gives null, and a text already built is freed.
LD_TEXT* read_letter(DDTCB* d, int32_t v, int letter) {
    LD_TEXT* text = nullptr;
    if (ddt_attr_text(d, v, letter, 0, &text) < 0) {
        q7ldtxtdl(text);
        return nullptr;
    }
    return text;
}

bool has_path_text(const DDT_SLOT& s) { return s.rec.type == DT_LIST || s.rec.type == DT_REF; }

// The nodes of the current frame, from its root up to the top.
std::vector<DDT_PATH> frame_nodes(const DDTCB* d) {
    std::vector<DDT_PATH> nodes;
    for (const DDT_PATH* n = d->top; n != nullptr && n->vertex != 0; n = n->next) nodes.push_back(*n);
    return {nodes.rbegin(), nodes.rend()};
}

// Each push raises both levels by one, so the callers set the levels to suit afterwards or
// beforehand.
int push_nodes(DDTCB* d, const std::vector<DDT_PATH>& nodes) {
    for (const DDT_PATH& n : nodes) {
        const int rc = ddt_push(d, n.vertex, n.state);
        if (rc < 0) return rc;
        d->top->saved_level = n.saved_level;
        d->top->mark = n.mark;
        d->top->extra = n.extra;
    }
    return 0;
}

// Unlike unlink_description, this leaves the module's current description alone; ddt_rem_cpy moves
// it itself.
void unlink_copy(DDTCB* c) {
    DdtModule& m = ddt();
    for (DDTCB** p = &m.open_list; *p != nullptr; p = &(*p)->next_open) {
        if (*p == c) {
            *p = c->next_open;
            break;
        }
    }
    DDTCB* prev = c;
    while (prev->ring != c) prev = prev->ring;
    prev->ring = c->ring;
    c->ring = c;
}

bool is_copy(const DDTCB* c) { return ddt_magic_ok(c) && c->copy == 1; }

}  // namespace

void ddt_desc_from_slot(const DDT_SLOT& s, int32_t number, unsigned char* out) {
    ByteWriter w(out, DESC_SHORT);
    w.u8(0, s.rec.type);
    w.i32(1, s.rec.parent);
    w.i32(5, s.rec.next);
    // A reference shows its target in the place where other types show their child.
    w.i32(9, s.rec.type == DT_REF ? s.target : s.rec.child);
    w.bytes(13, s.rec.format, 3);
    w.u8(16, s.rec.flags);
    w.u8(17, s.rec.key_type);
    // Bytes 18 to 25 are not written here; the 'a' form clears them, the 'x' form leaves them as
    // the caller had them.
    w.i32(26, number);
}

// The short description (DESC_SHORT bytes) starts with the stored record's
// fields in the stored layout.
static_assert(DESC_SHORT >= DDT_RECORD_SIZE);
DdtRecord ddt_desc_to_record(const unsigned char* in) { return ddt_decode_record(in); }

int ddt_rd_key(DDTCB* d) {
    // A top node in another state has no vertex to read: the result is 0 and the caller's key
    // stays unchanged.
    if (d->top->state != PS_ON) return 0;
    int16_t si = 0;
    const int found = ddt_top_slot(d, &si);
    if (found < 0) return found;
    DDT_SLOT* s = &d->slots[si];
    const TREE_REQ& c = d->cmd;
    if (c.key_type == TREE_T_TEXT) {
        // After Lvl_Key and Dn_Key the caller's key is the name already.
        if (c.nav == Lvl_Key || c.nav == Dn_Key) return 0;
        char name[DDT_NAME_MAX + 1];
        if (s->name != nullptr) {
            q7ldtstr(s->name, name, sizeof name);
        } else {
            const int rc = ddt_vertex_name(d, s->number, name);
            if (rc < 0) return rc;
            // The slot may have been reused by the read: keep the name only
            // while it still describes the vertex.
            s = ddt_cur_slot(d);
            if (s != nullptr && s->name == nullptr) s->name = q7ldfstr(name, nullptr);
        }
        // The caller's buffer must have room for the name and its terminator.
        std::memcpy(c.key, name, std::strlen(name) + 1);
        return 0;
    }
    if (c.key_type == TREE_T_INT) {
        std::memcpy(c.key, &s->number, 4);
        return 0;
    }
    return DE_KEY_TYPE;
}

int ddt_rd_dat(DDTCB* d) {
    if (d->top->state != PS_ON) return 0;
    int16_t si = 0;
    const int found = ddt_top_slot(d, &si);
    if (found < 0) return found;
    // Taken by value, because the attribute reads below may reuse the slot while its fields are
    // still needed.
    const DDT_SLOT s = d->slots[si];
    auto* out = static_cast<unsigned char*>(d->cmd.data);
    switch (d->cmd.data_type) {
    // The full form is the short description followed by two text pointers, the name and then the
    // path text; 'n' and 't' deliver one of these pointers at offset 0.
    case 'a':
        ddt_desc_from_slot(s, s.number, out);
        std::memset(out + 18, 0, 8);
        put_text(out, DESC_SHORT, read_letter(d, s.number, 'R'));
        put_text(out, DESC_SHORT + sizeof(LD_TEXT*), has_path_text(s) ? read_letter(d, s.number, 'T') : nullptr);
        return 0;
    case 'x': ddt_desc_from_slot(s, s.number, out); return 0;
    case 'n': put_text(out, 0, read_letter(d, s.number, 'R')); return 0;
    case 't': put_text(out, 0, has_path_text(s) ? read_letter(d, s.number, 'T') : nullptr); return 0;
    default: return 0;
    }
}

int ddt_dup_prc(DDTCB* d, DDTCB** slot) {
    if (slot == nullptr) return DE_NOT_COPY;
    DDTCB* c = *slot;
    if (c == nullptr) {
        c = gettabl();
        if (c == nullptr) return DE_MEMORY;
    } else {
        if (!is_copy(c) || c == d) return DE_NOT_COPY;
        // The old copy is taken out of both lists and emptied first, since the block copy below
        // overwrites its links, names and path pointer.
        unlink_copy(c);
        ddt_cache_free_names(c);
        ddt_pop_all(c);
    }
    // These three pointers lead into the copy's own block and must survive the block copy, or the
    // copy would work on the slots of the source.
    DDT_SLOT* slots = c->slots;
    int16_t* num_hash = c->num_hash;
    int16_t* name_hash = c->name_hash;
    std::memcpy(c, d, handle_size(d));
    c->slots = slots;
    c->num_hash = num_hash;
    c->name_hash = name_hash;
    c->copy = 1;
    c->top = nullptr;
    for (int i = 1; i < c->nslots; ++i) {
        // After the block copy both handles point to the same name texts; each needs its own
        // because each frees its own.
        if (c->slots[i].name != nullptr) c->slots[i].name = q7ldlcpy(d->slots[i].name, nullptr);
    }
    const int16_t local = d->local_level;
    int rc = push_nodes(c, frame_nodes(d));
    c->local_level = local;
    // The copy gets just the current frame, so its global level equals its local one: a source at
    // local 2 and global 5 gives 2 and 2.
    c->global_level = local;
    if (rc < 0) {
        // The copy is not linked yet, so freeing it is enough.
        ddt_free_handle(c);
        *slot = nullptr;
        return rc;
    }
    c->next_open = ddt().open_list;
    ddt().open_list = c;
    c->ring = d->ring;
    d->ring = c;
    *slot = c;
    return 0;
}

int ddt_rem_cpy(DDTCB* d, DDTCB** slot) {
    if (slot == nullptr) return DE_NOT_COPY;
    DDTCB* c = *slot;
    if (!is_copy(c) || c == d) return DE_NOT_COPY;
    unlink_copy(c);
    // The current description must not stay on a handle that is about to be freed.
    if (ddt().cur == c) ddt().cur = d;
    ddt_free_handle(c);
    *slot = nullptr;
    return 0;
}

int ddt_sav_prc(DDTCB* d) {
    // Taken before the frame node is pushed, because frame_nodes stops at the first node with
    // vertex 0.
    const std::vector<DDT_PATH> nodes = frame_nodes(d);
    int rc = ddt_push_frame(d, 1);
    if (rc < 0) return rc;
    const int16_t global = d->global_level;
    // Starting at -1 lets the repeated root land on level 0. A frame of three nodes at local 2 and
    // global 2 ends at local 2 again and global 5.
    d->local_level = -1;
    rc = push_nodes(d, nodes);
    if (rc < 0) return rc;
    d->global_level = static_cast<int16_t>(global + static_cast<int>(nodes.size()));
    return 0;
}

int ddt_rst_prc(DDTCB* d) {
    bool saved = false;
    // The whole path is searched before anything is popped, so a call without a save point changes
    // nothing.
    for (const DDT_PATH* n = d->top; n != nullptr; n = n->next) {
        if (n->vertex == 0 && (n->mark & 1) != 0) saved = true;
    }
    // Without a save point the path stays as it is.
    if (!saved) return DE_ROOT;
    for (;;) {
        // Frames without the mark that lie above the save point are dropped on the way. Popping
        // the marked frame node brings back the local level it had saved.
        const bool save_point = d->top->vertex == 0 && (d->top->mark & 1) != 0;
        ddt_pop(d);
        if (save_point) break;
    }
    if (d->top->state != PS_ON) return 0;
    int16_t s = 0;
    const int rc = ddt_top_slot(d, &s);
    // Results from DE_INVALID upwards still count as a successful restore; lower ones are passed
    // on.
    return rc < DE_INVALID ? rc : 0;
}

}  // namespace zepa
