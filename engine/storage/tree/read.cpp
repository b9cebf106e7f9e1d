// The read actions Rd_Vrt, Rd_Key and Rd_Dat, with the readers of byte data
// (LOG_S values and LOG_L subtrees of chunks, tree_format.h).
#include <cstring>

#include "tree_engine.h"

namespace zepa {
namespace {

// Copies from one LOG_S (or TEXT, inside long data) value: at most `want`
// bytes to `out`; the bytes copied.
int32_t copy_chunk(const TreeBlock& b, const Vtx& v, uint8_t* out, int32_t want) {
    const uint8_t* p = b.area() + v.data_off;
    const int32_t n = p[0];
    const int32_t take = n < want ? n : want;
    if (take > 0) std::memcpy(out, p + 1, static_cast<size_t>(take));
    return take;
}

int tree_load_long_chunk(const TreeBlock& b, const Vtx& v, TREE_BYTES* pair) {
    const int32_t stored = b.area()[v.data_off];
    if (pair->len == 0) {
        pair->len = stored;
        return 0;
    }
    if (pair->ptr == nullptr) return TE_NO_ARG;
    pair->len = copy_chunk(b, v, static_cast<uint8_t*>(pair->ptr), pair->len);
    return 0;
}

// LOG_L: down onto the length vertex, then chunk by chunk along the level
// (across blocks), and back up to the vertex.
int tree_load_long(TREE_BYTES* pair) {
    TreeState& s = tst();
    const int saved = s.result;
    ++s.long_nesting;
    int rc = nav_dn_first();
    int32_t copied = 0;
    if (rc >= -8) {
        Vtx v;
        TreeBlock b;
        rc = cur_block(b);
        if (rc == 0) rc = cur_vtx(v);
        const bool length_vertex = rc == 0 && !v.is_end() && v.key_type == KT_EMPTY &&
                                   v.data_code >= DC_CHAR && v.data_code <= DC_LONG;
        if (rc == 0 && !length_vertex) rc = TE_DAMAGED;
        if (rc == 0 && pair->len == 0) {
            pair->len = vtx_int(b.area() + v.data_off, v.data_len);
        } else if (rc == 0 && pair->ptr == nullptr) {
            rc = TE_NO_ARG;
        } else if (rc == 0) {
            auto* out = static_cast<uint8_t*>(pair->ptr);
            while (copied < pair->len) {
                s.result = 0;
                rc = nav_lvl_next();
                if (rc < 0 || cur_top()->state != CURSOR_ON_VERTEX) break;
                if ((rc = cur_block(b)) < 0 || (rc = cur_vtx(v)) < 0) break;
                if (v.data_code != DC_LOG_S && v.data_code != DC_TEXT) {
                    rc = TE_DAMAGED;
                    break;
                }
                copied += copy_chunk(b, v, out + copied, pair->len - copied);
            }
            if (rc >= 0) pair->len = copied;
        }
        s.result = 0;
        const int up = nav_up_stk();
        if (rc >= 0 && up < 0) rc = up;
    }
    --s.long_nesting;
    s.result = saved;
    return rc < 0 ? rc : saved;
}

int read_data(const TreeBlock& b, const Vtx& v) {
    TREE_REQ* r = tst().req;
    if (r->data == nullptr) return TE_NO_ARG;
    const bool byte_data = v.data_code == DC_LOG_S || v.data_code == DC_LOG_L;
    // Byte data goes only into a byte pair, and a byte pair takes only byte
    // data: anything else would write past the caller's buffer.
    if (byte_data != (r->data_type == TREE_T_BYTES)) return tst().result;
    if (!byte_data) return tree_load_data(b, v, r->data);
    auto* pair = static_cast<TREE_BYTES*>(r->data);
    if (pair->len < 0) return TE_DATA_LONG;
    if (v.data_code == DC_LOG_S) return tree_load_long_chunk(b, v, pair);
    return tree_load_long(pair);
}

}  // namespace

int act_read(int op) {
    if (cur_top()->state != CURSOR_ON_VERTEX) return tst().result;
    TreeBlock b;
    Vtx v;
    int rc = cur_block(b);
    if (rc < 0 || (rc = vtx_decode(b, tst().off, v)) < 0) return rc;
    if (v.is_end()) return TE_DAMAGED;
    TREE_REQ* r = tst().req;
    if (op == Rd_Vrt || op == Rd_Key) {
        if (r->key == nullptr) return TE_NO_ARG;
        tree_load_key(b, v, r->key);
    }
    if (op == Rd_Vrt || op == Rd_Dat) {
        rc = read_data(b, v);
        if (rc < 0) return rc;
    }
    return tst().result;
}

}  // namespace zepa
