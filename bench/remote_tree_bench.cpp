// A Tree file on a local server, over TCP and over the local transport,
// beside the same work on a local file, in one run and through the exported
// Tree and transaction functions only: the load (inserting the records in
// one transaction), random reads (first after a reopen, then the same keys
// again from the client's cache) and single-change commits (one transaction
// per changed record). Prints the times, the ratio remote/local and the
// round trips (requests the client sent) and block transfers per operation;
// asserts nothing.
//
// What bounds the ratio: the round trips. A remote read of a block the
// client does not hold is one RdBl; a read of a block it holds is none; a
// commit is at least a tBeg and a tEnd, with a WrBl per changed block.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "net_conn.h"
#include "q7zepa32.h"
#include "scratch_dir.h"
#include "server_fixture.h"
#include "tree_records.h"
#include "wire_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using zepa::testing::put_record;
using zepa::testing::read_record;
constexpr int kRecords = 5000;
constexpr int kReads = 2000;
constexpr int kCommits = 200;
constexpr int kRounds = 3;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Step {
    double ms = 0;
    uint64_t requests = 0;
    uint64_t blocks = 0;  // RdBl and WrBl among the requests
};

uint64_t block_requests() {
    return zepa::net_requests_sent(zepa::wire::kRdBl) + zepa::net_requests_sent(zepa::wire::kWrBl);
}

struct Figures {
    Step load, cold_reads, warm_reads, commits;
    std::string commit_requests;  // the kinds of request a commit sends
    std::string failure;          // empty when every step ran
};

// Requests sent so far by request code.
std::vector<uint64_t> requests_by_code() {
    std::vector<uint64_t> n;
    for (int code = zepa::wire::kFirstCode; code <= zepa::wire::kLastCode; ++code)
        n.push_back(zepa::net_requests_sent(code));
    return n;
}

// "tBeg 1.00, WrBl 1.00, ..." for the requests sent since `before`, per op.
std::string requests_per_op(const std::vector<uint64_t>& before, int ops) {
    const std::vector<uint64_t> after = requests_by_code();
    std::string text;
    char item[64];
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        std::snprintf(item, sizeof item, "%s%s %.2f", text.empty() ? "" : ", ",
                      zepa::wire::req_name(zepa::wire::kFirstCode + static_cast<int>(i)),
                      static_cast<double>(after[i] - before[i]) / ops);
        text += item;
    }
    return text;
}

// Times `work` and counts the requests it sent.
template <typename F>
Step measure(F&& work) {
    Step s;
    const uint64_t before = zepa::net_requests_sent();
    const uint64_t blocks_before = block_requests();
    const auto t = Clock::now();
    work();
    s.ms = ms_since(t);
    s.requests = zepa::net_requests_sent() - before;
    s.blocks = block_requests() - blocks_before;
    return s;
}

std::string data_of(int32_t key, int round) {
    return "record " + std::to_string(key) + " round " + std::to_string(round) + " ........................";
}

int begin(char mode, TREECB* t) { return q7TransBegin(mode, 10, static_cast<void*>(t), static_cast<void*>(nullptr)); }

Figures run(const std::string& name) {
    Figures fig;
    auto fail = [&fig](const std::string& what, int rc) {
        if (fig.failure.empty()) fig.failure = what + " " + std::to_string(rc);
    };
    int err = 0;
    TREECB* t = TreeOpen(&err, name.c_str(), 's');
    if (t == nullptr) {
        fail("create:", err);
        return fig;
    }
    std::vector<int32_t> keys(kRecords);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    fig.load = measure([&] {
        int rc = begin('w', t);
        if (rc != 0) return fail("load: begin", rc);
        for (int32_t k : keys)
            if ((rc = put_record(t, k, data_of(k, 0))) != 0) return fail("load: put", rc);
        if ((rc = q7TransEnd(t)) != 0) fail("load: end", rc);
    });
    // A reopen leaves the client's cache without the file's blocks.
    if ((err = TreeClose(t)) != 0) fail("close:", err);
    t = TreeOpen(&err, name.c_str(), 'o');
    if (t == nullptr) {
        fail("reopen:", err);
        return fig;
    }
    std::vector<int32_t> probes(kReads);
    for (int32_t& k : probes) k = static_cast<int32_t>(rng() % kRecords);
    auto read_probes = [&] {
        for (int32_t k : probes) {
            const int rc = read_record(t, k, nullptr);
            if (rc != 1) return fail("read:", rc);
        }
    };
    int rc = begin('r', t);
    if (rc != 0) fail("reads: begin", rc);
    fig.cold_reads = measure(read_probes);
    fig.warm_reads = measure(read_probes);
    if (rc == 0 && (rc = q7TransEnd(t)) != 0) fail("reads: end", rc);
    const std::vector<uint64_t> before_commits = requests_by_code();
    fig.commits = measure([&] {
        for (int i = 0; i < kCommits; ++i) {
            const int32_t k = static_cast<int32_t>(rng() % kRecords);
            if ((rc = begin('w', t)) != 0) return fail("commit: begin", rc);
            if ((rc = put_record(t, k, data_of(k, i + 1))) != 0) return fail("commit: put", rc);
            if ((rc = q7TransEnd(t)) != 0) return fail("commit: end", rc);
        }
    });
    fig.commit_requests = requests_per_op(before_commits, kCommits);
    if ((rc = TreeClose(t)) != 0) fail("close:", rc);
    return fig;
}

