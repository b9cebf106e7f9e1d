// Rerun: replays operation traces against the engine (see rerun.h).
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "attach.h"
#include "con_io.h"
#include "rerun.h"

namespace zepa::rerun {
namespace {

constexpr const char* kUsage =
    "\nUsage: Rerun [cmdFile ...] [-tInpTrace[,OutTrace]] [Options]\n\nOptions: -r[-] -- skip read "
    "operations\n         -iNNN -- ignore error NNN (only one, default=-36)\n         -lE|R -- set language "
    "(English or Russian)\n         -nNetname         -- NetLink(Netname)\n         -sServer,nClients -- "
    "multitask mode\n\n";

// An argument is an option when it starts with '-', or with '/' when it holds
// no further '/' and names no existing file (on Linux '/' starts a path).
bool is_option(const char* arg, std::string& line) {
    if (arg[0] == '-') {
        line = arg;
        return true;
    }
    struct stat st;
    if (arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr && ::stat(arg, &st) != 0) {
        line = arg;
        line[0] = '-';
        return true;
    }
    return false;
}

int run_command_file(const char* path) {
    std::ifstream in(path);
    if (!in) {
        say("Bad command file: %s\n", path);
        return -33;
    }
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        place() = {number, path};
        const int rc = rerun_line(line + "\n", Origin::Command);
        if (rc < 0) return rc;
    }
    return 0;
}

int run_arguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string option;
        const int rc = is_option(argv[i], option) ? rerun_line(option, Origin::Command) : run_command_file(argv[i]);
        if (rc < 0) return rc;
    }
    std::string line;
    for (;;) {
        int rc = ring_next(line);
        if (rc == -60) return 0;  // every trace read to its end
        if (rc < 0) return rc;
        rc = rerun_line(line, Origin::Trace);
        if (rc < 0) return rc;
    }
}

// Duplicates first (through the handle they came from), then the handles.
void release_all() {
    Ident* ids = idents();
    for (int i = 0; i < kIdentCount; ++i) {
        Ident& d = ids[i];
        if (d.handle != nullptr && d.link >= 0 && d.link < kIdentCount && ids[d.link].handle != nullptr) {
            TreeDLT(ids[d.link].handle, &d.handle);
        }
    }
    for (int i = 0; i < kIdentCount; ++i) {
        if (ids[i].handle != nullptr && ids[i].handle->dup_kind == 0) TreeClose(ids[i].handle);
        ids[i] = Ident{};
    }
}

}  // namespace

int main_entry(int argc, char** argv) {
    dll_attach();
    idents_reset();
    output_install();
    if (argc < 2) {
        say("%s", kUsage);
        dll_detach();
        return 1;
    }
    const int rc = run_arguments(argc, argv);
    release_all();
    ring_free();
    if (rc < 0) say("\nERRC = %d\n", rc);
    con_close();
    dll_detach();
    if (rc >= 0) return 0;
    return -rc > 255 ? 255 : -rc;  // the printed line keeps the full code
}

}  // namespace zepa::rerun

int main(int argc, char** argv) { return zepa::rerun::main_entry(argc, argv); }
