// The server's DA service seen from raw clients on loopback: create, block
// reads and writes, the undo journal, close as the end of a commit period,
// the rollback after a killed server, and the rules that keep clients to
// their own files inside the data root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "da_wire.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_trans.h"

namespace {

using zepa::testing::DaWire;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;
using zepa::testing::tree_block;
using zepa::testing::wire_i16;
using zepa::testing::put16;
using zepa::testing::wire_i32;

constexpr int kUncomplete = 0x40;

class ServerDaTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.enter("srvda")); }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        unsetenv("Q7SERV_MEMORY");
        dir_.leave();
    }
    void start(const std::string& cfg = "") {
        server_ = std::make_unique<ServerProcess>(dir_.dir(), cfg);
        ASSERT_TRUE(server_->start()) << server_->log();
    }
    std::unique_ptr<DaWire> client() {
        auto c = std::make_unique<DaWire>(server_->port());
        EXPECT_TRUE(c->ok());
        return c;
    }
    std::string file(const std::string& name) { return zepa::testing::read_file(dir_.dir() + "/" + name); }
    bool exists(const std::string& name) { return ::access((dir_.dir() + "/" + name).c_str(), F_OK) == 0; }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServerDaTest, CreateWriteCloseReopenRead) {
    start();
    auto c = client();
    std::string header;
    // 4096 on a server whose DABLKSIZE is 2048 makes 2048-byte blocks.
    const int h = c->create("t.tre", 4096, -1, &header);
    ASSERT_GE(h, 0);
    EXPECT_EQ(wire_i16(header, 18), 163);
    EXPECT_EQ(wire_i16(header, 20), 2048);
    EXPECT_EQ(wire_i16(header, 22), 2030);
    EXPECT_EQ(wire_i32(header, 28), 2);  // notused
    EXPECT_EQ(wire_i32(header, 32), 2);  // space
    EXPECT_EQ(header.substr(40, 5), std::string("5.72\0", 5));
    std::string root;
    ASSERT_EQ(c->read(h, 1, 2048, &root), 0);
    ASSERT_EQ(root.size(), 59u);  // used 32 + 27: the version vertex and its end marker
    EXPECT_EQ(root.substr(26, 2), "\x01\x1e");
    EXPECT_EQ(root.substr(28, 30), "ZEPA  Version 5.72  11.02.2013");
    EXPECT_EQ(static_cast<uint8_t>(root[58]), 0xB1);

    ASSERT_EQ(c->write(h, 2, tree_block(2048, 40, 'b')), 0);
    ASSERT_EQ(c->close(h), 0);
    const std::string disk = file("t.tre");
    ASSERT_EQ(disk.size(), 3u * 2048);
    EXPECT_EQ(wire_i16(disk, 16) & kUncomplete, 0);
    EXPECT_EQ(wire_i32(disk, 32), 3);  // the close committed the new block
    EXPECT_EQ(disk[2 * 2048 + 30], 'b');
    EXPECT_FALSE(exists("t.tSJ"));

    const int again = c->open("t.tre");
    ASSERT_GE(again, 0);
    std::string back;
    ASSERT_EQ(c->read(again, 2, 2048, &back), 0);
    ASSERT_EQ(back.size(), 67u);
    EXPECT_EQ(back[66], 'b');
    // A short read of a used block and a full read of a free one are refused.
    EXPECT_EQ(c->read(again, 2, 22), -121);
    EXPECT_EQ(c->close(again), 0);
}

