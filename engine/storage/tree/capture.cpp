// The capture hook of the access layer's value index: before a rewrite or a
// delete changes a vertex, its old data (kind 'v') or old key is copied into
// the access layer's capture buffer.
#include "tree_edit.h"

namespace zepa {
namespace {
TreeCapture g_capture;
}

TreeCapture& tree_capture() { return g_capture; }

void tree_capture_old(int op) {
    TREECB* h = tst().cur;
    if (h == nullptr || h->capture == 0 || g_capture.buffer == nullptr) return;
    TreeBlock b;
    Vtx v;
    if (cur_block(b) < 0 || vtx_decode(b, tst().off, v) < 0 || v.is_end()) return;
    g_capture.op = op;
    if (g_capture.kind == 'v') {
        g_capture.value_type = value_type_of_data(v.data_code);
        // Plain data only: byte data and subtrees have no single value.
        if (g_capture.value_type == TREE_T_BYTES || g_capture.value_type == TREE_T_TREE) {
            g_capture.buffer[0] = 0;
        } else {
            tree_load_data(b, v, g_capture.buffer);
        }
    } else {
        g_capture.value_type = value_type_of_key(v.key_type);
        tree_load_key(b, v, g_capture.buffer);
    }
}

}  // namespace zepa
