// Shared fixture of the transaction tests against a real q7servnt on
// loopback: a scratch directory (the client's system journal lives there,
// the server's files in its "srv" folder), the engine attached with the
// network client's table, and files that a test places locally or on the
// server by a parameter.
//
// Block 2 of a file carries the
// pattern of a seed, so that a test tells a committed change from a
// rolled-back one.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "attach.h"
#include "block_cache.h"
#include "block_pattern.h"
#include "capture_ui.h"
#include "engine_params.h"
#include "fault_fs.h"
#include "scratch_dir.h"
#include "rmt_da.h"
#include "rmt_trans_ops.h"
#include "rmt_tree_ops.h"
#include "server_fixture.h"
#include "sys_journal.h"
#include "transaction.h"
#include "tree_engine.h"

namespace zepa::testing {

enum class Place { Local, Server };

inline const char* place_name(Place p) { return p == Place::Local ? "Local" : "Server"; }

class ServerTransFixture {
public:
    static constexpr char kServerAddress[] = "127.0.0.1";

    bool set_up(const char* prefix) {
        if (!scratch_.enter(prefix)) return false;
        dir_ = scratch_.dir();
        if (::mkdir((dir_ + "/srv").c_str(), 0700) != 0) return false;
        dll_attach();
        eng().cache_buffers.store(64);
        eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_RECOVER_NO_ASK);
        ui_ = std::make_unique<CaptureUi>();
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        server_ = std::make_unique<ServerProcess>(dir_ + "/srv");
        if (!server_->start()) return false;
        q7daPrm(DAPRM_SET_TCP_PORT, server_->port());
        link();
        return true;
    }
    void tear_down() {
        for (TREECB* t : open_)
            if (tree_magic_ok(t)) TreeClose(t);
        open_.clear();
        if (trs().state != 0) trans_end(nullptr);
        rmt_remove();
        rmt_tree_remove();
        q7netDisConnect(-17);
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        if (server_) server_->stop();
        ui_.reset();
        dll_detach();
        eng().flags.store(0x801);
        eng().cache_buffers.store(65536);
        scratch_.leave();
    }

    // Installs the remote tables (again, after a test's own table).
    void link() {
        rmt_install();
        rmt_tree_install();
    }

    std::string local_path(const std::string& name) const { return dir_ + "/" + name; }
    std::string name_of(Place p, const std::string& name) const {
        return p == Place::Local ? local_path(name) : std::string(kServerAddress) + ":" + name;
    }

    // The tree of the file. `mode` 's' creates.
    TREECB* open(Place p, const std::string& name, int mode = 'o') {
        int err = 0;
        TREECB* t = TreeOpen(&err, name_of(p, name).c_str(), mode);
        EXPECT_NE(t, nullptr) << place_name(p) << " " << name << ": " << err;
        if (t != nullptr) open_.push_back(t);
        return t;
    }
    void close(TREECB* t) {
        EXPECT_EQ(TreeClose(t), 0);
        std::erase(open_, t);
    }

    // A committed file whose block 2 carries the pattern of `seed`.
    void make(Place p, const std::string& name, int seed = 1) {
        TREECB* t = open(p, name, 's');
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(q7TransBegin('w', 0, t, nullptr), 0);
        int e = 0;
        int32_t b = 0;
        uint8_t* u = dio_new_block(&e, tree_file(t), &b);
        ASSERT_NE(u, nullptr) << e;
        ASSERT_EQ(b, 2);
        put_pattern(u, b, seed);
        ASSERT_EQ(dio_unpin(&e, tree_file(t), &b), 0);
        ASSERT_EQ(q7TransEnd(t), 0);
        close(t);
    }

    static int change(TREECB* t, int seed) { return change_block2(tree_file(t), seed); }

    // The seed block 2 carries (-1 no pattern) or the read's code; a file on
    // the server is read inside a read transaction of its own.
    static int seed_of_block2(TREECB* t) {
        const bool own = trs().state == 0 && dio_is_remote(tree_file(t));
        if (own && q7TransBegin('r', 0, t, nullptr) != 0) return -9999;
        const int s = zepa::testing::seed_of_block2(tree_file(t));
        if (own && q7TransEnd(t) != 0) return -9998;
        return s;
    }

    // The seed of block 2 as the next open finds it (a local file is
    // recovered by that open).
    int seed_after_reopen(Place p, const std::string& name) {
        TREECB* t = open(p, name);
        if (t == nullptr) return -9997;
        const int s = seed_of_block2(t);
        close(t);
        return s;
    }

    SYSJ_HEADER_INFO journal_header() const {
        SYSJ_HEADER_INFO info;
        const std::string j = read_file(local_path("ZP$$$$$$.$SJ"));
        if (j.size() < SYSJ_HEADER_SIZE || sysj_parse_header(reinterpret_cast<const uint8_t*>(j.data()), info) != 0)
            info.state = 0;
        return info;
    }
    // The number of acknowledgements the server's file holds (-1 without it).
    int acknowledgements() const {
        const std::string a = read_file(dir_ + "/srv/ZP$$$$$$.$AK");
        return a.size() < 6 ? -1 : reply_i16(a, 4);
    }

    ScratchDir scratch_;
    std::string dir_;
    std::unique_ptr<CaptureUi> ui_;
    std::unique_ptr<ServerProcess> server_;
    std::vector<TREECB*> open_;
};

// Runs `body` in a child process that starts without a connection of its
// own and ends with _exit(its result); the wait status.
template <typename F>
int run_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace zepa::testing
