// The administrator's commands against a real server: drives, directories,
// listings, renames, the clock, the screen dump, and paths that would leave
// the data root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "attach.h"
#include "byte_io.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"

namespace {

using namespace zepa;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

// Runs administrator commands against a live server whose data root is a scratch directory, and
// checks both the answers and what is left on disk. The fixture seeds the files, starts the server
// and logs in; a test then encodes a request with pcmd, exchanges it on the admin_ connection and
// reads the Reply. Two levels of failure are kept apart: result is what net_exchange returned,
// while the 16-bit field at offset 6 of the message holds the command's own answer. Commands
// within a test depend on their order, since the server keeps the current directory and the
// listing position between requests.
struct Reply {
    int result = 0;
    std::vector<uint8_t> msg;
    size_t size = 0;
    int i16(size_t at) const { return ByteReader(msg.data(), size).i16(at); }
};

class ServerPcmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvpcmd"));
        std::filesystem::create_directory(dir_.dir() + "/root");
        std::ofstream(dir_.dir() + "/root/a.txt") << "hello";
        std::ofstream(dir_.dir() + "/root/b.txt") << "hi";
        std::ofstream(dir_.dir() + "/root/c.dat") << "x";
        // Lies beside the root, not in it, so that an escaping path has a real target.
        std::ofstream(dir_.dir() + "/outside.txt") << "secret";
        server_ = std::make_unique<ServerProcess>(dir_.dir(), "ROOT=" + dir_.dir() + "/root\n");
        ASSERT_TRUE(server_->start()) << server_->log();
        // The client parameters must be set before q7_login, and the port is known only once the
        // server has started.
        q7daPrm(DAPRM_SET_NETBIOS, 0);
        q7daPrm(DAPRM_SET_LOCAL, 0);
        q7daPrm(DAPRM_SET_TCP_PORT, server_->port());
        admin_ = q7_login("127.0.0.1", server_->password().c_str());
        ASSERT_GE(admin_, 0);
    }
    void TearDown() override {
        q7netDisConnect(-17);
        // The port parameter outlives the fixture, so it must not keep pointing at a stopped
        // server.
        q7daPrm(DAPRM_SET_TCP_PORT, 17770);
        // TearDown also runs when an assertion in SetUp failed, possibly before server_ was made.
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        dir_.leave();
    }
    Reply pcmd(const wire::PcmdRequest& req) {
        Reply r;
        // One buffer carries the request out and the reply back. It keeps its 8212 bytes whatever
        // arrives, so the valid part of a reply is given by size, not by msg.size().
        r.msg.assign(8212, 0);
        const size_t len = wire::encode_pcmd(r.msg.data(), r.msg.size(), req);
        ApiLock lock;
        r.result = net_exchange(admin_, r.msg.data(), len, r.msg.size(), &r.size);
        return r;
    }
    // Leaves the other request fields at their defaults; a test that needs v8 fills a PcmdRequest
    // itself.
    Reply pcmd(int sub, int16_t v6 = 0, const std::string& name = "", const std::string& name2 = "") {
        wire::PcmdRequest req;
        req.sub = sub;
        req.v6 = v6;
        req.name = name;
        req.name2 = name2;
        return pcmd(req);
    }
    std::string root() const { return dir_.dir() + "/root"; }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
    int admin_ = -1;
};