TEST_F(ServerDaTest, BeforeImagesOncePerBlockAndPeriod) {
    start();
    auto c = client();
    int h = c->create("j.tre", 2048);
    ASSERT_EQ(c->write(h, 2, tree_block(2048, 100, 'x')), 0);
    ASSERT_EQ(c->close(h), 0);
    h = c->open("j.tre");
    ASSERT_GE(h, 0);
    EXPECT_FALSE(exists("j.tSJ")) << "a block at or above space needs no before-image";
    ASSERT_EQ(c->write(h, 2, tree_block(2048, 10, 'y')), 0);
    std::string sj = file("j.tSJ");
    ASSERT_EQ(sj.size(), 167u + 7 + 127);  // header, one kind-2 record of used 100 + 27
    EXPECT_EQ(sj.substr(0, 4), std::string("SJ\x17\0", 4));
    EXPECT_EQ(sj[167], '2');
    EXPECT_EQ(wire_i32(sj, 168), 2);
    EXPECT_EQ(wire_i16(sj, 172), 127);
    EXPECT_EQ(sj[174 + 30], 'x');
    ASSERT_EQ(c->write(h, 2, tree_block(2048, 12, 'z')), 0);
    ASSERT_EQ(c->write(h, 3, tree_block(2048, 12, 'n')), 0);
    EXPECT_EQ(file("j.tSJ").size(), sj.size()) << "a dirty block and a new block get no second record";
    ASSERT_EQ(c->close(h), 0);
    EXPECT_FALSE(exists("j.tSJ"));
    EXPECT_EQ(file("j.tre")[2 * 2048 + 30], 'z');
}

// The server killed in a commit period whose blocks reached the disk: the
// restart goes back to the last commit. With the period's journal its
// before-images go back; a period whose evicted blocks were all new has no
// journal and goes back from the header alone; and a journal still holding
// the period before (kept open by a second client) never undoes that commit.
TEST_F(ServerDaTest, KilledServerRestartsAtTheLastCommit) {
    struct Case {
        const char* name;
        bool rewrites_committed_block;
        bool second_client;
        char committed;
    };
    const Case cases[] = {
        {"the period's journal", true, false, 'c'},
        {"no journal", false, false, 'c'},
        {"a journal of the commit before", false, true, 'd'},
    };
    // 512 buffers: the 513th block evicts the first one loaded.
    setenv("Q7SERV_MEMORY", "1048576", 1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        start();
        {
            auto a = client();
            int h = a->create("k.tre", 2048);
            ASSERT_EQ(a->write(h, 2, tree_block(2048, 30, 'c')), 0);
            ASSERT_EQ(a->close(h), 0);
            h = a->open("k.tre");
            auto b = client();
            DaWire* writer = a.get();
            if (k.second_client) {
                ASSERT_EQ(b->open("k.tre"), h);
                // Committed by the close while b keeps the file and its journal.
                ASSERT_EQ(a->write(h, 2, tree_block(2048, 30, 'd')), 0);
                ASSERT_EQ(a->close(h), 0);
                writer = b.get();
            }
            if (k.rewrites_committed_block) {
                ASSERT_EQ(writer->write(h, 2, tree_block(2048, 30, 'd')), 0);
            }
            for (int blk = 3; blk < 3 + 520; ++blk) ASSERT_EQ(writer->write(h, blk, tree_block(2048, 5, 'e')), 0);
            const std::string disk = file("k.tre");
            ASSERT_NE(wire_i16(disk, 16) & kUncomplete, 0) << "the header is marked before the first block lands";
            EXPECT_EQ(disk[2 * 2048 + 30], k.rewrites_committed_block ? 'd' : k.committed);
            ::kill(server_->pid(), SIGKILL);
            server_->wait_exit(5);
        }
        server_ = std::make_unique<ServerProcess>(dir_.dir());
        ASSERT_TRUE(server_->start()) << server_->log();
        auto c = client();
        std::string header;
        const int h = c->open("k.tre", 'r', 8192, &header);
        ASSERT_GE(h, 0);
        EXPECT_EQ(wire_i16(header, 16) & kUncomplete, 0);
        EXPECT_EQ(wire_i32(header, 28), 3);
        EXPECT_EQ(wire_i32(header, 32), 3);
        std::string b2;
        ASSERT_EQ(c->read(h, 2, 2048, &b2), 0);
        EXPECT_EQ(b2[30], k.committed);
        EXPECT_EQ(c->read(h, 3, 2048), -118);
        EXPECT_EQ(file("k.tre").size(), 3u * 2048);
        EXPECT_FALSE(exists("k.tSJ"));
        EXPECT_EQ(c->close(h), 0);
        EXPECT_EQ(server_->stop(), 0);
        server_.reset();
        ::unlink((dir_.dir() + "/k.tre").c_str());
    }
}

