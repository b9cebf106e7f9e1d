// The operation trace of tree handles on channel "TRACE" (the trace file
// "zepa.trc" in the library). The trace replayer reads these lines back, so
// the layout is fixed to the character (TRACE_LINE):
//
//   "TREE: %-8.8s"    the handle's trace name
//   " GO" | "   "     a navigation op (code <= 23) or an action
//   " %-7s"           the op's name
//   up to 7 blanks    one per local level
//   " %02d SL=%02d "  local and global level
//   on a vertex: " " key 'k' " " data 'd' (["  Ad=(%ld,%ld:%d)"] with switch 8)
//   else " PSEUDO (%s)" with LVL, G_A, G_B, G_E, G_P or G_S
//   with switch 2 or off a vertex: " " and each input value of the op
//   "\n", then with switch 4 the cursor dump, then for a negative result
//   the text of message -result of "q7tr".
// Values: kt="text" (with \n \r \t \\ \" escapes), ki=%ld, kf=%g, kd=%g,
// dX=L<length> for byte data given or LOG_L stored, dx=<hex> for LOG_S
// stored, and messages 101 (not shown) and 102 + type of "q7tr". %g keeps
// six digits: a double key replayed from a trace can miss its vertex.
// Every piece is written separately, so no line is cut at the print
// primitive's 255 characters.
#include <cstdio>
#include <cstring>

#include "block_cache.h"
#include "msg_library.h"
#include "trace_sink.h"
#include "tree_engine.h"