TEST_F(ServerPcmdTest, DrivesAndDirectories) {
    EXPECT_EQ(pcmd(wire::kGDrv).i16(6), 2);
    // The answer is 26, and the paths read back below are still on C:, so asking for drive 5 moves
    // nothing.
    EXPECT_EQ(pcmd(wire::kSDrv, 5).i16(6), 26);
    Reply v = pcmd(wire::kVDrv, 2);
    EXPECT_EQ(v.i16(6), 0);
    EXPECT_GT(ByteReader(v.msg.data(), v.size).i32(12), 0);
    EXPECT_EQ(pcmd(wire::kVDrv, 3).i16(6), -1);

    EXPECT_EQ(pcmd(wire::kMDir, 0, "sub").i16(6), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root() + "/sub"));
    EXPECT_EQ(pcmd(wire::kCDir, 0, "sub").i16(6), 0);
    // Drive numbers differ by command: C is 2 for kGDrv and kVDrv, but 3 for kGDir, where 0 means
    // the current drive.
    Reply d = pcmd(wire::kGDir, 0);
    // 20 bytes of header and 256 of text.
    EXPECT_EQ(d.size, 276u);
    EXPECT_EQ(wire::decode_text(d.msg.data(), d.size, 20, 256), "C:\\sub");
    // The names below are relative to the current directory, so it has to be the root again.
    EXPECT_EQ(pcmd(wire::kCDir, 0, "C:\\").i16(6), 0);
    EXPECT_EQ(wire::decode_text(pcmd(wire::kGDir, 3).msg.data(), 276, 20, 256), "C:\\");
    EXPECT_EQ(pcmd(wire::kGDir, 4).i16(6), -1);
    EXPECT_EQ(pcmd(wire::kCDir, 0, "missing").i16(6), -1);

    EXPECT_EQ(pcmd(wire::kReNm, 0, "a.txt", "sub\\moved.txt").i16(6), 0);
    EXPECT_TRUE(std::filesystem::exists(root() + "/sub/moved.txt"));
    EXPECT_EQ(pcmd(wire::kReNm, 0, "b.txt", "c.dat").i16(6), -1);  // never over an existing file
    EXPECT_EQ(pcmd(wire::kDDir, 0, "sub").i16(6), -1);             // not empty
    // Moving the file back empties sub, so the kDDir refused above now succeeds. Both slash
    // directions work as separators.
    EXPECT_EQ(pcmd(wire::kReNm, 0, "sub/moved.txt", "a.txt").i16(6), 0);
    EXPECT_EQ(pcmd(wire::kDDir, 0, "sub").i16(6), 0);
}

TEST_F(ServerPcmdTest, ListingComesInPartsBoundedByTheReplySize) {
    Reply first = pcmd(wire::kFFst, 300, "*.*");
    ASSERT_EQ(first.result, 0);
    const int n1 = first.i16(6);
    EXPECT_EQ(n1, 2);  // (300 - 20) / 138
    EXPECT_EQ(first.size, 20u + 138u * 2);
    std::vector<std::string> names;
    for (int i = 0; i < n1; ++i) names.push_back(wire::decode_dir_entry(first.msg.data(), first.size, 20 + 138 * i).name);
    int more = 0;
    // The guard ends the loop even if the server never reports the end, which is a count of 0 in a
    // bare 20-byte header.
    for (int guard = 0; guard < 10; ++guard) {
        Reply next = pcmd(wire::kFNxt, 300);
        if (next.i16(6) == 0) {
            EXPECT_EQ(next.size, 20u);
            break;
        }
        for (int i = 0; i < next.i16(6); ++i) names.push_back(wire::decode_dir_entry(next.msg.data(), next.size, 20 + 138 * i).name);
        more += next.i16(6);
    }
    EXPECT_GE(more, 1);
    std::sort(names.begin(), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "a.txt"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "c.dat"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "outside.txt"), names.end());

    // The limit has room for ten entries, so the count of two comes from the pattern, not from the
    // size.
    Reply txt = pcmd(wire::kFFst, 20 + 138 * 10, "*.TXT");
    EXPECT_EQ(txt.i16(6), 2);  // case-insensitive wildcards
    const auto e = wire::decode_dir_entry(txt.msg.data(), txt.size, 20);
    EXPECT_EQ(e.open_state, 0);
    EXPECT_TRUE(e.name == "a.txt" || e.name == "b.txt");
}

