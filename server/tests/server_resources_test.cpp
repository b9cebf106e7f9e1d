// Resources through a real server: sharing by two clients with the lock,
// typed access to the value, long names, the table's limits, the
// administrator's command and the release of a departed client's locks.
#include <cstring>

#include "served_root_fixture.h"

namespace {

using namespace zepa;
using zepa::testing::RawReply;
using zepa::testing::ServedRootTest;

class ServerResourcesTest : public ServedRootTest {};

// Ends every reference of this process's connection to `server`.
void drop_connection(const char* server) {
    const int conn = q7netConnect(server);
    while (q7netDisConnect(conn) > 0) {
    }
}

TEST_F(ServerResourcesTest, TwoClientsShareOneResourceAndItsLock) {
    const int a = q7ResourceOpen("127.0.0.1", "counter");
    const int b = q7ResourceOpen("localhost", "counter");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);  // two connections, two entries
    EXPECT_EQ(q7ResourceOpen("127.0.0.1", "counter"), a);
    int count = 0, lock = 0;
    EXPECT_EQ(q7ResourceTest(b, &count, &lock), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(lock, 0);

    EXPECT_EQ(q7ResourceLock(a), 0);
    EXPECT_EQ(q7ResourceLock(a), -174);  // held already, by this client too
    EXPECT_EQ(q7ResourceLock(b), -174);
    EXPECT_EQ(q7ResourceUnlock(b), -174);
    q7ResourceTest(a, nullptr, &lock);
    EXPECT_EQ(lock, -2);
    q7ResourceTest(b, nullptr, &lock);
    EXPECT_EQ(lock, 2);
    const int32_t v = 4711;
    EXPECT_EQ(q7ResourceWrite(b, 'l', &v), -174);
    EXPECT_EQ(q7ResourceWrite(a, 'l', &v), 0);
    int32_t seen = 0;
    EXPECT_EQ(q7ResourceRead(b, 'l', &seen), 0);
    EXPECT_EQ(seen, 4711);

    // The holder goes away: its lock is released, its opens stay counted.
    drop_connection("127.0.0.1");
    EXPECT_EQ(q7ResourceTest(b, &count, &lock), 0);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(q7ResourceLock(b), 0);

    // The client's entry: after one close of two it is still open.
    const int c = q7ResourceOpen("localhost", "counter");
    EXPECT_EQ(c, b);
    EXPECT_EQ(q7ResourceClose(b), 0);
    EXPECT_EQ(q7ResourceTest(b, &count, nullptr), 0);
    EXPECT_EQ(q7ResourceClose(b), 0);
    EXPECT_EQ(q7ResourceTest(b, nullptr, nullptr), -173);
    EXPECT_EQ(q7ResourceClose(b), -173);
    EXPECT_EQ(q7ResourceTest(0x12340000, nullptr, nullptr), -173);
}

TEST_F(ServerResourcesTest, TypedAccessToTheValue) {
    const int h = q7ResourceOpen("127.0.0.1", "typed");
    ASSERT_GE(h, 0);
    uint8_t all[32];
    for (int i = 0; i < 32; ++i) all[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(q7ResourceWrite(h, 'm', all), 0);
    struct Case {
        int access;
        size_t offset, size;
    } cases[] = {
        {'l' | (3 << 8), 12, 4}, {'d' | (3 << 8), 24, 8}, {'d' | (5 << 8), 8, 8},
        {'I' | ('2' << 8), 4, 2}, {'c' | (33 << 8), 1, 1}, {'s', 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access);
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(q7ResourceRead(h, c.access, out), 0);
        EXPECT_EQ(std::memcmp(out, all + c.offset, c.size), 0);
        if (c.size < 32) {
            EXPECT_EQ(out[c.size], 0xEE);
        }
    }
    // A string of four characters writes five bytes, its NUL included.
    ASSERT_EQ(q7ResourceWrite(h, 's' | (1 << 8), "abcd"), 0);  // index 1 of 5-byte elements
    uint8_t out[32];
    q7ResourceRead(h, 'm', out);
    EXPECT_EQ(std::memcmp(out + 5, "abcd", 5), 0);
    EXPECT_EQ(out[10], 10);
    EXPECT_EQ(q7ResourceRead(h, 'x', out), -175);
    EXPECT_EQ(q7ResourceWrite(h, 'q', all), -175);
}

TEST_F(ServerResourcesTest, LongNamesKeepTheirRestInTheValue) {
    const std::string base = "abcdefghijklmno";  // 15 characters
    const int x = q7ResourceOpen("127.0.0.1", (base + "VWXYZ").c_str());
    const int y = q7ResourceOpen("127.0.0.1", (base + "KLMNO").c_str());
    ASSERT_GE(x, 0);
    ASSERT_GE(y, 0);
    EXPECT_NE(x, y);
    uint8_t ones[32];
    std::memset(ones, 0xAA, sizeof ones);
    ASSERT_EQ(q7ResourceWrite(x, 'm', ones), 0);
    uint8_t out[32];
    ASSERT_EQ(q7ResourceRead(x, 'm', out), 0);
    EXPECT_EQ(out[26], 0xAA);  // 27 writable bytes
    EXPECT_EQ(std::memcmp(out + 27, "VWXYZ", 5), 0);
    // A permanent opening of the same name is the same resource.
    const std::string permanent = "\x17" + base + "VWXYZ";
    EXPECT_EQ(q7ResourceOpen("127.0.0.1", permanent.c_str()), x);
    int count = 0;
    q7ResourceTest(x, &count, nullptr);
    EXPECT_EQ(count, 99);
    q7ResourceClose(x);
    q7ResourceTest(x, &count, nullptr);
    EXPECT_EQ(count, 99);

    // Raw writes: the offset and the count are bounded by the value.
    const int conn = q7netConnect("127.0.0.1");
    const int id = 1;  // y's entry on the server
    auto write = [&](int word) {
        return raw(conn, wire::kRsWr, 50, [&](ByteWriter& w, uint8_t*) {
            w.u16(2, 0);
            w.u16(4, static_cast<uint16_t>(word));
            w.i16(6, id);
            for (size_t i = 18; i < 50; ++i) w.u8(i, 0x55);
        });
    };
    EXPECT_EQ(write((200 << 8) | 0).result, 0);  // a count above 127 is a count
    EXPECT_EQ(write((8 << 8) | 26).result, 0);   // cut at the writable end
    q7ResourceRead(y, 'm', out);
    EXPECT_EQ(out[26], 0x55);
    EXPECT_EQ(std::memcmp(out + 27, "KLMNO", 5), 0);
    q7netDisConnect(conn);
}

TEST_F(ServerResourcesTest, TableLimitsAndTheListing) {
    std::vector<int> handles;
    for (int i = 0; i < 1024; ++i) {
        const int h = q7ResourceOpen("127.0.0.1", ("r" + std::to_string(i)).c_str());
        ASSERT_GE(h, 0) << i;
        handles.push_back(h);
    }
    EXPECT_EQ(q7ResourceOpen("127.0.0.1", "one-more"), -172);
    // The names come in three parts (511, 511 and 2 names).
    std::vector<uint8_t> names(16384);
    EXPECT_EQ(q7netAdmServerInfo("127.0.0.1", 5, names.data()), 1024);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&names[16 * 1023])), "r1023");
    uint8_t status[64] = {};
    q7netAdmServerInfo("127.0.0.1", 2, status);
    EXPECT_EQ(ByteReader(status, sizeof status).i16(14), 1024);
    EXPECT_EQ(q7ResourceClose(-17), 0);
    q7netAdmServerInfo("127.0.0.1", 2, status);
    EXPECT_EQ(ByteReader(status, sizeof status).i16(14), 0);
}

