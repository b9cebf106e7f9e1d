// q7servnt: the database server. The main thread is the server thread; it
// reads the command line and the configuration, opens the log, starts the
// transports (and with them the I/O thread), runs the loop and releases
// everything in reverse order.
//
// Exit codes: 0 after a stop (the administrator's, the stop time, SIGTERM,
// SIGINT or SIGHUP), 0 after the usage text asked for with /? or /H, 2 for a
// usage error (no server starts), 1 when the server cannot start.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "srv_clients.h"
#include "srv_config.h"
#include "srv_dafile.h"
#include "srv_log.h"
#include "srv_net.h"
#include "srv_trans_files.h"
#include "srv_trans_requests.h"
#include "srv_path.h"
#include "srv_screen.h"
#include "srv_screen_tty.h"
#include "srv_userlist.h"

namespace zepa::srv {

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

void raise_file_limit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    rlim_t want = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
    if (rl.rlim_cur < want) {
        rl.rlim_cur = want;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// The stop signals are taken by the I/O thread's signal descriptor: block
// them here, before any thread starts, so every thread inherits the mask.
void block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int srv_thread_main(int argc, char** argv) {
    const ParseResult parsed = srv_cmdline_parse(argc, argv);
    if (parsed != ParseResult::Ok) {
        std::fputs(kUsageText, stdout);
        return parsed == ParseResult::Help ? kExitStopped : kExitUsage;
    }
    SRV_CONFIG& c = cfg();
    if (srv_log_open(c.log_file) != 0) {
        srv_log_write('e', "Can't open log file: " + c.log_file);
    } else {
        srv_log_write('m', "\r\nStart Server");
        srv_config_read(c.cfg_file);
    }
    srv_password_default();
    if (!srv_root_set(c.root)) {
        srv_log_write('e', "Bad data root: " + c.root);
        srv_log_close();
        return kExitCannotStart;
    }
    raise_file_limit();
    srv_log_write(0, "Initialization ... ");
    size_t buffer_size = static_cast<size_t>(c.da_block_size) + 20;
    if (buffer_size < 8192) buffer_size = 8192;
    block_stop_signals();
    const int slots = srv_net_open(c.server_name, c.max_clients, buffer_size);
    if (slots < 0) {
        srv_net_close();
        srv_log_close();
        return kExitCannotStart;
    }
    c.max_clients = slots;
    if (!c.user_list.empty() && srv_userlist_load(c.user_list) != 0) {
        srv_net_close();
        srv_log_close();
        return kExitCannotStart;
    }
    const int da = srv_dacache_init();
    if (da < 0 || srv_trans_tables_init() != 0) {
        srv_net_close();
        srv_log_close();
        return kExitCannotStart;
    }
    srv_trans_set_files(&srv_trans_da_files());
    srv_log_write(0, "OK\n");
    // The screen runs in memory always (eScr copies it); a terminal shows it.
    srv_tty_start();
    if (OpenScr(c.server_name, srv_time_text(), c.mono != 0) < 0) {
        srv_log_write('e', "OpenScr() failed");
    } else {
        srv_log_write('f', "netbios=" + std::to_string(c.netbios) + " pipe=" + std::to_string(c.pipe) +
                               " tcp=" + std::to_string(c.tcp_port));
        srv_tty_paint(true);
        srv_loop();
        srv_screen_close();
    }
    srv_tty_stop();
    srv_trans_tables_free();
    srv_net_close();
    srv_dacache_free();
    srv_log_write('m', "Stop Server");
    srv_log_close();
    return kExitStopped;
}

}  // namespace

}  // namespace zepa::srv

int main(int argc, char** argv) { return zepa::srv::srv_thread_main(argc, argv); }
