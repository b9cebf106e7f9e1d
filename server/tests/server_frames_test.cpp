// The server's framing and dispatch seen from a raw socket: fragmented,
// pipelined, oversized and malformed messages, with a second client served
// throughout.
#include <gtest/gtest.h>

#include <string>

#include "scratch_dir.h"
#include "server_fixture.h"

namespace {

using zepa::testing::RawClient;
using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

// A two-byte request that the server answers with the same two bytes, which makes it a cheap proof
// that a connection still works.
const std::string kChck("\x17\x41", 2);

// Builds the eight-byte message without its frame prefix. Length, sub-type and parameter are
// stored low byte first: a param of 0x0548 puts 0x48 at offset 6 and 0x05 at 7. Only the low byte
// of sub is written, so sub must fit in one byte.
std::string info_request(int sub, int param) {
    std::string m(8, '\0');
    m[0] = 0x17;
    m[1] = 0x43;
    m[2] = 8;
    m[4] = static_cast<char>(sub);
    m[6] = static_cast<char>(param);
    m[7] = static_cast<char>(param >> 8);
    return m;
}

int i16_at(const std::string& m, size_t at) { return zepa::testing::reply_i16(m, at); }

// Runs a fresh server for each test, with one well-behaved connection held open beside the clients
// that misbehave. Tests call expect_bystander_served() after the disturbance to show that it
// stayed confined to its own connection.
class ServerFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvframes"));
        server_ = std::make_unique<ServerProcess>(dir_.dir());
        ASSERT_TRUE(server_->start()) << server_->log();
        bystander_ = std::make_unique<RawClient>(server_->port());
        // The greeting has to be consumed here; otherwise the next receive would return it in
        // place of the answer to a request.
        ASSERT_EQ(bystander_->recv_message(), std::string("\x17\x42\x05\x40\x01", 5));
    }
    void TearDown() override {
        // The bystander hangs up before the server is stopped. server_ is still null when SetUp
        // failed at the scratch directory.
        bystander_.reset();
        if (server_) {
            EXPECT_EQ(server_->stop(), 0);
        }
        dir_.leave();
    }
    // A new client past its greeting.
    std::unique_ptr<RawClient> client() {
        auto c = std::make_unique<RawClient>(server_->port());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(c->recv_message().size(), 5u);
        return c;
    }
    // The second client is still answered.
    void expect_bystander_served() {
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_TRUE(bystander_->send_message(kChck));
        EXPECT_EQ(bystander_->recv_message(), kChck);
    }
    ScratchDir dir_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<RawClient> bystander_;
};

TEST_F(ServerFramesTest, PrefixAndMessageOneByteAtATime) {
    auto c = client();
    // The prefix is high byte first and counts its own two bytes: 2 + 8 = 0x000A. The explicit
    // length keeps the leading zero byte, which would otherwise end the literal.
    const std::string frame = std::string("\x00\x0A", 2) + info_request(2, 0);
    for (char ch : frame) {
        ASSERT_TRUE(c->send_bytes(std::string(1, ch)));
        // The pause gives the bytes a chance to arrive singly; without it TCP could merge them
        // into one read.
        usleep(2000);
    }
    const std::string reply = c->recv_message();
    ASSERT_EQ(reply.size(), 38u);
    EXPECT_EQ(i16_at(reply, 8), 0x0548);
    expect_bystander_served();
}

TEST_F(ServerFramesTest, TwoFramesBackToBackAreBothAnswered) {
    auto c = client();
    std::string two = std::string("\x00\x04", 2) + kChck + std::string("\x00\x0A", 2) + info_request(0, 0);
    // One send carries both frames, so the server must keep what follows the first frame and
    // answer the two in order.
    ASSERT_TRUE(c->send_bytes(two));
    EXPECT_EQ(c->recv_message(), kChck);
    const std::string info = c->recv_message();
    EXPECT_EQ(info.size(), 12u);
    EXPECT_EQ(i16_at(info, 6), 0);
}

TEST_F(ServerFramesTest, BadPrefixEndsOnlyThatConnection) {
    // Since the prefix counts itself, 0 and 1 are too small to be lengths; 0xFFFF tries the other
    // end of the range.
    for (const std::string& prefix : {std::string("\x00\x00", 2), std::string("\xFF\xFF", 2), std::string("\x00\x01", 2)}) {
        auto c = client();
        ASSERT_TRUE(c->send_bytes(prefix + "garbage"));
        bool closed = false;
        c->recv_message(2000, &closed);
        EXPECT_TRUE(closed);
        expect_bystander_served();
    }
    // Checked once after the loop, so a single entry from the three connections satisfies it.
    EXPECT_NE(server_->log().find(" abort-sess "), std::string::npos);
}