TEST_F(ServerPcmdTest, PathsOutsideTheRootAreRefused) {
    // The link sits inside the root but leads to its parent, so link/outside.txt looks harmless
    // until the link is resolved.
    std::filesystem::create_directory_symlink(dir_.dir(), root() + "/link");
    const char* escapes[] = {"../outside.txt", "/etc/passwd", "C:\\..\\..\\x", "link/outside.txt", "link"};
    for (const char* p : escapes) {
        // The refusal arrives in result; a directory that is merely missing gives -1 in the field
        // at offset 6.
        EXPECT_EQ(pcmd(wire::kCDir, 0, p).result, -116) << p;
        EXPECT_EQ(pcmd(wire::kMDir, 0, std::string(p) + "/new").result, -116) << p;
        EXPECT_EQ(pcmd(wire::kReNm, 0, p, "x.txt").result, -116) << p;
        EXPECT_EQ(pcmd(wire::kReNm, 0, "b.txt", p).result, -116) << p;
        EXPECT_EQ(pcmd(wire::kFFst, 300, std::string(p) + "/*").result, -116) << p;
    }
    EXPECT_TRUE(std::filesystem::exists(dir_.dir() + "/outside.txt"));
    EXPECT_TRUE(std::filesystem::exists(root() + "/b.txt"));
    // A full path under the root is accepted as it stands.
    EXPECT_EQ(pcmd(wire::kCDir, 0, root()).i16(6), 0);
}

TEST_F(ServerPcmdTest, ClockScreenResourcesAndUnknownSubCodes) {
    Reply t = pcmd(wire::kGSdt);
    EXPECT_GE(t.i16(6), 2024);
    const int md = t.i16(8);
    EXPECT_GE(md >> 8, 1);
    EXPECT_LE(md >> 8, 12);
    EXPECT_EQ(pcmd(wire::kSSdt).result, -1);  // setting the clock is off by default

    Reply screen = pcmd(wire::kEScr, 2);
    EXPECT_EQ(screen.size, 4006u);
    EXPECT_EQ(screen.msg[6], ' ');
    EXPECT_EQ(pcmd(wire::kEScr, 0).size, 16u);
    // The dump is the status screen, headless too; a key sent with it is
    // typed on that screen first.
    auto dump_text = [](const Reply& r) {
        std::string text;
        // Cells start at offset 6 as character and attribute pairs; the step of 2 skips the
        // attributes.
        for (size_t i = 0; i < wire::kScreenDumpSize; i += 2) text += static_cast<char>(r.msg[6 + i]);
        return text;
    };
    EXPECT_NE(dump_text(screen).find("Zepa Server: 5.72+"), std::string::npos);
    EXPECT_NE(dump_text(screen).find("Name: " + server_->name()), std::string::npos);
    wire::PcmdRequest key;
    key.sub = wire::kEScr;
    key.v6 = 3;
    key.v8 = 0x3B00;  // F1
    Reply help = pcmd(key);
    ASSERT_EQ(help.size, 4006u);
    EXPECT_NE(dump_text(help).find("This Help"), std::string::npos);

    wire::PcmdRequest rs;
    rs.sub = wire::kRsrs;
    rs.v8 = 'd';
    rs.name = "NOSUCH";
    EXPECT_EQ(pcmd(rs).result, -1);
    rs.v8 = 'z';
    EXPECT_EQ(pcmd(rs).result, -1);  // the name is looked up before the letter
    EXPECT_EQ(pcmd(wire::kGFdt, 6144).i16(6), -6);
    EXPECT_EQ(pcmd(0x1C12).result, -183);
    EXPECT_EQ(pcmd(0x1BFF).result, -183);
    // Logging out must come last: the connection still answers, but kGDrv, which needs the login,
    // is now refused.
    EXPECT_EQ(pcmd(wire::kPLgO).result, 0);
    EXPECT_EQ(pcmd(wire::kGDrv).result, -301);  // logged out
}

}  // namespace
