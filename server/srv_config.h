// The server's settings (SRV_CONFIG), its command line and its
// configuration file.
//
// Command line: options begin with '-' or '/' (an argument that begins with
// '/' is an option only when it holds no further '/' and names no existing
// file, so an absolute path is a path): /L=logdir /U=UserList /T=[-]hh[.mm]
// /M={0|1} /E /N=Name /P=Psw, /? /H for the usage text; the first other
// argument is the configuration file. A /P value is wiped from the
// process's arguments once copied, so `ps` does not show it.
//
// Configuration file (default "zpnet.cfg"; ".cfg" is appended to a name
// whose last component has no '.'): at most 1024 bytes, one setting per line,
// the key at the line's start in any case and matched over its own length:
// NAME, PASSWORD, DABLKSIZE, TRANSACTIONIDLE, TRANSACTIONWAIT, BROADCASTING,
// MAXCLIENTS, DISK, NETBIOS, TCP, PIPE, and ROOT (the data root that client
// paths are confined to, default the starting directory) and ALLOWSETTIME
// (1 lets the administrator set the clock, default off). Seconds become 55
// ms ticks as (s * 91 + 2) / 5.
//
// The administrator password: /P, else the environment's Q7SERV_PASSWORD,
// else the key PASSWORD; without any of them it is built from the server
// name and a two-character suffix (Q7SERV_PSW_SUFFIX, default "#7"). It is
// never logged or shown.
#pragma once

#include <cstdint>
#include <string>

namespace zepa::srv {

struct SRV_CONFIG {
    std::string server_name = "ZEPA_SERVER";
    char password[32] = {};  // zero-filled, not terminated when all 32 are used
    bool password_set = false;
    bool password_fixed = false;  // from /P or the environment: NAME does not replace it
    int da_block_size = 2048;
    int trans_idle = 546;   // ticks
    int trans_wait = 1092;  // ticks
    int broadcasting = 0;   // ticks, 0 off
    int max_clients = 240;
    int new_connections = 1;
    int admin_slot = -1;
    int netbios = 0;
    int tcp_port = 17770;
    int pipe = 0;
    bool allow_set_time = false;
    std::string root;  // empty: the starting directory
    std::string cfg_file = "zpnet.cfg";
    std::string log_file = "q7servnt.log";
    std::string ack_file = "ZP$$$$$$.$AK";
    std::string log_dir;
    std::string user_list;
    bool stop_set = false;
    int stop_minutes = 0;  // with the sign of /T: negative = clock time
    int mono = 0;
    bool shutdown_guard = true;
};

SRV_CONFIG& cfg();

// The usage text, exactly as the server prints it.
extern const char kUsageText[];

enum class ParseResult { Ok, Usage, Help };
// Reads argv into cfg() (argv's /P value is wiped).
ParseResult srv_cmdline_parse(int argc, char** argv);
// 0, -2 (file shorter than 6 bytes) or -3 (no NAME); a missing file keeps
// the defaults and gives 0. Messages go to the log.
int srv_config_read(const std::string& name);
// The configuration file name with ".cfg" appended where the rule asks.
std::string srv_config_file_name(const std::string& name);
// Builds the default password when none is set.
void srv_password_default();
// Seconds of the configuration file as ticks.
constexpr int srv_seconds_to_ticks(int s) { return (s * 91 + 2) / 5; }

}  // namespace zepa::srv
