// Test helper for the stand-alone utilities: a scratch directory of fixture
// files, and a built program run inside it with its standard output caught.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child_program.h"

namespace zepa::utils::testing {

using ProgramResult = zepa::testing::ProgramResult;

struct RunOptions {
    std::string input;               // standard input (small: written before output is read)
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1: none
};

// Runs `exe` with `args` in directory `cwd`; standard error is discarded.
inline ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& cwd, const RunOptions& opt = {}) {
    zepa::testing::ProgramOptions o;
    o.input = opt.input;
    o.cwd = cwd;
    o.file_size_limit = opt.file_size_limit;
    o.new_session = false;
    return zepa::testing::run_program(exe, args, o);
}

// A fresh directory under /tmp, removed with its contents at the end.
class ScratchFiles {
public:
    explicit ScratchFiles(const std::string& prefix) {
        std::string name = "/tmp/zepa-" + prefix + "-XXXXXX";
        if (mkdtemp(name.data()) != nullptr) dir_ = name;
    }
    ~ScratchFiles() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes a file (its directories made as needed), optionally with a
    // modification time in seconds since 1970 (UTC).
    void put(const std::string& name, const std::string& bytes, long long mtime = -1) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
        if (mtime >= 0) set_mtime(name, mtime);
    }
    void mkdir(const std::string& name) const { std::filesystem::create_directories(path(name)); }
    std::string get(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
    long long mtime(const std::string& name) const {
        struct stat st {};
        return stat(path(name).c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
    }
    void set_mtime(const std::string& name, long long when) const {
        const struct timespec t[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
        utimensat(AT_FDCWD, path(name).c_str(), t, 0);
    }

private:
    std::string dir_;
};

// Seconds since 1970 of a UTC date and time.
inline long long utc_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long long>(timegm(&t));
}

}  // namespace zepa::utils::testing
