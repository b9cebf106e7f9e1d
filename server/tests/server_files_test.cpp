// Plain files through a real server: round trips in chunks, seeks, the
// slot limit, rights, confinement to the data root, handle ownership and
// bounded counts.
#include <cstring>
#include <numeric>

#include "served_root_fixture.h"

namespace {

using namespace zepa;
using zepa::testing::RawReply;
using zepa::testing::ServedRootTest;

class ServerFilesTest : public ServedRootTest {};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

TEST_F(ServerFilesTest, LocalAndRemoteFilesSideBySide) {
    ASSERT_GE(login(), 0);
    const std::vector<uint8_t> data = pattern(1300);  // 512 + 512 + 276
    const std::string local = dir_.dir() + "/local.bin";
    for (const std::string& name : {remote("f.bin"), local}) {
        SCOPED_TRACE(name);
        const int h = q7_creat(name.c_str(), 0);
        ASSERT_GE(h, 0);
        EXPECT_EQ(q7_write(h, data.data(), 1300), 1300);
        EXPECT_EQ(q7_filelength(h), 1300);
        EXPECT_EQ(q7_lseek(h, 0, 0), 0);
        std::vector<uint8_t> back(1400, 0);
        EXPECT_EQ(q7_read(h, back.data(), 1400), 1300);  // the end stops the read
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        // Each origin: 2 from the end, 1 from here, 0 from the start.
        EXPECT_EQ(q7_lseek(h, -100, 2), 1200);
        EXPECT_EQ(q7_lseek(h, -50, 1), 1150);
        uint8_t tail[10];
        EXPECT_EQ(q7_read(h, tail, 10), 10);
        EXPECT_EQ(std::memcmp(tail, data.data() + 1150, 10), 0);
        EXPECT_EQ(q7_lseek(h, 600, 0), 600);
        EXPECT_EQ(q7_read(h, tail, 10), 10);
        EXPECT_EQ(std::memcmp(tail, data.data() + 600, 10), 0);
        EXPECT_EQ(q7_close(h), 0);
    }
    EXPECT_EQ(q7_close(6144), -107);  // a free remote slot
    EXPECT_EQ(q7_exist(remote("f.bin").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(root() + "/f.bin"));
    char full[300];
    ASSERT_EQ(q7_fullnm(full, remote("f.bin").c_str(), 0), 0);
    EXPECT_EQ(std::string(full), "127.0.0.1:" + root() + "/f.bin");
    EXPECT_EQ(q7_unlink(remote("f.bin").c_str()), 0);
    EXPECT_EQ(q7_exist(remote("f.bin").c_str()), -102);
}

TEST_F(ServerFilesTest, RightsAndTheSlotLimit) {
    std::ofstream(root() + "/a.txt") << "hello";
    // Existence and full names need no rights; the rest does.
    EXPECT_EQ(q7_exist(remote("a.txt").c_str()), 0);
    EXPECT_EQ(q7_open(remote("a.txt").c_str(), 0), -301);
    EXPECT_EQ(q7_creat(remote("n.txt").c_str(), 0), -301);
    EXPECT_EQ(q7_unlink(remote("a.txt").c_str()), -301);
    EXPECT_FALSE(std::filesystem::exists(root() + "/n.txt"));
    ASSERT_GE(login(), 0);
    std::vector<int> handles;
    for (int i = 0; i < 10; ++i) {
        handles.push_back(q7_open(remote("a.txt").c_str(), 0));
        EXPECT_EQ(handles.back(), 6144 + i);
    }
    EXPECT_EQ(q7_open(remote("a.txt").c_str(), 0), -104);
    EXPECT_EQ(q7_creat(remote("b.txt").c_str(), 0), -103);
    EXPECT_FALSE(std::filesystem::exists(root() + "/b.txt"));
    // A file the server holds open is neither deleted nor renamed.
    EXPECT_EQ(q7_unlink(remote("a.txt").c_str()), -127);
    EXPECT_EQ(q7_close(-17), 0);
    EXPECT_EQ(q7_unlink(remote("a.txt").c_str()), 0);
}

TEST_F(ServerFilesTest, PathsStayUnderTheRoot) {
    ASSERT_GE(login(), 0);
    const std::string escapes[] = {"../outside.txt", dir_.dir() + "/outside.txt", "C:\\..\\..\\outside.txt",
                                   "out/outside.txt"};
    char full[300];
    for (const std::string& p : escapes) {
        SCOPED_TRACE(p);
        const std::string name = remote(p);
        EXPECT_EQ(q7_exist(name.c_str()), -116);
        EXPECT_EQ(q7_fullnm(full, name.c_str(), 0), -116);
        EXPECT_EQ(q7_open(name.c_str(), 2), -116);
        EXPECT_EQ(q7_creat(name.c_str(), 0), -116);
        EXPECT_EQ(q7_unlink(name.c_str()), -116);
    }
    std::ifstream in(dir_.dir() + "/outside.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "secret");
}

TEST_F(ServerFilesTest, AnotherClientsHandleIsRefused) {
    std::ofstream(root() + "/a.txt") << "hello";
    const int first = login();
    ASSERT_GE(first, 0);
    const int h = q7_open(remote("a.txt").c_str(), 0);
    ASSERT_EQ(h, 6144);
    const int server_handle = 0;  // the first entry of the server's table
    EXPECT_EQ(q7_logout(first), 0);
    // A second connection, under another name of the same server.
    const int second = login("localhost");
    ASSERT_GE(second, 0);
    auto on_handle = [&](int code, int count) {
        return raw(second, code, 16, [&](ByteWriter& w, uint8_t*) {
            w.i16(6, server_handle);
            w.i16(10, static_cast<int16_t>(count));
        });
    };
    EXPECT_EQ(on_handle(wire::kRfRd, 5).result, -111);
    EXPECT_EQ(on_handle(wire::kRfSk, 0).result, -113);
    EXPECT_EQ(on_handle(wire::kRfCl, 0).result, -107);
    wire::PcmdRequest ft;
    ft.sub = wire::kGFdt;
    ft.v6 = server_handle;
    RawReply r = raw(second, wire::kPcmd, 16, [&](ByteWriter&, uint8_t* m) { wire::encode_pcmd(m, 8212, ft); });
    EXPECT_EQ(r.i16(6), -6);
    // The first client's file is still open: it cannot be deleted.
    EXPECT_EQ(q7_unlink("localhost:a.txt"), -127);
    // When the first connection ends, its files close with it.
    int conn = q7netConnect("127.0.0.1");
    while (q7netDisConnect(conn) > 0) {
    }
    EXPECT_EQ(q7_unlink("localhost:a.txt"), 0);
}

TEST_F(ServerFilesTest, OversizeCountsAreRefused) {
    const int admin = login();
    ASSERT_GE(admin, 0);
    const int h = q7_creat(remote("c.bin").c_str(), 0);
    ASSERT_GE(h, 0);
    struct Case {
        int code;
        int count;
        size_t length;
        int expected;
    } cases[] = {
        {wire::kRfRd, 9000, 16, -111},   // past the reply buffer
        {wire::kRfRd, 513, 16, -111},    // more than one chunk
        {wire::kRfRd, -1, 16, -111},
        {wire::kRfWr, 600, 620, -112},   // more than one chunk
        {wire::kRfWr, 100, 40, -112},    // more than arrived
        {wire::kRfWr, -5, 40, -112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        RawReply r = raw(admin, c.code, c.length, [&](ByteWriter& w, uint8_t*) {
            w.i16(6, 0);
            w.i16(10, static_cast<int16_t>(c.count));
        });
        EXPECT_EQ(r.result, c.expected);
    }
    EXPECT_EQ(q7_filelength(h), 0);  // nothing was written
    const uint8_t abc[3] = {'a', 'b', 'c'};
    EXPECT_EQ(q7_write(h, abc, 3), 3);  // the connection still answers
    EXPECT_EQ(q7_filelength(h), 3);
}

}  // namespace
