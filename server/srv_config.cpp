// The server's command line and configuration file (see srv_config.h).
#include "srv_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os_layer.h"
#include "srv_log.h"

namespace zepa::srv {

// Fills the one settings object that cfg() returns, starting from the defaults its type carries.
// srv_cmdline_parse takes the environment's password and then the arguments, which may name the
// file that srv_config_read parses line by line into the same object. A password from either of
// those sets password_fixed, which keeps the file from replacing it. srv_password_default belongs
// last, since it builds a password only while password_set is still false.
const char kUsageText[] =
    "\nUsage: Q7SERV [Options]\n\n   Options: /L=logdir\n            /U=UserList\n"
    "            /T=[-]hh[.mm]\n            /M={0 | 1}\n            /E\n"
    "            CfgFile[.cfg]  or  [/N=Name] [/P=Psw]\n";

SRV_CONFIG& cfg() {
    static SRV_CONFIG c;
    return c;
}

namespace {

// Clears the whole field first, since a shorter password would otherwise keep the tail of a longer
// one. max_len must not exceed the field's 32 bytes.
void set_password(const std::string& value, size_t max_len) {
    std::memset(cfg().password, 0, sizeof cfg().password);
    const size_t n = value.size() < max_len ? value.size() : max_len;
    std::memcpy(cfg().password, value.data(), n);
    cfg().password_set = true;
}

std::string suffix() {
    const char* s = std::getenv("Q7SERV_PSW_SUFFIX");
    return s != nullptr ? std::string(s).substr(0, 2) : std::string("#7");
}

bool is_option(const char* arg) {
    if (arg[0] == '-') return true;
    if (arg[0] != '/') return false;
    if (std::strchr(arg + 1, '/') != nullptr) return false;
    // The answer depends on the disk: "/E" is taken as a path when something of that name exists
    // in the root directory.
    struct stat st {};
    return ::stat(arg, &st) != 0;
}

// "[-]hh[.mm]" as minutes with the sign kept.
bool parse_stop_time(const char* v, int* minutes) {
    bool clock = false;
    if (*v == '-') {
        clock = true;
        ++v;
    }
    // The part after the dot is whole minutes, not a fraction: "1.5" gives 65, "-7.30" gives -450,
    // and ".45" has no hours and gives 45.
    int hh = 0, mm = 0;
    const char* dot = std::strchr(v, '.');
    if (dot == v) {
        mm = std::atoi(v + 1);
    } else {
        hh = std::atoi(v);
        if (dot != nullptr) mm = std::atoi(dot + 1);
    }
    if (hh < 0 || mm < 0) return false;
    const int total = hh * 60 + mm;
    *minutes = clock ? -total : total;
    return true;
}

}  // namespace

ParseResult srv_cmdline_parse(int argc, char** argv) {
    SRV_CONFIG& c = cfg();
    bool have_l = false, have_u = false, have_p = false, have_cfg = false;
    if (const char* env = std::getenv("Q7SERV_PASSWORD"); env != nullptr && *env) {
        set_password(env, 32);
        c.password_fixed = true;
    }
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if (arg[0] == '?') return ParseResult::Help;
        if (!is_option(arg)) {
            if (have_cfg) return ParseResult::Usage;
            have_cfg = true;
            c.cfg_file = std::string(arg).substr(0, 255);
            continue;
        }
        const int letter = std::toupper(static_cast<unsigned char>(arg[1]));
        if (letter == '?' || letter == 'H') return ParseResult::Help;
        if (letter == 'E') {
            c.shutdown_guard = false;
            continue;
        }
        // /E and the help letters are handled above because they need no '='. Testing arg[1] first
        // keeps arg[2] inside the string when the argument is a lone "-".
        if (arg[1] == 0 || arg[2] != '=') return ParseResult::Usage;
        char* value = arg + 3;
        switch (letter) {
            case 'L':
                // A second /L would put its directory in front of file names that already hold the
                // first one.
                if (have_l) return ParseResult::Usage;
                have_l = true;
                c.log_dir = value;
                c.log_file = c.log_dir + "/" + c.log_file;
                c.ack_file = c.log_dir + "/" + c.ack_file;
                break;
            case 'U':
                if (have_u) return ParseResult::Usage;
                have_u = true;
                c.user_list = value;
                break;
            case 'T':
                if (!parse_stop_time(value, &c.stop_minutes)) return ParseResult::Usage;
                c.stop_set = true;
                break;
            case 'M':
                c.mono = std::atoi(value) != 0;
                break;
            case 'N':
                c.server_name = std::string(value).substr(0, 255);
                break;
            case 'P':
                if (have_p) return ParseResult::Usage;
                have_p = true;
                set_password(value, 31);
                c.password_fixed = true;
                // The password leaves the process's visible arguments.
                explicit_bzero(value, std::strlen(value));
                break;
            default:
                return ParseResult::Usage;
        }
    }
    return ParseResult::Ok;
}

std::string srv_config_file_name(const std::string& name) {
    size_t start = 0;
    while (start < name.size() && (name[start] == '.' || name[start] == '\\' || name[start] == '/')) ++start;
    const size_t slash = name.find_last_of("/\\");
    // Leading dots and slashes do not count as an extension, nor do dots in directory names: for
    // "../conf.d/net" last is 10, no dot follows, and the result is "../conf.d/net.cfg".
    const size_t last = slash == std::string::npos || slash < start ? start : slash + 1;
    if (name.find('.', last) == std::string::npos) return name + ".cfg";
    return name;
}