TEST_F(ServerResourcesTest, AdministratorCommand) {
    const int h = q7ResourceOpen("127.0.0.1", "shared");
    ASSERT_GE(h, 0);
    const int other = q7netConnect("localhost");
    EXPECT_EQ(q7ResourceAdmin(other, "shared", 'f', 0), -301);
    const int admin = login();
    ASSERT_GE(admin, 0);
    int count = 0, lock = 0;
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'f', 0), 0);
    q7ResourceTest(h, &count, nullptr);
    EXPECT_EQ(count, 1);  // permanent now, its count unchanged
    EXPECT_EQ(q7ResourceOpen("127.0.0.1", "shared"), h);
    q7ResourceTest(h, &count, nullptr);
    EXPECT_EQ(count, 99);
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'r', 3), 0);
    q7ResourceTest(h, &count, nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'l', 0), 0);
    EXPECT_EQ(q7ResourceLock(h), -174);
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'u', 0), 0);
    q7ResourceTest(h, nullptr, &lock);
    EXPECT_EQ(lock, 0);
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'z', 0), -2);
    EXPECT_EQ(q7ResourceAdmin(admin, "nothing", 'd', 0), -1);
    EXPECT_EQ(q7ResourceAdmin(admin, "share", 'd', 0), -1);
    EXPECT_EQ(q7ResourceAdmin(admin, "shared", 'd', 0), 0);
    EXPECT_EQ(q7ResourceTest(h, nullptr, nullptr), -173);
    q7netDisConnect(other);
}

}  // namespace
