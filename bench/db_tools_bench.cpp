// zpChk and zpPack on large Tree files: wall time and peak memory of each
// program at 250,000 and 1,000,000 entries (or the counts given as
// arguments), so that a walk that is not linear in the file, or memory that
// grows with it, shows in the figures.
//
// Each file: groups of 1,000 integer keys under text keys, integer data,
// long byte data on every 97th key; then every third key deleted (so that
// the packer has something to gain), leaving the number of entries asked
// for. The file is built in a child process, so that the programs measured
// start from a small parent.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "attach.h"
#include "q7zepa32.h"

namespace {

bool build(const std::string& name, long entries) {
    int err = 0;
    TREECB* h = TreeOpen(&err, name.c_str(), 's');
    if (!h) return false;
    std::vector<uint8_t> blob(1500, 0x5A);
    const long groups = (entries + 665) / 666;
    for (long g = 0; g < groups; ++g) {
        char gk[32];
        std::snprintf(gk, sizeof gk, "group-%06ld", g);
        TreeSGLVL(h, 0);
        int rc = TreeSK(h, Dn_Key, 24, TREE_T_TEXT, gk);
        TreeSKD(h, rc == -CURSOR_LVL ? 21 : Lvl_Key, Upd_Vrt, TREE_T_TEXT, gk, TREE_T_NONE, nullptr);
        rc = TreeS(h, Dn_Frst, 24);
        for (int32_t k = 0; k < 1000; ++k) {
            const int nav = k == 0 ? 21 : Lvl_Key;
            if (k % 97 == 0) {
                TREE_BYTES pair{static_cast<int32_t>(blob.size()), blob.data()};
                rc = TreeSKD(h, nav, Wrt_Vrt, TREE_T_INT, &k, TREE_T_BYTES, &pair);
            } else {
                int32_t d = k * 3;
                rc = TreeSKD(h, nav, Wrt_Vrt, TREE_T_INT, &k, TREE_T_INT, &d);
            }
            if (rc < -8) return false;
        }
        for (int32_t k = 0; k < 1000; k += 3)
            if (TreeSK(h, Lvl_Key, Del_Vrt, TREE_T_INT, &k) < -8) return false;
    }
    return TreeClose(h) == 0;
}

struct Figures {
    double seconds = 0;
    long peak_kb = 0;
    int status = -1;
};

Figures run(const std::vector<std::string>& args) {
    Figures f;
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.peak_kb = use.ru_maxrss;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
    if (counts.empty()) counts = {250000, 1000000};
    const std::string dir = std::filesystem::temp_directory_path() / ("zepa-dbtools-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/out");
    std::filesystem::current_path(dir);
    std::printf("%10s %10s %10s | %8s %9s | %8s %9s\n", "entries", "file KB", "packed KB", "zpChk s", "peak KB",
                "zpPack s", "peak KB");
    for (long n : counts) {
        const std::string name = "t" + std::to_string(n) + ".tre";
        std::fflush(stdout);
        const pid_t builder = fork();
        if (builder == 0) {
            zepa::dll_attach();
            const bool ok = build(name, n);
            zepa::dll_detach();
            _exit(ok ? 0 : 1);
        }
        int built = 0;
        waitpid(builder, &built, 0);
        if (!WIFEXITED(built) || WEXITSTATUS(built) != 0) {
            std::printf("%10ld  the file could not be built\n", n);
            continue;
        }
        const Figures chk = run({bin + "/zpChk", "-p", name});
        const Figures pack = run({bin + "/zpPack", "-n", "-oout", name});
        std::printf("%10ld %10ld %10ld | %8.2f %9ld | %8.2f %9ld   (exit %d, %d)\n", n,
                    static_cast<long>(std::filesystem::file_size(name) / 1024),
                    static_cast<long>(std::filesystem::file_size("out/" + name) / 1024), chk.seconds, chk.peak_kb,
                    pack.seconds, pack.peak_kb, chk.status, pack.status);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