namespace {

// key must be in upper case. A line shorter than the key fails at its own newline or zero, which
// matches no key character, so the comparison does not run past it.
bool key_at(const char* line, const char* key) {
    for (size_t i = 0; key[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != key[i]) return false;
    return true;
}

const char* skip_separators(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '=') ++p;
    return p;
}

// Ends at the first space or control character, so a value holds no blanks and the '\r' of a CRLF
// line is left out. The unsigned cast keeps bytes above 127.
std::string text_value(const char* p, size_t max) {
    size_t n = 0;
    while (n < max && static_cast<unsigned char>(p[n]) > ' ') ++n;
    return std::string(p, n);
}

// A number outside lo..hi leaves the earlier ticks in place. 30 seconds become (30 * 91 + 2) / 5 =
// 546 ticks, the default of trans_idle.
void apply_seconds(const char* p, int lo, int hi, int* ticks) {
    const int s = std::atoi(p);
    if (s >= lo && s <= hi) *ticks = srv_seconds_to_ticks(s);
}

// One setting line; the keys in their table order.
void apply_line(const char* line, bool* have_name) {
    SRV_CONFIG& c = cfg();
    if (key_at(line, "NAME")) {
        c.server_name = text_value(skip_separators(line + 4), 255);
        *have_name = true;
        // 29 characters of the name and at most two of the suffix make 31. password_fixed stays
        // false, so a PASSWORD line further down still replaces this one.
        if (!c.password_fixed) set_password(c.server_name.substr(0, 29) + suffix(), 31);
    } else if (key_at(line, "PASSWORD")) {
        if (!c.password_fixed) set_password(text_value(skip_separators(line + 8), 32), 32);
    } else if (key_at(line, "DABLKSIZE")) {
        const int v = std::atoi(skip_separators(line + 9));
        if (v == 1024 || v == 2048 || v == 4096 || v == 8192) c.da_block_size = v;
    } else if (key_at(line, "TRANSACTIONIDLE")) {
        apply_seconds(skip_separators(line + 15), 5, 300, &c.trans_idle);
    } else if (key_at(line, "TRANSACTIONWAIT")) {
        apply_seconds(skip_separators(line + 15), 5, 300, &c.trans_wait);
    } else if (key_at(line, "BROADCASTING")) {
        apply_seconds(skip_separators(line + 12), 0, 60, &c.broadcasting);
    } else if (key_at(line, "MAXCLIENTS")) {
        const int v = std::atoi(skip_separators(line + 10));
        // Too small a number is raised to 10, but too large a one is ignored: 5 gives 10, while
        // 300 leaves the value as it was.
        if (v < 10) {
            c.max_clients = 10;
        } else if (v <= 240) {
            c.max_clients = v;
        }
    } else if (key_at(line, "DISK")) {
        // DISKx:=path: read and without effect.
    } else if (key_at(line, "NETBIOS")) {
        c.netbios = std::atoi(skip_separators(line + 7)) != 0;
    } else if (key_at(line, "TCP")) {
        const int v = std::atoi(skip_separators(line + 3));
        if (v >= 0 && v <= 65535) c.tcp_port = v == 1 ? 17770 : v;
    } else if (key_at(line, "PIPE")) {
        c.pipe = std::atoi(skip_separators(line + 4)) != 0;
    } else if (key_at(line, "ROOT")) {
        c.root = text_value(skip_separators(line + 4), 255);
    } else if (key_at(line, "ALLOWSETTIME")) {
        c.allow_set_time = std::atoi(skip_separators(line + 12)) == 1;
    }
}

}  // namespace

int srv_config_read(const std::string& given) {
    const std::string name = srv_config_file_name(given);
    const int h = os_open(name.c_str(), OS_READ);
    if (h < 0) return 0;
    // The extra byte stays zero and ends the text even when all 1024 bytes are read.
    char buf[1024 + 1] = {};
    const int n = os_read(h, buf, 1024);
    os_close(h);
    if (n < 6) {
        srv_log_write('e', "Error by reading file: " + name);
        return -2;
    }
    // From here on the file must give the name: one from /N or the default is dropped, and without
    // a NAME line the call returns -3 with the name empty.
    cfg().server_name.clear();
    bool have_name = false;
    const char* p = buf;
    while (*p != 0) {
        if (*p == 0x1A) break;
        apply_line(p, &have_name);
        while (*p != 0 && *p != '\n') ++p;
        if (*p == '\n') ++p;
    }
    if (!have_name) {
        srv_log_write('e', "Skipped 'NAME' field in config file: " + name);
        return -3;
    }
    return 0;
}

void srv_password_default() {
    SRV_CONFIG& c = cfg();
    if (c.password_set) return;
    size_t n = 0;
    while (n < c.server_name.size() && n < 16 && static_cast<unsigned char>(c.server_name[n]) > ' ') ++n;
    // At most 16 characters of the name and two of the suffix make 18, so a long name gives a
    // shorter password here than in a NAME line.
    set_password(c.server_name.substr(0, n) + suffix(), 18);
}

}  // namespace zepa::srv
