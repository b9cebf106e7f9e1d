// zpChk: checks the structure of Tree files and Dod files and reports each
// finding as a numbered message with the path to its place.
//
//   zpChk [options] [[-t] Tree | -d Dod | -b Tree Dod] ...
//
// Exit code: 0 nothing found, 1 no file named, 2 a finding that sets the
// error mark (or a file that cannot be opened, or the error limit reached),
// 3 Esc.
#include <cstdio>
#include <string>
#include <vector>

#include "chk_console.h"
#include "chk_dod.h"
#include "chk_options.h"
#include "chk_report.h"
#include "chk_tree.h"
#include "console_ui.h"
#include "print_channels.h"
#include "q7zepa32.h"
#include "attach.h"
#include "msg_library.h"
#include "os_layer.h"
#include "text_window.h"

namespace {

using namespace zepa;
using namespace zepa::chk;

// A few buffers are enough for a walk that reads each block once: the
// checker's memory stays the same whatever the size of the file.
constexpr int kCacheBuffers = 256;

void print_usage() {
    char version[64];
    std::snprintf(version, sizeof version, "%d.%02d", 5, 72);
    prn_printf(SCR,
               "\nzpChk+  %s\n\nUsage:  zpChk  [Options]  [{[-t] Tree | -d Dod | -b Tree Dod}]\n\n"
               "Options: [-l{e|r}] [-e<ErrLim>] [-s<BSz>] [-p<FOut>] [-a] [-u]\n",
               version);
}

void print_usage_messages() {
    for (int n = 160; n <= 165; ++n) print_message(n);
}

int check_all(const CHK_COMMAND& cmd) {
    if (cmd.options.version) {
        print_usage();
        return EXIT_CLEAN;
    }
    prn_printf(SCR, "\n");
    if (msg_open(156, 239, MSG_FILE) == nullptr) {
        prn_printf(SCR, "  NO MEMORY\n");
        return EXIT_FOUND;
    }
    print_message(159);
    prn_printf(SCR, "\n");
    if (cmd.jobs.empty() || cmd.missing_name) {
        print_usage_messages();
        return EXIT_NO_FILE;
    }
    int exit_code = EXIT_CLEAN;
    Reporter reporter;
    for (size_t i = 0; i < cmd.jobs.size(); ++i) {
        const CHK_JOB& job = cmd.jobs[i];
        if (i > 0) prn_printf(SCR, "\n");
        bool found = false;
        reporter.reset(cmd.options.error_limit);
        found = job.kind == FileKind::Dod ? chk_dod_file(job, reporter) : chk_tree_file(job, cmd.options, reporter);
        if (found) exit_code = EXIT_FOUND;
    }
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    dll_attach();
    const CHK_COMMAND cmd = chk_parse(std::vector<std::string>(argv + 1, argv + argc));
    os_search_mode(1);
    q7daPrm(DAPRM_SET_CACHE, kCacheBuffers);
    if (cmd.options.language) q7daPrm(DAPRM_MSG_CODEPAGE, cmd.options.language);
    if (cmd.options.block_size) q7daPrm(DAPRM_SET_BLOCK, cmd.options.block_size);
    con_install_ui();

    const bool window = cmd.options.output == OutputMode::Window;
    if (window) {
        tv_set_mode(-17, 1);
        tv_init();
        const TVMODE* m = tv_mode_info(-1);
        const int rows = m ? m->rows : 25, cols = m ? m->columns : 80;
        TVPOS position = tvpos(1, 0), size = tvpos(rows - 3, cols);
        if (UCB* w = prn_open_window(SCR, &position, &size, 0x1F)) w->kind |= UCB_OPTION;
    } else if (cmd.options.output == OutputMode::File) {
        prn_open_file(SCR, cmd.options.output_file.c_str());
    }
    if (cmd.options.output != OutputMode::Plain) {
        prn_open_alias("TRACE", SCR, nullptr);
        prn_open_alias("DEBUG", SCR, nullptr);
    }
    chk_console_setup(window && !con_plain(), cmd.options.progress);

    int exit_code;
    try {
        exit_code = check_all(cmd);
    } catch (const ChkStop& stop) {
        exit_code = stop.exit_code;
    }
    prn_close("TRACE");
    prn_close("DEBUG");
    prn_close(SCR);
    if (window) tv_close();
    dll_detach();
    return exit_code;
}
