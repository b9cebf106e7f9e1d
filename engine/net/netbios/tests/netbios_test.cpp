// The NetBIOS emulation's commands: names, sessions between two names of
// this process, time-outs, status, cancel, and a name held by another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "netbios.h"

namespace {

using namespace zepa::nb;

// The process id keeps apart test runs on one machine, where another process's name would give
// NRC_INUSE. Its remainder has at most five digits, so "NBNAME" becomes at most 11 characters and
// is not cut at 15.
std::string unique(const char* base) { return std::string(base) + std::to_string(::getpid() % 100000); }

// Sets only the local name; callname stays zero and must be filled by commands that address
// another name. The remaining fields keep their defaults, so the block is for adapter 0 with no
// post routine.
NCB named(uint8_t command, const std::string& name) {
    NCB n;
    n.command = command;
    nb_name16(name.c_str(), n.name);
    return n;
}

TEST(NetbiosNames, PaddingOfTheSixteenByteForm) {
    uint8_t out[16];
    nb_name16("ABC", out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), std::string("ABC            ") + '\0');
    nb_name16("EXACTLY15CHARSX", out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), std::string("EXACTLY15CHARSX") + '\0');
    nb_name16("SIXTEEN_CHARS_XY", out);
    EXPECT_EQ(out[15], 0);  // cut to 15
    nb_name16("SIXTEEN_CHARS_XY", out, true);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), "SIXTEEN_CHARS_XY");
}

TEST(NetbiosNames, AddDuplicateInUseAndDelete) {
    const std::string name = unique("NBNAME");
    NCB add = named(NCBADDNAME, name);
    EXPECT_EQ(Netbios(&add), NRC_GOODRET);
    // A second add in the same process fails, yet still reports the number of the name already
    // held.
    NCB again = named(NCBADDNAME, name);
    EXPECT_EQ(Netbios(&again), NRC_DUPNAME);
    EXPECT_EQ(again.num, add.num);

    // Another process cannot take the name while we hold it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        NCB other = named(NCBADDNAME, name);
        // The return code travels as the exit status, which holds 8 bits; NRC_INUSE (0x16) fits.
        // _exit skips the exit handlers and stream buffers that the child copied from the test
        // runner.
        _exit(Netbios(&other));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), NRC_INUSE);

    uint8_t buf[kNbStatusSize];
    NCB stat = named(NCBASTAT, "*");
    // The status command takes its target from callname, not from the name that named() filled.
    stat.callname[0] = '*';
    stat.buffer = buf;
    stat.length = sizeof buf;
    EXPECT_EQ(Netbios(&stat), NRC_GOODRET);
    // The shift binds tighter than the OR, so bytes 01 00 read as 1. At least one name counts here
    // because the deletion comes later.
    EXPECT_GE(buf[10] | buf[11] << 8, 1);
    EXPECT_GT(buf[6] | buf[7] << 8, 1);

    NCB del = named(NCBDELNAME, name);
    EXPECT_EQ(Netbios(&del), NRC_GOODRET);
    // The first delete gave the name up, so the same block now finds nothing to delete.
    EXPECT_EQ(Netbios(&del), NRC_NOWILD);
    NCB bad = named(NCBADDNAME, "*");
    EXPECT_EQ(Netbios(&bad), NRC_NAMERR);
    NCB lana1 = named(NCBADDNAME, name);
    lana1.lana_num = 1;
    EXPECT_EQ(Netbios(&lana1), NRC_BRIDGE);
    uint8_t lanas[256] = {};
    NCB e;
    e.command = NCBENUM;
    e.buffer = lanas;
    e.length = sizeof lanas;
    EXPECT_EQ(Netbios(&e), NRC_GOODRET);
    // The first byte is the number of adapters and the adapter numbers follow, here the single
    // number 0.
    EXPECT_EQ(lanas[0], 1);
    EXPECT_EQ(lanas[1], 0);
}

// Atomic because the post routine runs on the command's own thread while the test polls; set back
// to 0 before each asynchronous command.
std::atomic<int> g_posted{0};
void on_post(NCB*) { g_posted.fetch_add(1); }

