// q7way: answers where things are in a database.
//
//   q7way dk DodFile DodNum ...          description vertex number -> name
//   q7way kd DodFile VertNm ...          name -> vertex numbers (and parents)
//   q7way t [-b] TreFile Key ...         tree path -> block addresses
//   q7way a [-b] TreFile DodFile Key ... access path -> block addresses
//
// Exit code: 1 for the usage text, otherwise the last engine result (a
// negative one as 256 + code, never 0).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "attach.h"
#include "common/tool_options.h"
#include "q7zepa32.h"
#include "way_address.h"
#include "way_commands.h"
#include "way_key.h"

namespace {

using namespace zepa::way;

void print_usage() {
    std::printf(
        "\n=(R55)=  q7way  version 1.0\n\nUsage:\n"
        "   q7way dk DodFile  DodNum [DodNum ...]              dod# -> dod name\n"
        "   q7way kd DodFile  VertNm [VertNm ...]              dod name -> dod#\n"
        "   q7way t [-b] TreFile  Key1 [Key2 ...]              tre path -> addr\n"
        "   q7way a [-b] TreFile DodFile  Key1 [Key2 ...]  --  acs path -> addr\n");
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The bad command line (no engine result is this low).
constexpr int USAGE = -100000;

// USAGE, else the command's result.
int run(const std::vector<std::string>& args) {
    if (args.empty()) return USAGE;
    const std::string cmd = lower(args[0]);
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd == "dk" || cmd == "kd") {
        if (rest.size() < 2) return USAGE;
        return way_dod(cmd == "dk", rest[0], std::vector<std::string>(rest.begin() + 1, rest.end()));
    }
    if (cmd != "t" && cmd != "a") return USAGE;
    bool dump = false;
    if (!rest.empty() && lower(rest[0]) == "-b") {
        dump = true;
        rest.erase(rest.begin());
    }
    const size_t files = cmd == "t" ? 1 : 2;
    if (rest.size() < files + 1) return USAGE;
    const std::vector<std::string> keys(rest.begin() + static_cast<long>(files), rest.end());
    if (cmd == "t") return way_tree(rest[0], keys, dump);
#if WAY_ACS
    return way_acs(rest[0], rest[1], keys, dump);
#else
    return USAGE;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    zepa::dll_attach();
    const int rc = run(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    zepa::dll_detach();
    if (rc == USAGE) {
        print_usage();
        return 1;
    }
    return zepa::tools::tool_exit_status(rc);
}