TEST_F(ServerDaTest, PathsStayInsideTheRootAndOffTheServersFiles) {
    start();
    ASSERT_EQ(::symlink("/etc", (dir_.dir() + "/out").c_str()), 0);
    auto c = client();
    for (const char* path : {"../x.tre", "/etc/passwd", "C:\\..\\..\\x.tre", "out/passwd", "q7servnt.log",
                             "zpnet.cfg", "a.tSJ", "ZP$$$$$$.$SJ"}) {
        EXPECT_EQ(c->create(path, 2048), -116) << path;
        EXPECT_EQ(c->open(path), -116) << path;
    }
    // A hard link to a live journal is the journal.
    const int h = c->create("live.tre", 2048);
    ASSERT_EQ(c->write(h, 1, zepa::testing::tree_block(2048, 32, 'j')), 0);
    ASSERT_EQ(::link((dir_.dir() + "/live.tSJ").c_str(), (dir_.dir() + "/plain.tre").c_str()), 0);
    EXPECT_EQ(c->open("plain.tre"), -116);
    EXPECT_EQ(c->path_request(0x5F, "../x"), -116);
    std::string full;
    EXPECT_EQ(c->path_request(0x5F, "sub/../n.tre", &full), 0);
    EXPECT_EQ(full, dir_.dir() + "/n.tre");
    EXPECT_EQ(c->path_request(0x62, "n.tre"), -102);
}

TEST_F(ServerDaTest, CreateRules) {
    start();
    {
        std::ofstream("notes.txt") << "keep me";
    }
    auto c = client();
    EXPECT_EQ(c->create("notes.txt", 2048), -101);
    EXPECT_EQ(file("notes.txt"), "keep me");
    for (int size : {0, 100, 3000, 16384}) EXPECT_EQ(c->create("b.tre", size), -125) << size;
    const int h = c->create("d.tre", 1024);
    ASSERT_GE(h, 0);
    EXPECT_EQ(c->create("d.tre", 1024), -127);
    ASSERT_EQ(c->close(h), 0);
    // Over a DA file that is not open, create makes it new.
    EXPECT_GE(c->create("d.tre", 2048), 0);
    EXPECT_EQ(file("d.tre").size(), 2u * 2048);
}

TEST_F(ServerDaTest, ClientsTouchOnlyWhatTheyOpened) {
    start();
    auto a = client();
    auto b = client();
    const int h = a->create("o.tre", 2048);
    ASSERT_GE(h, 0);
    EXPECT_EQ(b->read(h, 1, 2048), -180);
    EXPECT_EQ(b->write(h, 1, tree_block(2048, 5, 'q')), -180);
    EXPECT_EQ(b->reopen(h), -180);
    EXPECT_EQ(b->close(h), -180);
    EXPECT_EQ(a->read(h, 1, 2048), 0);

    // One file under another name is the same entry.
    ASSERT_EQ(::symlink("o.tre", (dir_.dir() + "/alias.tre").c_str()), 0);
    const int rb = b->open("alias.tre", 'r');
    EXPECT_EQ(rb, h);
    EXPECT_EQ(b->open("./o.tre", 'r'), h);
    EXPECT_EQ(b->read(rb, 1, 2048), 0);

    // Lengths are bounded by the block size and the bytes received.
    EXPECT_EQ(a->write(h, 2, std::string(100, 'w'), 30000), -118);
    EXPECT_EQ(a->write(h, 2, std::string(100, 'w'), 200), -118);
    EXPECT_EQ(a->write(h, 2, tree_block(1024, 5, 'w'), 1024), 0) << "a short tree block is zero-filled";
    EXPECT_EQ(a->read(h, 1, 9000), -118);
    EXPECT_EQ(a->read(h, -1, 2048), -118);
    EXPECT_TRUE(a->check());
    ASSERT_EQ(a->close(h), 0);
    ASSERT_EQ(b->close(rb), 0);
    ASSERT_EQ(b->close(rb), 0);
    EXPECT_EQ(b->close(rb), -180);
}