TEST_F(ServerFramesTest, RepliesToShortUnknownAndMalformedMessages) {
    struct Case {
        std::string request;
        std::string reply;  // "" = no reply at all
    } cases[] = {
        {std::string("\x17\x44", 2), std::string("\xFF\x44", 2)},           // a code without a request
        {std::string("\x17\x60\x14\x00", 4), ""},                           // a block write without its fields
        {std::string("\x17\x43\x08\x00", 4), ""},                           // Info without its fields: sub-type 0
        {std::string("\x17\x4F", 2), ""},                                   // PLGI of two bytes: -183
    };
    // Each case gets its own connection, so one malformed message cannot affect the next.
    for (const Case& k : cases) {
        auto c = client();
        ASSERT_TRUE(c->send_message(k.request));
        const std::string reply = c->recv_message();
        if (!k.reply.empty()) {
            EXPECT_EQ(reply, k.reply);
        } else {
            // An empty expected string selects this looser check: a reply must come, with at least
            // six bytes and the 17 42 head, but its result code is not compared.
            EXPECT_GE(reply.size(), 6u);
            EXPECT_EQ(reply.substr(0, 2), std::string("\x17\x42", 2));
        }
    }
    // A PLGI that ends before its password reads zeros there: a wrong password.
    auto c = client();
    ASSERT_TRUE(c->send_message(std::string("\x17\x4F\x14\x01\x00\x1C", 6)));
    EXPECT_EQ(i16_at(c->recv_message(), 4), -303);
    expect_bystander_served();
}

TEST_F(ServerFramesTest, NoReplyForBadMarkerOrAckCode) {
    // The first message is a well-formed Info request except for its marker, 0x18 instead of 0x17,
    // so the marker alone accounts for the silence.
    for (const std::string& m : {std::string("\x18\x43\x08\x00\x02\x00\x00\x00", 8), std::string("\x17\x42", 2),
                                std::string("\x17\x75", 2)}) {
        auto c = client();
        ASSERT_TRUE(c->send_message(m));
        bool closed = false, timed_out = false;
        EXPECT_EQ(c->recv_message(500, &closed, &timed_out), "");
        // An empty result could also mean a hang-up; the two flags together show that the server
        // stayed silent and kept the connection.
        EXPECT_TRUE(timed_out);
        EXPECT_FALSE(closed);
        expect_bystander_served();
    }
}

TEST_F(ServerFramesTest, StaleBytesOfAnEarlierRequestAreNotRead) {
    auto c = client();
    // A full login, then a logout: the password sat in the slot's buffer.
    std::string plgi(276, '\0');
    plgi[0] = 0x17;
    plgi[1] = 0x4F;
    // 276 is 0x0114, sent as 14 01.
    plgi[2] = static_cast<char>(276 & 0xFF);
    plgi[3] = static_cast<char>(276 >> 8);
    plgi[4] = 0x00;
    plgi[5] = 0x1C;
    const std::string pw = server_->password();
    // The password field is 32 bytes at offset 20, padded with zeros before the XOR. An
    // eight-character password therefore leaves 0x5A in bytes 28 to 51.
    for (size_t i = 0; i < 32; ++i) plgi[20 + i] = static_cast<char>((i < pw.size() ? pw[i] : 0) ^ 0x5A);
    ASSERT_TRUE(c->send_message(plgi));
    EXPECT_EQ(i16_at(c->recv_message(), 4), 0);
    ASSERT_TRUE(c->send_message(std::string("\x17\x50\x10\x00\x00\x1C", 6) + std::string(10, '\0')));
    EXPECT_EQ(i16_at(c->recv_message(), 4), 0);
    // The same head without the password field.
    ASSERT_TRUE(c->send_message(plgi.substr(0, 8)));
    // The head still announces 276 bytes though 8 were sent. If the server read on into its
    // buffer, it would find the valid password from the first login and return 0.
    EXPECT_EQ(i16_at(c->recv_message(), 4), -303);
}

TEST_F(ServerFramesTest, ClientThatClosesIsLoggedAsAbortSess) {
    {
        auto c = client();
    }
    bool seen = false;
    // The log entry appears some time after the hang-up, so poll for about a second.
    for (int i = 0; i < 100 && !seen; ++i) {
        seen = server_->log().find(" abort-sess ") != std::string::npos;
        usleep(10000);
    }
    EXPECT_TRUE(seen);
}

}  // namespace

// However the end of the client's stream meets the request (with it, while
// it is served, after its reply), the session ends: every connection but the
// bystander's is ended. The client keeps its socket, so no reset helps.
TEST_F(ServerFramesTest, ClientThatClosesAroundARequestEndsItsSession) {
    const std::string frame = std::string("\x00\x0A", 2) + info_request(2, 0);
    auto count = [](const std::string& log, const char* word) {
        size_t n = 0;
        for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++n;
        return n;
    };
    for (int when = 0; when < 3; ++when) {
        auto c = client();
        {
            if (when == 0) {
                ASSERT_TRUE(c->send_bytes(frame));
            } else if (when == 1) {
                // Four bytes are the prefix, the marker and the code. The server holds an
                // incomplete request until the rest arrives, closely followed by the end of the
                // stream.
                ASSERT_TRUE(c->send_bytes(frame.substr(0, 4)));
                usleep(20000);
                ASSERT_TRUE(c->send_bytes(frame.substr(4)));
            } else {
                ASSERT_TRUE(c->send_bytes(frame));
                EXPECT_EQ(c->recv_message().size(), 38u);
            }
            // Closes only the sending side; c lives until the end of the iteration, so its socket
            // is still open during the polling below.
            c->shut_write();
        }
        bool ended = false;
        std::string log;
        for (int i = 0; i < 200 && !ended; ++i) {
            log = server_->log();
            // The log accumulates over the cases, so totals are compared: in the last case four
            // connects must be matched by three ended sessions, the bystander being the one left.
            ended = count(log, "    connect ") == count(log, " abort-sess ") + 1;
            if (!ended) usleep(10000);
        }
        EXPECT_TRUE(ended) << "case " << when << "\n" << log;
    }
    expect_bystander_served();
}
