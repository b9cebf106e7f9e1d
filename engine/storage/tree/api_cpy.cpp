// TreeCPY, the exported copy and move between two handles.
#include <cstring>

#include "attach.h"
#include "export.h"
#include "tree_engine.h"

namespace {

// The other handle of TreeCPY: the handle itself (it starts with its
// magic) or a variable that holds it. Null when neither.
TREECB* copy_target(void* target) {
    if (target == nullptr) return nullptr;
    if (std::memcmp(target, zepa::TREECB_MAGIC, 4) == 0) return static_cast<TREECB*>(target);
    TREECB* held = nullptr;
    std::memcpy(&held, target, sizeof held);
    return zepa::tree_magic_ok(held) ? held : nullptr;
}

}  // namespace

ZEPA_EXPORT int TreeCPY(int op, TREECB* h, void* target) {
    zepa::ApiLock lock;
    return zepa::guard_export(
        [&] {
            // Only the copies and moves take another handle here: any other op
            // would treat the handle as its data.
            if (op < Cpy_Vrt || op > Mov_Dat) return zepa::tree_set_error(zepa::TE_OP);
            if (!zepa::tree_magic_ok(h)) return zepa::tree_set_error(zepa::TE_HANDLE);
            TREECB* other = copy_target(target);
            if (other == nullptr) return zepa::tree_set_error(zepa::TE_HANDLE);
            return zepa::tree_request(h, 21, op, 0, nullptr, 0, other, 2);
        },
        -199);
}