TEST_F(ServerDaTest, ReadOnlyOpensDoNotWrite) {
    start();
    auto a = client();
    auto b = client();
    const int made = a->create("r.tre", 2048);
    ASSERT_EQ(a->close(made), 0);
    const int h = a->open("r.tre", 'r');
    ASSERT_GE(h, 0);
    EXPECT_EQ(a->write(h, 1, tree_block(2048, 5, 'w')), -112);
    // A second client's update open turns the shared entry to update.
    EXPECT_EQ(b->open("r.tre", 'u'), h);
    EXPECT_EQ(b->write(h, 1, tree_block(2048, 32, 'w')), 0);
    EXPECT_EQ(a->reopen(h), 0);
}

TEST_F(ServerDaTest, ConnectionEndClosesItsFiles) {
    start();
    auto keeper = client();
    {
        auto c = client();
        const int h = c->create("e.tre", 2048);
        ASSERT_EQ(c->write(h, 2, tree_block(2048, 20, 'e')), 0);
        int32_t proc = 0;
        ASSERT_EQ(c->open_process(h, 7, &proc), 0);
    }
    // The server notices the hang-up and closes the file for that client.
    for (int i = 0; i < 100 && file("e.tre").size() != 3u * 2048; ++i) usleep(20000);
    EXPECT_EQ(file("e.tre").size(), 3u * 2048);
    EXPECT_EQ(keeper->create("e.tre", 2048), 0) << "the entry is free again";
}

// A connection that ends inside a write transaction: the transaction is
// broken first, so its files go back to the last commit (whether its blocks
// stayed in the cache or reached the disk), and only then are they closed.
TEST_F(ServerDaTest, ConnectionEndInATransactionRollsItsFilesBackBeforeClosing) {
    setenv("Q7SERV_MEMORY", "1048576", 1);
    start();
    auto keeper = client();
    for (const bool evicted : {false, true}) {
        SCOPED_TRACE(evicted ? "blocks on disk" : "blocks in the cache");
        {
            auto c = client();
            int h = c->create("x.tre", 2048);
            ASSERT_EQ(c->write(h, 2, tree_block(2048, 30, 'c')), 0);
            ASSERT_EQ(c->close(h), 0);
            h = c->open("x.tre");
            std::vector<uint8_t> b(64, 0);
            zepa::wire::TBegWriter w(b.data(), b.size(), 'w', 1);
            w.remote_file(1, static_cast<int16_t>(h), 'w');
            const std::string grant = c->exchange(std::string(reinterpret_cast<const char*>(b.data()), w.finish()));
            ASSERT_EQ(wire_i16(grant, 4), 0);
            ASSERT_EQ(c->write(h, 2, tree_block(2048, 30, 'd')), 0);
            const int last = evicted ? 3 + 520 : 4;
            for (int blk = 3; blk < last; ++blk) ASSERT_EQ(c->write(h, blk, tree_block(2048, 5, 'e')), 0);
            ASSERT_EQ(wire_i16(file("x.tre"), 16) & kUncomplete, evicted ? kUncomplete : 0);
        }
        // The server notices the hang-up. Once it closed the connection's
        // file, entry 0 is free again and a new file gets it.
        int h = -1;
        for (int i = 0; i < 100 && (h = keeper->create("y.tre", 2048)) != 0; ++i) {
            if (h >= 0) {
                ASSERT_EQ(keeper->close(h), 0);
            }
            usleep(20000);
        }
        ASSERT_EQ(h, 0) << "the connection's file is closed";
        ASSERT_EQ(keeper->close(h), 0);
        std::string header, b2;
        h = keeper->open("x.tre", 'r', 8192, &header);
        ASSERT_GE(h, 0);
        EXPECT_EQ(wire_i32(header, 28), 3);
        ASSERT_EQ(keeper->read(h, 2, 2048, &b2), 0);
        EXPECT_EQ(b2[30], 'c');
        EXPECT_EQ(file("x.tre").size(), 3u * 2048);
        ASSERT_EQ(keeper->close(h), 0);
    }
}