namespace zepa {
namespace {

const char* const kStateNames[7] = {"", "LVL", "G_A", "G_B", "G_E", "G_P", "G_S"};

void put(const char* text) { trc_put("TRACE", text); }

// The trace texts 101 to 148: the references 130 to 133 take the block.
void put_message(int n) {
    char buf[256];
    if (n < 130) {
        msg_text(buf, sizeof buf, {"q7tr", 101, 129}, n);
    } else {
        msg_text(buf, sizeof buf, {"q7tr", 134, 148}, n);
    }
    put(buf);
}

void put_message_block(int n, long block) {
    char buf[256];
    msg_text(buf, sizeof buf, {"q7tr", 130, 133}, n, block);
    put(buf);
}

bool needs_escape(const char* s) { return std::strpbrk(s, "\n\r\t\\\"") != nullptr; }

void put_text(char letter, const char* s) {
    char head[8];
    std::snprintf(head, sizeof head, "%ct=\"", letter);
    put(head);
    if (!needs_escape(s)) {
        // In slices: the print primitive cuts at 255 characters.
        char slice[129];
        for (size_t n = std::strlen(s), at = 0; at < n; at += 128) {
            std::snprintf(slice, sizeof slice, "%.128s", s + at);
            put(slice);
        }
    } else {
        char out[260];
        size_t k = 0;
        for (const char* p = s; *p != '\0'; ++p) {
            const char* esc = nullptr;
            switch (*p) {
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            case '\\': esc = "\\\\"; break;
            case '"': esc = "\\\""; break;
            default: break;
            }
            if (esc != nullptr) {
                out[k++] = esc[0];
                out[k++] = esc[1];
            } else {
                out[k++] = *p;
            }
            if (k >= 200) {
                out[k] = '\0';
                put(out);
                k = 0;
            }
        }
        out[k] = '\0';
        if (k != 0) put(out);
    }
    put("\"");
}

void put_hex(const uint8_t* p, int n) {
    put("dx=");
    char buf[2 * 64 + 1];
    for (int at = 0; at < n; at += 64) {
        int k = 0;
        for (int i = at; i < n && i < at + 64; ++i) k += std::snprintf(buf + k, 3, "%02X", p[i]);
        buf[k] = '\0';
        put(buf);
    }
}

// A value given by the caller of a request, by its value type.
void put_request_value(int type, const void* value, char letter) {
    char buf[64];
    switch (type) {
    case TREE_T_NONE: put_message(102); return;
    case TREE_T_TEXT: put_text(letter, static_cast<const char*>(value)); return;
    case TREE_T_INT: {
        int32_t v;
        std::memcpy(&v, value, 4);
        std::snprintf(buf, sizeof buf, "%ci=%ld", letter, static_cast<long>(v));
        break;
    }
    case TREE_T_FLOAT: {
        float v;
        std::memcpy(&v, value, 4);
        std::snprintf(buf, sizeof buf, "%cf=%g", letter, static_cast<double>(v));
        break;
    }
    case TREE_T_DOUBLE: {
        double v;
        std::memcpy(&v, value, 8);
        std::snprintf(buf, sizeof buf, "%cd=%g", letter, v);
        break;
    }
    case TREE_T_BYTES:
        if (letter != 'd') {
            put_message(101);
            return;
        }
        std::snprintf(buf, sizeof buf, "dX=L%ld", static_cast<long>(static_cast<const TREE_BYTES*>(value)->len));
        break;
    case TREE_T_TREE:
        put_message(letter == 'd' ? 102 + TREE_T_TREE : 101);
        return;
    default: put_message(101); return;
    }
    put(buf);
}

void put_key(const TreeBlock& b, const Vtx& v) {
    if (v.key_type == KT_MINKEY) {
        put_message(101);
        return;
    }
    if (v.key_type == KT_EMPTY) {
        put_message(102);
        return;
    }
    uint8_t value[256];
    tree_load_key(b, v, value);
    put_request_value(value_type_of_key(v.key_type), value, 'k');
}

void put_data(const TreeBlock& b, const Vtx& v, TREECB* h) {
    char buf[64];
    const uint8_t* data = b.area() + v.data_off;
    switch (v.data_code) {
    case DC_LOG_L: {
        long total = 0;
        Vtx first;
        if (vtx_decode(b, v.child_off(), first) == 0 && !first.is_end() && first.key_type == KT_EMPTY &&
            first.data_code >= DC_CHAR && first.data_code <= DC_LONG) {
            total = vtx_int(b.area() + first.data_off, first.data_len);
        }
        std::snprintf(buf, sizeof buf, "dX=L%ld", total);
        put(buf);
        return;
    }
    case DC_LOG_S: put_hex(data + 1, data[0]); return;
    case DC_STRUCT:
    case DC_END_G:
    case DC_END_L: put_message(102 + v.data_code); return;
    case DC_REF_S:
    case DC_REF_G:
    case DC_MARK_S:
    case DC_MARK_G:
        put_message_block(102 + v.data_code, static_cast<long>(addr_decode(vtx_ref_address(b, v), h->shift)));
        return;
    case DC_EMPTY: put_message(102); return;
    default: {
        uint8_t value[256];
        tree_load_data(b, v, value);
        put_request_value(value_type_of_data(v.data_code), value, 'd');
    }
    }
}

void put_vertex(const TreeBlock& b, const Vtx& v, int32_t block, TREECB* h) {
    put(" ");
    if (v.is_end()) {
        put_message(101);
        put(" ");
        put_message(102 + v.data_code);
    } else {
        put_key(b, v);
        put(" ");
        put_data(b, v, h);
    }
    if ((h->trace & 8) != 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "  Ad=(%ld,%ld:%d)", static_cast<long>(block), static_cast<long>(v.off), v.off);
        put(buf);
    }
}

// The vertex at (block, offset), read on the side: the current block stays.
bool put_vertex_at(TREECB* h, int32_t block, int offset) {
    int rc = 0;
    uint8_t* user = dio_get_block(&rc, tree_file(h), &block);
    if (user == nullptr) return false;
    TreeBlock b;
    Vtx v;
    const bool ok = tree_block_view(user, h->usable, b) == 0 && vtx_decode(b, offset, v) == 0;
    if (ok) put_vertex(b, v, block, h);
    dio_unpin(nullptr, tree_file(h), &block);
    return ok;
}

void put_stack(TREECB* h) {
    put("  STACK :\n");
    for (const STACK* n = h->top != nullptr ? h->top->next : nullptr; n != nullptr && n->kind != NK_BASE; n = n->next) {
        put(" ->:");
        if (!put_vertex_at(h, n->block, n->offset)) {
            put(" TR.ERROR!!\n");
            return;
        }
        put("\n");
        if (n->kind != NK_HOP) break;
    }
}

void put_head(TREECB* h) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "TREE: %-8.8s", h->trace_name);
    put(buf);
}