TEST(NetbiosSessions, CallListenSendReceiveTimeOutsAndHangUp) {
    const std::string server = unique("NBSRV"), client = unique("NBCLI");
    NCB s_add = named(NCBADDNAME, server);
    ASSERT_EQ(Netbios(&s_add), NRC_GOODRET);
    NCB c_add = named(NCBADDNAME, client);
    ASSERT_EQ(Netbios(&c_add), NRC_GOODRET);

    // Asynchronous because this same thread must go on to issue the call that completes it. The
    // block must outlive the command, which writes its results into it.
    NCB listen = named(NCBLISTEN | NCB_ASYNCH, server);
    listen.callname[0] = '*';
    listen.post = on_post;
    g_posted = 0;
    EXPECT_EQ(Netbios(&listen), NRC_PENDING);

    NCB call = named(NCBCALL, client);
    nb_name16(server.c_str(), call.callname);
    call.rto = call.sto = 1;
    ASSERT_EQ(Netbios(&call), NRC_GOODRET);
    // Waits up to 300 x 10 ms = 3 s. The retcode, lsn and callname of the listen are read only
    // after the post, when they are final.
    for (int i = 0; i < 300 && g_posted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(g_posted.load(), 1);
    EXPECT_EQ(listen.retcode, NRC_GOODRET);
    uint8_t expect_name[16];
    nb_name16(client.c_str(), expect_name);
    // The completed listen has replaced its "*" with the caller's name.
    EXPECT_EQ(std::memcmp(listen.callname, expect_name, 16), 0);

    // Two messages back to back arrive as two.
    uint8_t m1[3] = {1, 2, 3}, m2[5] = {9, 8, 7, 6, 5};
    for (uint8_t* m : {m1, m2}) {
        NCB snd;
        snd.command = NCBSEND;
        // Both ends live in this process under session numbers of their own: call.lsn sends,
        // listen.lsn receives.
        snd.lsn = call.lsn;
        snd.buffer = m;
        snd.length = m == m1 ? 3 : 5;
        EXPECT_EQ(Netbios(&snd), NRC_GOODRET);
    }
    uint8_t in[16];
    NCB rcv;
    rcv.command = NCBRECV;
    rcv.lsn = listen.lsn;
    rcv.rto = 1;
    for (uint16_t want : {3, 5}) {
        rcv.buffer = in;
        // The length is the buffer size going in and the message size coming out, so it is set
        // again before each receive; a leftover 3 would be too short for the 5-byte message.
        rcv.length = sizeof in;
        EXPECT_EQ(Netbios(&rcv), NRC_GOODRET);
        EXPECT_EQ(rcv.length, want);
    }
    // Nothing more: the receive ends after its 500 ms, the session stays.
    rcv.length = sizeof in;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Netbios(&rcv), NRC_CMDTMO);
    // The 450 ms leave some slack below the 500 ms of rto = 1; there is no upper bound, since a
    // busy machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));

    // The caller's address through the status of its name.
    uint8_t st[kNbStatusSize];
    NCB astat;
    astat.command = NCBASTAT;
    std::memcpy(astat.callname, expect_name, 16);
    astat.buffer = st;
    astat.length = sizeof st;
    EXPECT_EQ(Netbios(&astat), NRC_GOODRET);
    EXPECT_EQ(st[0], 0x02);

    NCB hang;
    hang.command = NCBHANGUP;
    hang.lsn = call.lsn;
    EXPECT_EQ(Netbios(&hang), NRC_GOODRET);
    // The first hang-up released this session number, so it is no longer valid.
    EXPECT_EQ(Netbios(&hang), NRC_SNUMOUT);
    rcv.length = sizeof in;
    // The other end keeps its number after the peer has gone, until it hangs up itself below.
    EXPECT_EQ(Netbios(&rcv), NRC_SCLOSED);  // the peer hung up
    hang.lsn = listen.lsn;
    EXPECT_EQ(Netbios(&hang), NRC_GOODRET);

    NCB nobody = named(NCBCALL, client);
    nb_name16(unique("NBNONE").c_str(), nobody.callname);
    EXPECT_EQ(Netbios(&nobody), NRC_NOCALL);

    // A pending listen ends when cancelled.
    NCB pending = named(NCBLISTEN | NCB_ASYNCH, server);
    pending.post = on_post;
    g_posted = 0;
    EXPECT_EQ(Netbios(&pending), NRC_PENDING);
    NCB cancel;
    cancel.command = NCBCANCEL;
    // The pending command is identified by the address of its block, so this must be the very
    // block that was issued, not a copy.
    cancel.buffer = reinterpret_cast<uint8_t*>(&pending);
    EXPECT_EQ(Netbios(&cancel), NRC_GOODRET);
    // The cancelled command still completes through its post routine, and the test waits for that
    // before it reads retcode.
    for (int i = 0; i < 300 && g_posted.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_posted.load(), 1);
    EXPECT_EQ(pending.retcode, NRC_CMDCAN);

    // The add blocks still carry their names, so changing the command is enough to delete them.
    for (NCB* n : {&s_add, &c_add}) {
        n->command = NCBDELNAME;
        EXPECT_EQ(Netbios(n), NRC_GOODRET);
    }
}

}  // namespace
