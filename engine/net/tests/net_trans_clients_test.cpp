// Several clients on the same server files: two contending for a write
// transaction on one file, and a bounded load of clients whose commits on
// shared files must add up to a serial replay of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "server_trans_fixture.h"

namespace zepa::testing {
namespace {

class ClientsTest : public ::testing::Test, public ServerTransFixture {
protected:
    void SetUp() override { ASSERT_TRUE(set_up("txclients")) << (server_ ? server_->log() : ""); }
    void TearDown() override { tear_down(); }
};

// A one-byte signal between two processes.
struct Signal {
    int fds[2] = {-1, -1};
    Signal() { EXPECT_EQ(::pipe(fds), 0); }
    ~Signal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(char c) { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
    char wait() {
        char c = 0;
        return ::read(fds[0], &c, 1) == 1 ? c : 0;
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(ClientsTest, TwoWritersOnOneFile) {
    make(Place::Server, "w.tre", 1);
    q7netDisConnect(-17);
    Signal to_child, to_parent;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The second writer: refused after its one-second wait, then granted
        // once the first commits, seeing the first one's commit.
        TREECB* t = open(Place::Server, "w.tre");
        if (t == nullptr) _exit(9);
        to_parent.send('O');
        if (to_child.wait() != 'L') _exit(10);
        const auto start = std::chrono::steady_clock::now();
        if (q7TransBegin('w', 1, t, nullptr) != -142) _exit(11);
        if (seconds_since(start) < 0.9) _exit(12);
        to_parent.send('T');
        if (q7TransBegin('w', 10, t, nullptr) != 0) _exit(13);
        if (seed_of_block2(t) != 2) _exit(14);
        if (change(t, 3) != 0 || q7TransEnd(t) != 0) _exit(15);
        _exit(0);
    }
    ASSERT_EQ(to_parent.wait(), 'O');  // the child's open is over before this one's write lock
    TREECB* t = open(Place::Server, "w.tre");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(seed_of_block2(t), 1);  // cached here before the other client's change
    ASSERT_EQ(q7TransBegin('w', 0, t, nullptr), 0);
    ASSERT_EQ(change(t, 2), 0);
    to_child.send('L');
    EXPECT_EQ(to_parent.wait(), 'T');
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the child waits again
    ASSERT_EQ(q7TransEnd(t), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The other client's commit replaces the block this one still caches.
    EXPECT_EQ(seed_of_block2(t), 3);
}

// Block 2's counter (bytes 4..7 of its user area), read or written inside
// the transaction.
int read_counter(TREECB* t, int32_t* value) {
    int e = 0;
    int32_t b = 2;
    const uint8_t* u = dio_get_block(&e, tree_file(t), &b);
    if (u == nullptr) return e;
    std::memcpy(value, u + 4, sizeof *value);
    return dio_unpin(&e, tree_file(t), &b);
}

int write_counter(TREECB* t, int32_t value) {
    int e = 0;
    int32_t b = 2;
    uint8_t* u = dio_get_block(&e, tree_file(t), &b);
    if (u == nullptr) return e;
    if (dio_get_block_upd(&e, tree_file(t), &b) != 0) return e;
    std::memcpy(u + 4, &value, sizeof value);
    return dio_unpin(&e, tree_file(t), &b);
}

TEST_F(ClientsTest, LoadOfClientsEqualsASerialReplay) {
    constexpr int kClients = 8;
    constexpr int kTransactions = 12;
    make(Place::Server, "c1.tre", 1);
    make(Place::Server, "c2.tre", 1);
    q7netDisConnect(-17);
    std::vector<pid_t> children;
    for (int c = 0; c < kClients; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each transaction adds one to the counter of both files; every
            // tenth one breaks instead. The exit code counts the commits.
            TREECB* t1 = open(Place::Server, "c1.tre");
            TREECB* t2 = open(Place::Server, "c2.tre");
            if (t1 == nullptr || t2 == nullptr) _exit(200);
            int commits = 0;
            for (int i = 0; i < kTransactions; ++i) {
                if (q7TransBegin('w', 0, t1, t2, nullptr) != 0) _exit(201);
                int32_t v1 = 0, v2 = 0;
                if (read_counter(t1, &v1) != 0 || read_counter(t2, &v2) != 0) _exit(202);
                if (v1 != v2) {
                    std::fprintf(stderr, "client %d, transaction %d: counters %d and %d\n", c, i, v1, v2);
                    _exit(203);
                }
                if (write_counter(t1, v1 + 1) != 0 || write_counter(t2, v2 + 1) != 0) _exit(204);
                if ((c + i) % 10 == 9) {
                    if (q7TransBreak(t1) != 0) _exit(205);
                } else {
                    if (q7TransEnd(t1) != 0) _exit(206);
                    ++commits;
                }
            }
            _exit(commits);
        }
        children.push_back(pid);
    }
    int committed = 0;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= kTransactions) << status << " "
                                                                               << WEXITSTATUS(status);
        committed += WEXITSTATUS(status);
    }
    TREECB* t1 = open(Place::Server, "c1.tre");
    TREECB* t2 = open(Place::Server, "c2.tre");
    ASSERT_TRUE(t1 != nullptr && t2 != nullptr);
    ASSERT_EQ(q7TransBegin('r', 0, t1, t2, nullptr), 0);
    int32_t v1 = -1, v2 = -1;
    ASSERT_EQ(read_counter(t1, &v1), 0);
    ASSERT_EQ(read_counter(t2, &v2), 0);
    ASSERT_EQ(q7TransEnd(t1), 0);
    // The starting counter is what the pattern put there, the same in both.
    int32_t start = 0;
    uint8_t pattern[kUsed + 9];
    put_pattern(pattern, 2, 1);
    std::memcpy(&start, pattern + 4, sizeof start);
    EXPECT_EQ(v1 - start, committed);
    EXPECT_EQ(v2 - start, committed);
    EXPECT_GT(committed, kClients * kTransactions * 8 / 10);
}

}  // namespace
}  // namespace zepa::testing
