// Encoding of keys and plain data into the stored vertex format
// (tree_format.h), and the writer of byte data: one LOG_S value of at most C
// bytes, or a LOG_L subtree of a length vertex and chunks of C bytes.
#include <cstring>

#include "byte_io.h"
#include "tree_edit.h"

namespace zepa {
namespace {

int32_t int_value(const void* value) {
    int32_t v;
    std::memcpy(&v, value, 4);
    return v;
}

void put_int(uint8_t* p, int32_t v, int width) {
    ByteWriter w(p, static_cast<size_t>(width));
    if (width == 1) w.u8(0, static_cast<uint8_t>(v));
    else if (width == 2) w.i16(0, static_cast<int16_t>(v));
    else w.i32(0, v);
}

void put_real(uint8_t* p, int value_type, const void* value) {
    if (value_type == TREE_T_FLOAT) {
        uint32_t bits;
        std::memcpy(&bits, value, 4);
        ByteWriter(p, 4).u32(0, bits);
    } else {
        uint64_t bits;
        std::memcpy(&bits, value, 8);
        ByteWriter w(p, 8);
        w.u32(0, static_cast<uint32_t>(bits));
        w.u32(4, static_cast<uint32_t>(bits >> 32));
    }
}

void put_text(uint8_t* p, const void* value) {
    const auto* s = static_cast<const char*>(value);
    const size_t n = std::strlen(s);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, s, n);
}

int width_code(int width) { return width == 1 ? DC_CHAR : width == 2 ? DC_SHORT : DC_LONG; }
int code_width(int code) { return code == DC_CHAR || code == KT_CHAR ? 1 : code == DC_SHORT || code == KT_SHORT ? 2 : 4; }

}  // namespace

int tree_key_size(int value_type, const void* value, int* key_type) {
    const int usable = tst().cur->usable;
    switch (value_type) {
    case TREE_T_NONE: *key_type = KT_EMPTY; return 0;
    case TREE_T_TEXT: {
        const int rc = tree_text_fits(static_cast<const char*>(value), true, usable);
        if (rc < 0) return rc;
        *key_type = KT_TEXT;
        return 1 + static_cast<int>(std::strlen(static_cast<const char*>(value)));
    }
    case TREE_T_INT: {
        const int w = int_width(int_value(value));
        *key_type = int_type_of_width(w);
        return w;
    }
    case TREE_T_FLOAT: *key_type = KT_FLOAT; return 4;
    case TREE_T_DOUBLE: *key_type = KT_DOUBLE; return 8;
    default: return TE_KEY_TYPE;
    }
}

int tree_data_size(int value_type, const void* value, int* data_code) {
    const int usable = tst().cur->usable;
    switch (value_type) {
    case TREE_T_NONE: *data_code = DC_EMPTY; return 0;
    case TREE_T_TEXT: {
        const int rc = tree_text_fits(static_cast<const char*>(value), false, usable);
        if (rc < 0) return rc;
        *data_code = DC_TEXT;
        return 1 + static_cast<int>(std::strlen(static_cast<const char*>(value)));
    }
    case TREE_T_INT: {
        // Integer data inside long data is always LONG.
        const int w = tst().long_nesting > 0 ? 4 : int_width(int_value(value));
        *data_code = width_code(w);
        return w;
    }
    case TREE_T_FLOAT: *data_code = DC_FLOAT; return 4;
    case TREE_T_DOUBLE: *data_code = DC_DOUBLE; return 8;
    case TREE_T_BYTES: {
        const auto* pair = static_cast<const TREE_BYTES*>(value);
        if (pair->len < 0) return TE_DATA_LONG;
        if (pair->len > 0 && pair->ptr == nullptr) return TE_NO_ARG;
        *data_code = DC_EMPTY;  // written afterwards by tree_store_long
        return 0;
    }
    default: return TE_DAMAGED;  // a subtree (17) cannot be written as a value
    }
}

void tree_put_key(uint8_t* p, int key_type, const void* value) {
    switch (key_type) {
    case KT_TEXT: put_text(p, value); break;
    case KT_CHAR:
    case KT_SHORT:
    case KT_LONG: put_int(p, int_value(value), code_width(key_type)); break;
    case KT_FLOAT: put_real(p, TREE_T_FLOAT, value); break;
    case KT_DOUBLE: put_real(p, TREE_T_DOUBLE, value); break;
    default: break;
    }
}