void put_result_text(int result) {
    if (result >= 0) return;
    char buf[256];
    // The description errors 9 to 14 name a key, which a trace line has not.
    const int number = -result;
    if (number <= 8) {
        msg_text(buf, sizeof buf, {"q7tr", 1, 8}, number, result);
    } else if (number <= 14) {
        msg_text(buf, sizeof buf, {"q7tr", 9, 14}, number, result, "");
    } else {
        msg_text(buf, sizeof buf, {"q7tr", 15, 99}, number, result);
    }
    put(buf);
    // The library's error texts end their line themselves; the no-library
    // form does not.
    const size_t n = std::strlen(buf);
    if (n == 0 || buf[n - 1] != '\n') put("\n");
}

}  // namespace

void tree_trace_pair(TREECB* h, const TREECB* other, int op) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TREE: %-8.8s    %-7s  %-8.8s\n", h->trace_name, tree_op_name(op),
                  tree_magic_ok(other) || tree_released(other) ? other->trace_name : "");
    put(buf);
}

void tree_trace_mattr(const TREECB* s, const TREECB* t, int op, int a, int b, int key_type, const void* key) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "TREE: %-8.8s    %-7s  %-8.8s  %d %d %d ", s->trace_name, "mAttr", t->trace_name, op,
                  a, b);
    put(buf);
    put_request_value(key_type, key, 'k');
    put("\n");
}

void tree_trace_close(TREECB* h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "TREE: %-8.8s    CLOSE   ", h->trace_name);
    put(buf);
    put(h->name);
    put("\n");
}

void tree_trace_op(TREECB* h, int op) {
    TreeState& s = tst();
    const int result = s.result;
    if (op == 21 || op == 24 || (op >= 40 && op <= 45)) return;
    if (op >= 48 && op <= 50) {
        tree_trace_pair(h, static_cast<const TREECB*>(s.req->data), op);
        put_result_text(result);
        return;
    }
    if (op == 51 || op == 52) {
        tree_trace_close(h);
        return;
    }
    put_head(h);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %-7s", op <= 23 ? " GO" : "   ", tree_op_name(op));
    put(buf);
    const int local = h->local_level;
    const int blanks = local < 0 ? 0 : (local > 7 ? 7 : local);
    std::snprintf(buf, sizeof buf, "%*s %02d SL=%02d ", blanks, "", local, h->global_level);
    put(buf);
    const int state = h->top != nullptr ? h->top->state : 0;
    if (state == CURSOR_ON_VERTEX) {
        TreeBlock b;
        Vtx v;
        if (cur_block(b) == 0 && vtx_decode(b, s.off, v) == 0) put_vertex(b, v, s.blkno, h);
    } else {
        std::snprintf(buf, sizeof buf, " PSEUDO (%s)", kStateNames[state < 7 ? state : 6]);
        put(buf);
    }
    if ((h->trace & 2) != 0 || state != CURSOR_ON_VERTEX) {
        const TREE_REQ* r = s.req;
        if (tree_op_takes_key(op) && r->key != nullptr) {
            put(" ");
            put_request_value(r->key_type, r->key, 'k');
        }
        if (tree_op_takes_data(op) && r->data != nullptr) {
            put(" ");
            put_request_value(r->data_type, r->data, 'd');
        }
    }
    put("\n");
    if ((h->trace & 4) != 0) put_stack(h);
    put_result_text(result);
    s.result = result;  // tracing never changes a request's result
}

}  // namespace zepa
