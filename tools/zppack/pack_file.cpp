#include "pack_file.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "attach.h"
#include "common/replace_file.h"
#include "common/tool_options.h"
#include "con_io.h"
#include "dafile.h"
#include "keyboard_map.h"
#include "message_box.h"
#include "msg_library.h"
#include "pack_copy.h"
#include "print_channels.h"
#include "text_window.h"
#include "tree_engine.h"
#include "undo_journal.h"

namespace zepa::pack {

namespace {

constexpr const char* SCR = "SCR";
constexpr const char* MSG_FILE = "q7tr";
constexpr int FAILED_NO_NAME = 1;  // a file skipped before any open reported a code

std::string absolute(const std::string& name) {
    char buf[OS_PATH_BUF];
    return os_fullnm(buf, name.c_str(), 0) >= 0 ? std::string(buf) : name;
}

// The free bytes of the file system that holds `dir`, or -1.
long long free_bytes(const std::string& dir) {
    struct statvfs v {};
    if (statvfs(dir.c_str(), &v) != 0) return -1;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

// Asks whether to pack in place: true for yes.
bool ask_in_place() {
    char text[128];
    msg_text(text, sizeof text, {MSG_FILE, 155});
    return cmsg_box("%s", 'c', 'q', text) == 0;
}

int not_packed(int code) {
    q7prmsg(SCR, {MSG_FILE, 151});
    return code < 0 ? code : FAILED_NO_NAME;
}

class Progress {
public:
    Progress(bool on, int32_t source_blocks) : on_(on), total_(source_blocks) {}
    bool operator()(int64_t done, int64_t total) {
        if (!on_) return true;
        const int p = tools::progress_percent(done, total);
        const uint32_t now = con_ticks();
        if (p > last_ || now - shown_at_ > 182) {
            last_ = p;
            shown_at_ = now;
            char text[80];
            std::snprintf(text, sizeof text, "%d%%  %ld/%ld -> %ld", p, static_cast<long>(done),
                          static_cast<long>(total_), static_cast<long>(target_blocks));
            tv_show_line(text, -2, -1, 0, -1, 0x302, 0);
        }
        if (!con_plain()) {
            while (con_kbd(1) != 0) {
                if (con_kbd(0) == key::Esc) {
                    prn_printf(SCR, "\nUser break!\n");
                    return false;
                }
            }
        }
        return true;
    }
    int32_t target_blocks = 0;

private:
    bool on_;
    int32_t total_;
    int last_ = -1;
    uint32_t shown_at_ = 0;
};

// The undo journal a file leaves when it is replaced belongs to its old
// blocks: it is removed with it.
std::string journal_of(TREECB* h) {
    char name[OS_PATH_BUF];
    return sj_undo_name(tree_file(h), name) == 0 ? std::string(name) : std::string();
}

}  // namespace

PackResult pack_file(const std::string& source, const PACK_OPTIONS& o) {
    PackResult result;
    if (source.find_first_of("*?") != std::string::npos) {
        result.code = not_packed(0);
        return result;
    }
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) {
        result.code = not_packed(-102);
        return result;
    }
    // Where the packed file goes, and whether it would be the source itself.
    const bool to_dir = !o.dir.empty();
    const std::string dest = to_dir ? pack_dir_target(o.dir, source) : source;
    const std::string temp_prefix = to_dir ? pack_temp_name(dest) : pack_temp_name(source);
    bool same = to_dir ? (absolute(dest) == absolute(source) || tools::same_file(dest, source))
                       : absolute(pack_temp_name(source)) == absolute(source);
    if (!same && to_dir && !o.overwrite && access(dest.c_str(), F_OK) == 0) {
        result.code = not_packed(-103);
        return result;
    }
    if (!same && !o.no_space_check) {
        const long long avail = free_bytes(tools::directory_of(dest));
        if (avail < 0) {
            result.code = not_packed(-113);
            return result;
        }
        same = avail < static_cast<long long>(st.st_size);
    }
    if (same) {
        // Packing in place rewrites the only copy of the data block by
        // block; it is not done. Declining leaves the file as it is.
        if (!ask_in_place()) return result;
        result.code = not_packed(0);
        return result;
    }

    int err = 0;
    TREECB* s = TreeOpen(&err, source.c_str(), 'z');
    if (s == nullptr) {
        result.code = not_packed(err);
        return result;
    }
    if (tree_file(s)->hdr.flags & (DA_CRYP | DA_PSW)) {
        // The packed copy could not carry the cipher's key: refused.
        TreeClose(s);
        result.code = not_packed(-150);
        return result;
    }
    prn_printf(SCR, "%25s%s\n", " ", source.c_str());
    const std::string old_journal = journal_of(s);

    tools::ReplacementFile out;
    if (!out.create(dest, temp_prefix.substr(temp_prefix.find_last_of('/') + 1), st.st_mode & 07777)) {
        TreeClose(s);
        result.code = not_packed(-103);
        return result;
    }
    const int64_t saved_block = q7daPrm(DAPRM_GET_BLOCK, 0);
    q7daPrm(DAPRM_SET_BLOCK, o.block_size ? o.block_size : tree_file(s)->hdr.block_size);
    TREECB* t = TreeOpen(&err, out.path().c_str(), 's');
    q7daPrm(DAPRM_SET_BLOCK, static_cast<int>(saved_block));
    if (t == nullptr) {
        TreeClose(s);
        result.code = not_packed(err);
        return result;
    }
    result.reached_copy = true;
    const int32_t source_blocks = tree_file(s)->hdr.notused;
    Progress progress(o.progress, source_blocks);
    int rc;
    {
        ApiLock lock;
        rc = pack_copy_tree(s, t, [&](int64_t done, int64_t total) {
            progress.target_blocks = tree_file(t)->hdr.notused;
            return progress(done, total);
        });
        if (rc == 0) pack_put_blk0(s, t);
    }
    const int32_t target_blocks = tree_file(t)->hdr.notused;
    const int close_t = TreeClose(t);
    if (rc == 0 && close_t != 0) rc = close_t - 100;
    if (rc != 0) {
        TreeClose(s);
        result.code = rc;
        return result;  // the copy is deleted with `out`
    }
    const long saved = source_blocks > target_blocks ? static_cast<long>(source_blocks - target_blocks) : 0L;
    q7prmsg(SCR, {MSG_FILE, 154}, saved);
    // The source stays open (and locked against writers) until the packed
    // copy has replaced it, so no change made meanwhile is lost.
    const bool replaced = out.commit();
    TreeClose(s);
    if (!replaced) {
        result.code = not_packed(-109);
        return result;
    }
    if (!to_dir && !old_journal.empty()) unlink(old_journal.c_str());
    q7prmsg(SCR, {MSG_FILE, 153});
    return result;
}

}  // namespace zepa::pack