void tree_put_data(uint8_t* p, int data_code, const void* value) {
    switch (data_code) {
    case DC_TEXT: put_text(p, value); break;
    case DC_CHAR:
    case DC_SHORT:
    case DC_LONG: put_int(p, int_value(value), code_width(data_code)); break;
    case DC_FLOAT: put_real(p, TREE_T_FLOAT, value); break;
    case DC_DOUBLE: put_real(p, TREE_T_DOUBLE, value); break;
    default: break;
    }
}

int tree_store_short(const TREE_BYTES* pair) {
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    const int at = v.data_off;
    if ((rc = tree_make_room(at, pair->len + 1, LVL_STALE)) < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    area[tst().off] = static_cast<uint8_t>((DC_LOG_S << 3) | v.key_type);
    area[at] = static_cast<uint8_t>(pair->len);
    if (pair->len > 0) std::memcpy(area + at + 1, pair->ptr, static_cast<size_t>(pair->len));
    return 0;
}

// LOG_L: an 8-byte head (u16 5, the length vertex, END_G), then chunk after
// chunk appended at the end of the subtree's level. Append mode makes each
// split move only the last chunk, so the blocks of long data stay full.
int tree_store_long(const TREE_BYTES* pair) {
    TreeState& s = tst();
    TREECB* h = s.cur;
    const int c = tree_chunk_size(h->usable);
    if (pair->len <= c) return tree_store_short(pair);
    Vtx v;
    int rc = cur_vtx(v);
    if (rc < 0) return rc;
    const int at = v.data_off;
    if ((rc = tree_make_room(at, 8, LVL_STALE)) < 0) return rc;
    uint8_t* area = tree_area_for_update(&rc);
    if (area == nullptr) return rc;
    area[s.off] = static_cast<uint8_t>((DC_LOG_L << 3) | v.key_type);
    ByteWriter w(area + at, 8);
    w.u16(0, 5);
    w.u8(2, LENGTH_VERTEX_CODE);
    w.i32(3, pair->len);
    w.u8(7, END_G_BYTE);

    const uint8_t saved_append = h->append;
    const uint8_t saved_key_type = s.req->key_type;
    h->append = 1;
    s.req->key_type = 0;
    ++s.long_nesting;
    cur_top()->block = s.blkno;
    cur_top()->offset = s.off;
    cur_top()->state = 0;
    const int saved_result = s.result;
    s.result = 0;
    rc = nav_dn_first();  // onto the length vertex
    const auto* src = static_cast<const uint8_t*>(pair->ptr);
    int32_t done = 0;
    while (rc >= 0 && done < pair->len) {
        STACK* t = cur_top();
        t->block = s.blkno;
        t->offset = s.off;
        // Earlier chunks may have overflowed their block: split it now, so
        // that the copy holds at most one chunk more than a block.
        if (split_pending() && (rc = divblock()) < 0) break;
        if (s.ref_pending && (rc = procque()) < 0) break;
        if ((rc = tree_goto(t->block, t->offset)) < 0) break;
        Vtx last;
        if ((rc = cur_vtx(last)) < 0) break;
        if (last.is_end()) {
            rc = TE_DAMAGED;
            break;
        }
        const int end = s.off + last.size;  // after the last vertex of the level
        s.off = end;
        t->offset = end;
        t->state = CURSOR_G_E;
        const int m = pair->len - done < c ? pair->len - done : c;
        if ((rc = tree_make_room(end, m + 2, LVL_KEEP)) < 0) break;
        uint8_t* out = tree_area_for_update(&rc);
        if (out == nullptr) break;
        out[end] = CHUNK_VERTEX_CODE;
        out[end + 1] = static_cast<uint8_t>(m);
        std::memcpy(out + end + 2, src + done, static_cast<size_t>(m));
        s.off = end;
        t->block = s.blkno;
        t->offset = end;
        t->state = 0;
        done += m;
    }
    // The last chunk may have overflowed its block too: split it while the
    // cursor still runs through the REF that leads into that block, since
    // after Up_Stk the split would find no referring REF for its new block.
    if (rc >= 0 && split_pending()) rc = divblock();
    if (rc >= 0 && s.ref_pending) rc = procque();
    if (rc >= 0) {
        // The last chunk's split runs here, in append mode and with the
        // cursor in the block it splits.
        STACK* t = cur_top();
        t->block = s.blkno;
        t->offset = s.off;
        if (split_pending()) rc = divblock();
        if (rc >= 0 && s.ref_pending) rc = procque();
    }
    if (rc >= 0) {
        s.result = 0;
        rc = nav_up_stk();
    }
    --s.long_nesting;
    h->append = saved_append;
    s.req->key_type = saved_key_type;
    s.result = saved_result;
    return rc < 0 ? rc : 0;
}

}  // namespace zepa
