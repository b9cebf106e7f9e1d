// zpCopy: copies one file; either name may be on a server
// ("SERV[/PSW]:path").
//
//   zpCopy [-v] [-t[=][N][/PSW]] [-pipe|-netbios|-tcp[=port]] from to
//
// The progress ("Copying a -> b", a '.' per chunk, " OK") goes to the
// console (standard error); errors go to standard output. Exit code 0, 1
// for the usage text, otherwise the error code made positive (255 when it
// does not fit), after "Errcode = %d" with the full code. Passwords are
// never printed: they show as "/***".
#include <cstdio>
#include <string>
#include <vector>

#include "common/tool_options.h"
#include "fcopy_block.h"
#include "fcopy_copy.h"
#include "fcopy_net.h"
#include "fcopy_options.h"
#include "fcopy_plain.h"
#include "fcopy_same.h"
#include "q7zepa32.h"

namespace {

using namespace zepa::fcopy;

void print_usage() {
    std::printf(
        "\nUsage:\n  ZPCOPY [Options] [SERV[/PSW]:]file_from [SERV[/PSW]:]file_to\n\nOptions:\n  -v\n"
        "  -t[TOut][/PSW]]\n  -pipe\n  -netbios\n  -tcp[=port]\n");
}

// -t copies a source on a server block by block inside a read
// transaction; a local source is copied as it is.
std::unique_ptr<CopySource> open_source(const FCOPY_OPTIONS& opt, int* err) {
    if (!opt.source.remote()) return open_local_source(opt.source.path, err);
    if (opt.consistent) return open_block_source(opt.source, opt.da_password, opt.wait, err);
    return open_plain_source(plain_name(opt.source), err);
}

int copy_files(const FCOPY_OPTIONS& opt) {
    NetSession session;
    int rc = net_setup(opt, session);
    if (rc < 0) return rc;
    int err = 0;
    std::unique_ptr<CopySource> src = open_source(opt, &err);
    if (!src) {
        std::printf("\nCan't open source file: %s\n", opt.source.shown().c_str());
        return err;
    }
    // Creating the target truncates it: the source itself is never a target.
    if (target_is_source(opt, session)) {
        std::printf("\nCan't create target file: %s\n", opt.target.shown().c_str());
        return -103;
    }
    std::unique_ptr<CopyTarget> dst = opt.target.remote() ? create_plain_target(plain_name(opt.target), &err)
                                                          : create_local_target(opt.target.path, &err);
    if (!dst) {
        std::printf("\nCan't create target file: %s\n", opt.target.shown().c_str());
        return err;
    }
    std::fprintf(stderr, "\nCopying %s -> %s\n", opt.source.shown().c_str(), opt.target.shown().c_str());
    rc = copy_all(*src, *dst, stderr);
    if (rc == FCOPY_USER_BREAK) std::printf("\nUser break\n");
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    FCOPY_OPTIONS opt;
    const Parse p = parse_command_line(args, opt);
    if (p == Parse::Version) {
        std::printf("\n=(R55)=  zpCopy  Version 2.10+  [%s]\n", q7ROOTWORD());
        print_usage();
        return 0;
    }
    if (p == Parse::Usage) {
        print_usage();
        return 1;
    }
    catch_breaks();
    const int rc = copy_files(opt);
    std::fflush(stderr);
    if (rc == 0) return 0;
    std::printf("Errcode = %d\n", rc);
    if (opt.verbose) std::printf("CommandLine: %s\n", shown_command_line(args).c_str());
    return zepa::tools::tool_exit_status(-rc);
}
