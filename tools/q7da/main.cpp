// q7da, the DA and journal file utility: reads and writes DA files and undo
// journals at block level with its own code, and links only the code-page
// translation of the engine.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "q7da/commands.h"
#include "q7da/da_header.h"
#include "q7da/options.h"
#include "q7da/report.h"

namespace zepa::q7da {

namespace {

int run(const Options& opt, Workspace& ws) {
    switch (opt.command) {
    case Command::Comp: return cmd_comp(opt, ws);
    case Command::Dump: return cmd_dump(opt, ws);
    case Command::Fix: return cmd_fix(opt, ws);
    case Command::Pack: return cmd_pack(opt, ws);
    case Command::SJon: return cmd_sjon(opt, ws);
    case Command::Undo: return cmd_undo(opt, ws);
    case Command::Win: return cmd_recode(opt, ws, 1);
    case Command::Dos: return cmd_recode(opt, ws, 0);
    case Command::Version:
        std::printf("\n=(R55)=  q7DA+  Version 2.12  %s\n", ROOT_WORD);
        return EXIT_OK;
    default: return EXIT_BAD_COMMAND_LINE;
    }
}

}  // namespace

int main_entry(int argc, char** argv) {
    Options opt;
    switch (parse_command_line(argc, argv, opt)) {
    case ParseResult::Usage: print_usage(); return EXIT_OK;
    case ParseResult::Quit: return EXIT_OK;
    case ParseResult::Bad:
        fail(EXIT_BAD_COMMAND_LINE, "Bad command line", "");
        print_usage();
        return EXIT_BAD_COMMAND_LINE;
    case ParseResult::Run: break;
    }
    set_verbosity(opt.verbosity);
    Workspace ws;
    try {
        ws.block.assign(BLOCK_MAX, 0);
        ws.work.assign(WORK_AREA_SIZE, 0);
    } catch (const std::bad_alloc&) {
        return fail(EXIT_NO_MEMORY, "Not enough memory", "");
    }
    try {
        return run(opt, ws);
    } catch (const std::bad_alloc&) {
        return fail(EXIT_NO_MEMORY, "Not enough memory", "");
    }
}

}  // namespace zepa::q7da

int main(int argc, char** argv) {
    const int rc = zepa::q7da::main_entry(argc, argv);
    std::fflush(stdout);
    return rc;
}