// The best time of each step over `rounds` runs (the machine may be busy);
// the request counts are the same in every run.
Figures best_of(int rounds, const std::string& name) {
    Figures best = run(name);
    for (int i = 1; i < rounds && best.failure.empty(); ++i) {
        const Figures f = run(name);
        if (!f.failure.empty()) return f;
        for (auto step : {&Figures::load, &Figures::cold_reads, &Figures::warm_reads, &Figures::commits})
            (best.*step).ms = std::min((best.*step).ms, (f.*step).ms);
    }
    return best;
}

void print_row(const char* what, int count, const Step& local, const Figures& remote, const Step& r) {
    std::printf("  %-34s %10.2f", what, local.ms);
    if (!remote.failure.empty()) {
        std::printf("  (not run)\n");
        return;
    }
    std::printf(" %10.2f %8.1f %11.3f %11.3f\n", r.ms, local.ms > 0 ? r.ms / local.ms : 0.0,
                static_cast<double>(r.requests) / count, static_cast<double>(r.blocks) / count);
}

void print_table(const char* transport, const Figures& local, const Figures& remote) {
    std::printf("\nover %s\n", transport);
    std::printf("  %-34s %10s %10s %8s %11s %11s\n", "", "local ms", "remote ms", "ratio", "trips / op",
                "blocks / op");
    print_row("load (one transaction)", kRecords, local.load, remote, remote.load);
    print_row("random reads after a reopen", kReads, local.cold_reads, remote, remote.cold_reads);
    print_row("the same reads again (cached)", kReads, local.warm_reads, remote, remote.warm_reads);
    print_row("single-change commits", kCommits, local.commits, remote, remote.commits);
    if (!remote.failure.empty()) std::printf("  remote run stopped: %s\n", remote.failure.c_str());
    else std::printf("  a commit sends: %s\n", remote.commit_requests.c_str());
}

}  // namespace

int main() {
    zepa::testing::ScratchDir dir;
    if (!dir.enter("remote_tree_bench")) return 1;
    ::mkdir("srv", 0700);
    zepa::testing::ServerProcess server(dir.dir() + "/srv", "PIPE=1\n");
    if (!server.start()) {
        std::printf("the server did not start\n");
        return 0;
    }
    q7daPrm(DAPRM_SET_NETBIOS, 0);
    q7daPrm(DAPRM_SET_TCP_PORT, server.port());
    char client[] = "RTREEBENCH";
    const int linked = q7NetLink(1, client);
    if (linked != 0) {
        std::printf("q7NetLink: %d\n", linked);
        return 0;
    }
    const Figures local = best_of(kRounds, "local.tre");
    q7daPrm(DAPRM_SET_LOCAL, 0);
    const Figures tcp = best_of(kRounds, "127.0.0.1:tcp.tre");
    q7daPrm(DAPRM_SET_LOCAL, 1);
    const Figures pipe = best_of(kRounds, server.name() + ":pipe.tre");
    q7NetOff(0);
    server.stop();
    dir.leave();
    std::printf("A Tree file on a server beside a local file: %d records of integer key and text data,\n"
                "%d random reads, %d commits of one change each; the best of %d runs\n",
                kRecords, kReads, kCommits, kRounds);
    if (!local.failure.empty()) std::printf("local run stopped: %s\n", local.failure.c_str());
    print_table("TCP (loopback)", local, tcp);
    print_table("the local transport", local, pipe);
    std::printf("\n(a trip is one request and its reply; blocks are the RdBl and WrBl among them;\n"
                " a read of a block the client holds costs none)\n");
    return 0;
}
