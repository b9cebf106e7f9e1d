// Replica: copies a database (a Dod file and a Tree file) vertex by vertex
// through access paths into another Tree file, or rebuilds it in place.
//
//   Replica [-u] [-r] [-p] [-i] [-s<n>] SrcDod SrcTre [[DstDod] DstTre]
//
// Exit code 0 after " OK", 1 for a bad command line or No to the space
// question, otherwise the engine's code made positive (255 when above).
#include <cstdio>
#include <string>
#include <vector>

#include "attach.h"
#include "common/tool_options.h"
#include "q7zepa32.h"
#include "replica_copy.h"
#include "replica_options.h"
#include "replica_space.h"

namespace {

using namespace zepa::replica;

constexpr int kBlockBuffers = 256;

void print_usage() {
    std::printf(
        "\nUsage:\n   Replica [-r] [-p] [-i] SrcDod SrcTre [[DstDod] DstTre]\n\nOptions:\n"
        "   -u  -- Update dstTRE (default Substitute)\n   -r  -- Risk mode for dstTRE\n"
        "   -p  -- Pack mode for dstTRE\n   -i  -- Ignore errors\n   -sn -- Show progress\n");
}

int finish(int rc) {
    if (rc == 0) {
        std::printf(" OK\n");
        return 0;
    }
    const int code = rc < 0 ? -rc : rc;
    std::printf(" Errcode = %d\n", code);
    return zepa::tools::tool_exit_status(code);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_usage();
        return 0;
    }
    REPLICA_OPTIONS opt;
    switch (parse_command_line(args, opt)) {
    case Parse::Usage: print_usage(); return finish(0);
    case Parse::Version:
        std::printf("\n=(R55)=  Replica  Version 2.10+  %s\n", q7ROOTWORD());
        return finish(0);
    case Parse::Bad:
        std::printf("\nReplica ERROR: Bad command line\n");
        print_usage();
        return finish(1);
    case Parse::Run: break;
    }
    zepa::dll_attach();
    q7daPrm(DAPRM_SET_CACHE, kBlockBuffers);
    const int rc = replica_copy(opt, replica_free_kb);
    std::fflush(stdout);
    zepa::dll_detach();
    return finish(rc);
}
