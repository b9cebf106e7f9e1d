// The client's network name from "zpnet.cfg".
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "attach.h"
#include "net_conn.h"
#include "scratch_dir.h"

namespace {

// Checks how the client's name is read from a configuration file and then registered and dropped,
// using files written into a scratch directory. The name read last from other.cfg is the one that
// the registration steps expect to find again.
TEST(NetConfig, NameKeyTable) {
    zepa::testing::ScratchDir dir;
    ASSERT_TRUE(dir.enter("netcfg"));
    struct Case {
        const char* text;
        int rc;
        std::string name;
    } cases[] = {
        {"NAME = station1\n", 0, "station1"},
        {"name=station1\r\n", 0, "station1"},
        {"DISK1:=/data\nNaMe\t==  st2 tail\n", 0, "st2"},
        {"NAME\nOTHER=1\n", 0, ""},              // the key at the line's end: an empty name
        {" NAME=indented\n", -1, ""},            // a key must begin its line
        {"XNAME=a\n", -1, ""},
        {"", -1, ""},
    };
    for (const Case& c : cases) {
        std::ofstream("zpnet.cfg", std::ios::binary) << c.text;
        // The filler shows that a failed read also leaves an empty name, not the old text.
        char name[256] = "junk";
        EXPECT_EQ(zepa::net_read_cfg(nullptr, name), c.rc) << c.text;
        EXPECT_EQ(std::string(name), c.name) << c.text;
    }
    std::ofstream("other.cfg", std::ios::binary) << "NAME=" << std::string(300, 'n') << "\n";
    char name[256];
    EXPECT_EQ(zepa::net_read_cfg("other.cfg", name), 0);
    // 300 characters are cut to 255, which with the ending zero fill the 256 bytes.
    EXPECT_EQ(std::string(name).size(), 255u);

    zepa::ApiLock lock;
    std::remove("zpnet.cfg");
    EXPECT_EQ(zepa::net_register_name(nullptr), -165);
    // The leading byte 0x17 makes the rest a file to read the name from.
    EXPECT_EQ(zepa::net_register_name("\x17other.cfg"), 0);
    EXPECT_EQ(std::string(zepa::net_client_name()).size(), 255u);
    EXPECT_EQ(zepa::net_drop_name(nullptr), 0);  // the NetBIOS name is deleted and forgotten
    EXPECT_EQ(std::string(zepa::net_client_name()), "");
    EXPECT_EQ(zepa::net_drop_name(nullptr), -166);
    dir.leave();
}

}  // namespace
