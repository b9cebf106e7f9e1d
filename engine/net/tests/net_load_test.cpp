// Load: 50 client processes, each making 2,000 Info and 2,000 Chck requests
// against one server on loopback. Every request must be answered, and the
// server's memory must stay flat once it has served a first round.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "attach.h"
#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "wire_codec.h"

namespace {

using zepa::testing::ScratchDir;
using zepa::testing::ServerProcess;

constexpr int kClients = 50;
// Flat means within 4 MiB. AddressSanitizer's allocator and shadow memory
// grow by several MiB of their own under load, so its build allows more.
#ifdef __SANITIZE_ADDRESS__
constexpr long kFlatKib = 16384;
#else
constexpr long kFlatKib = 4096;
#endif

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

// Sessions that the client ended itself (the readiness probe of the fixture
// ends with abort-sess instead).
size_t count_disconnects(const std::string& log) {
    size_t n = 0;
    for (size_t p = log.find(" disconnect "); p != std::string::npos; p = log.find(" disconnect ", p + 1)) ++n;
    return n;
}

// The child's work: 0 when every request got its answer.
int client_run(int requests) {
    const int h = q7netConnect("127.0.0.1");
    if (h < 0) return 10;
    for (int i = 0; i < requests; ++i) {
        uint8_t status[64];
        if (q7netAdmServerInfo("127.0.0.1", 2, status) != 0) return 11;
        if ((status[0] | (status[1] << 8)) != 0x0548) return 12;
        uint8_t msg[16];
        const size_t len = zepa::wire::encode_chck(msg, sizeof msg);
        zepa::ApiLock lock;
        if (zepa::net_send(h, msg, len) != 0) return 13;
        const int n = zepa::net_recv(h, msg, sizeof msg);
        if (n < 0 || zepa::wire::decode_chck_reply(msg, static_cast<size_t>(n)) != 0) return 14;
    }
    q7netDisConnect(-17);
    return 0;
}

// Runs `clients` processes of `requests` each; the number that failed.
int run_round(int port, int clients, int requests) {
    std::vector<pid_t> kids;
    for (int i = 0; i < clients; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            q7daPrm(DAPRM_SET_NETBIOS, 0);
            q7daPrm(DAPRM_SET_LOCAL, 0);
            q7daPrm(DAPRM_SET_TCP_PORT, port);
            _exit(client_run(requests));
        }
        kids.push_back(pid);
    }
    int failed = 0;
    for (pid_t pid : kids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

TEST(NetLoad, FiftyClientsEveryRequestAnsweredMemoryFlat) {
    ScratchDir dir;
    ASSERT_TRUE(dir.enter("netload"));
    ServerProcess server(dir.dir());
    // Under AddressSanitizer freed memory waits in a quarantine, which would
    // read as growth: keep it small for the server (no effect otherwise).
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string saved = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    const bool started = server.start();
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
    ASSERT_TRUE(started) << server.log();
    const auto t0 = std::chrono::steady_clock::now();

    EXPECT_EQ(run_round(server.port(), kClients, 50), 0);  // warm-up: every slot and buffer used once
    const long before = rss_kib(server.pid());
    EXPECT_EQ(run_round(server.port(), kClients, 2000), 0);
    const long after = rss_kib(server.pid());
    EXPECT_GT(before, 0);
    std::printf("server memory: %ld KiB after the warm-up, %ld KiB after the load\n", before, after);
    EXPECT_LT(after - before, kFlatKib) << "server memory grew from " << before << " KiB to " << after << " KiB";

    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 240);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(count_disconnects(server.log()), 2u * kClients);
    dir.leave();
}

}  // namespace
