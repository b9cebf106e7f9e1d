// q7msg, the message-library compiler: the command line (msgc_main).
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "console_texts.h"
#include "dos_time.h"

namespace q7msg {
namespace {

// '/' starts an option only when it names no existing file and holds no
// further '/': otherwise it is a path, as Linux paths begin with '/'.
bool is_option(const std::string& a) {
    if (a.empty()) return false;
    if (a[0] == '-') return true;
    if (a[0] != '/') return false;
    struct stat st {};
    return a.find('/', 1) == std::string::npos && stat(a.c_str(), &st) != 0;
}

bool parse_date(const std::string& s, std::uint32_t& out) {
    DateTime t;
    const int n = std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d", &t.day, &t.month, &t.year, &t.hour, &t.minute,
                              &t.second);
    if (n != 6) return false;
    out = msg_iden(t);
    return true;
}

// Reads the arguments into `o`; E_COMMAND_LINE for an unknown option or a
// bad -d, reported at once.
int read_arguments(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (positional >= 3) {
            o.more.push_back(a);
            continue;
        }
        if (is_option(a)) {
            const char letter = a.size() > 1 ? static_cast<char>(a[1] | 0x20) : 0;
            switch (letter) {
                case 'e': o.russian = 0; break;
                case 'r': o.russian = 1; break;
                case 'n': o.quiet = 1; break;
                // The ignore list is taken wherever it stands and used by g only.
                case 'i': o.ignore = a.substr(2); break;
                case 'd':
                    if (i + 1 >= argc || !parse_date(argv[i + 1], o.date)) return E_COMMAND_LINE;
                    o.has_date = true;
                    ++i;
                    break;
                default: return E_COMMAND_LINE;
            }
            set_language(o.russian);
            continue;
        }
        if (positional == 0) {
            o.command = a.empty() ? 0 : (a[0] >= 'A' && a[0] <= 'Z' ? a[0] + 32 : a[0]);
            o.comment_letter = a.size() > 1 ? static_cast<unsigned char>(a[1]) : 0;
            if (o.command == 0) o.command = -1;  // an empty command word is no command
        } else if (positional == 1) {
            o.file1 = a;
        } else {
            o.file2 = a;
        }
        ++positional;
    }
    return 0;
}

int run(const Options& o) {
    const bool f1 = !o.file1.empty(), f2 = !o.file2.empty();
    switch (o.command) {
        case 0:
            if (!o.quiet) out866("\n");
            msgc_print(T_USAGE);
            return 0;
        case 'c':
            if (!f1) break;
            return msgc_compile(o);
        case 'l':
            if (!f1 || f2) break;
            return msgc_list(o.file1);
        case 'a':
        case 'd': {
            if (!f1 || !f2) break;
            if (int e = msgc_lib_update(o.file1, o.file2, o.command)) return e;
            for (const auto& m : o.more)
                if (int e = msgc_lib_update(o.file1, m, o.command)) return e;
            return 0;
        }
        case 'g':
            if (!f1 || f2) break;
            return msgc_gen_mhh(o.file1, o.ignore, o.has_date, o.date);
        default: break;
    }
    return msgc_error(E_COMMAND_LINE);
}

int msgc_main(int argc, char** argv) {
    texts_init();
    Options o;
    int result = read_arguments(argc, argv, o);
    if (result) {
        msgc_error(result);
    } else {
        if (!o.quiet) msgc_print(T_BANNER);
        result = run(o);
    }
    if (result) out866("*** " + text(T_ERRORS) + " ***\n");
    std::fflush(stdout);
    return result < 0 ? -result : result;
}

}  // namespace
}  // namespace q7msg

int main(int argc, char** argv) { return q7msg::msgc_main(argc, argv); }