// Requests cut before the end of a field they need are refused: the missing
// bytes are never taken as zeros (file 0 is a real file) and a name cut by
// the end of the message, or filling its field without an end, names no file.
TEST_F(ServerDaTest, RequestsCutShortAreRefused) {
    start();
    auto c = client();
    const int h = c->create("cut.tre", 2048);
    ASSERT_EQ(h, 0);
    const auto named = [](int code, size_t length, const std::string& name) {
        std::string m = DaWire::request(code, length);
        put16(m, 10, 2048);
        m.replace(20, std::min(name.size(), length - 20), name.substr(0, length - 20));
        return m;
    };
    struct Case {
        const char* what;
        std::string message;
        int result;
    };
    const Case cases[] = {
        {"daCl without its handle", DaWire::request(0x66, 6), -180},
        {"daRe without its handle", DaWire::request(0x65, 7), -180},
        {"daCr with its name cut", named(0x63, 25, "abc.tree"), -116},
        {"daOp with its name cut", named(0x64, 27, "cut.tree"), -116},
        {"daCr with a name filling its field", named(0x63, 300, std::string(256, 'a') + "tail"), -116},
        {"FlEx with its name cut", named(0x62, 26, "cut.tre"), -116},
        {"OPrc without its mode", DaWire::request(0x73, 12), -183},
        {"CPrc without its handle", DaWire::request(0x74, 14), -119},
        {"tAck without its time", DaWire::request(0x6D, 8), -183},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string r = c->exchange(k.message);
        EXPECT_EQ(wire_i16(r, 4), k.result);
        if (k.message[1] == 0x73) {
            EXPECT_EQ(wire_i32(r, 12), 0) << "no process handle";
        }
    }
    EXPECT_FALSE(exists("abc.t"));
    EXPECT_FALSE(exists("cut.t"));
    EXPECT_EQ(c->read(h, 1, 2048), 0) << "the file stays open";
    EXPECT_EQ(c->close(h), 0);
}

TEST_F(ServerDaTest, ProcessHandlesAreCheckedForOwnerAndLife) {
    start();
    auto a = client();
    auto b = client();
    const int h = a->create("p.tre", 2048);
    ASSERT_GE(b->open("p.tre"), 0);
    int32_t pa = 0, pb = 0, dup = 0;
    ASSERT_EQ(a->open_process(h, 1, &pa), 0);
    ASSERT_EQ(b->open_process(h, 2, &pb), 0);
    EXPECT_NE(pa, 0);
    EXPECT_NE(pa, pb);
    dup = pb;
    EXPECT_EQ(a->open_process(h, 3, &dup, 1), -119) << "a duplicate of another client's process";
    EXPECT_EQ(dup, 0);
    dup = pa;
    EXPECT_EQ(a->open_process(h, 3, &dup, 1), 0);
    int32_t none = 0;
    EXPECT_EQ(a->open_process(77, 1, &none), -180);

    std::string rec5(9, '\0');
    rec5[0] = 5;
    zepa::testing::put32(rec5, 1, pa);
    zepa::testing::put32(rec5, 5, 1);
    EXPECT_EQ(a->stack_records(rec5 + rec5), 0);
    EXPECT_EQ(b->stack_records(rec5), -119) << "b names a's process";
    std::string bad = rec5;
    bad[0] = 7;
    EXPECT_EQ(a->stack_records(bad), -183);
    EXPECT_EQ(a->stack_records(rec5, 200), -183) << "a length past the bytes received";
    EXPECT_EQ(a->stack_records(rec5.substr(0, 7)), -183) << "a record cut short";

    EXPECT_EQ(b->close_process(pa), -119);
    EXPECT_EQ(a->close_process(0), -119);
    EXPECT_EQ(a->close_process(pa), 0);
    EXPECT_EQ(a->close_process(pa), -119) << "a closed handle stays dead";
    int32_t reused = 0;
    ASSERT_EQ(a->open_process(h, 9, &reused), 0);
    EXPECT_NE(reused, pa) << "a reused record carries a new generation";
}

}  // namespace
