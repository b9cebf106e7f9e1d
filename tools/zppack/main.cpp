// zpPack: packs Tree files. Each named tree is rebuilt in key order into a
// new file whose blocks are filled as the tree engine's append mode fills
// them, and the new file then takes the old one's place (or goes into the
// directory of -d/-o).
//
//   zpPack [-%] [-l{e|r}] [-s<BSz>] [-n] [-d<Dir>|-o<Dir>] FileTree [...]
//
// Exit code: 0 when every file was packed (or left as it was on request),
// else the first failure: the engine's code of a failed open, or the code
// of a failed copy minus 100, or -200 for Esc (negative codes appear as
// 256 minus their size).
#include <cstdio>
#include <string>
#include <vector>

#include "attach.h"
#include "console_ui.h"
#include "msg_library.h"
#include "os_layer.h"
#include "pack_file.h"
#include "pack_options.h"
#include "print_channels.h"
#include "q7zepa32.h"
#include "text_window.h"

namespace {

using namespace zepa;
using namespace zepa::pack;

constexpr int kCacheBuffers = 1024;

// Negative codes keep their low byte, which is never 0; positive codes above
// 255 saturate.
int exit_code_of(int code) {
    if (code > 255) return 255;
    if (code < 0) return (code & 0xFF) != 0 ? (code & 0xFF) : 255;
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    dll_attach();
    const PACK_OPTIONS o = pack_parse(std::vector<std::string>(argv + 1, argv + argc));
    if (o.language) q7daPrm(DAPRM_MSG_CODEPAGE, o.language);
    os_search_mode(1);
    q7daPrm(DAPRM_SET_CACHE, kCacheBuffers);
    con_install_ui();
    if (o.version) {
        std::printf("\nzpPack+  %d.%02d\n\nUsage: zpPack [-l{e|r}] [-s<BSz>] [-n] [-o<OutDir>] FileTree [...]\n", 5, 72);
        dll_detach();
        return 0;
    }
    tv_set_mode(-17, 1);
    tv_init();
    const TVMODE* m = tv_mode_info(-1);
    const int rows = m ? m->rows : 25, cols = m ? m->columns : 80;
    TVPOS position = tvpos(1, 0), size = tvpos(rows - 3, cols);
    prn_open_window("SCR", &position, &size, 0x1F);
    prn_open_alias("TRACE", "SCR", nullptr);
    prn_open_alias("DEBUG", "SCR", nullptr);
    prn_printf("SCR", "\n");
    q7prmsg("SCR", {"q7tr", 150});
    prn_printf("SCR", "\n");

    int first_failure = 0;
    if (o.files.empty()) {
        q7prmsg("SCR", {"q7tr", 149});
    }
    for (const std::string& file : o.files) {
        const PackResult r = pack_file(file, o);
        if (r.code != 0 && first_failure == 0) first_failure = r.code;
    }
    prn_close("TRACE");
    prn_close("DEBUG");
    prn_close("SCR");
    tv_close();
    dll_detach();
    return exit_code_of(first_failure);
}
