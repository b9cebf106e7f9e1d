// A fresh temporary directory per test, removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace zepa::testing {

class TempDir {
public:
    // mkdtemp replaces the X's in place, so the template must be a writable string. When it fails,
    // path_ stays empty and the destructor removes nothing.
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zepa-console-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        // With an error code, remove_all reports a failure without throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};

}  // namespace zepa::testing
