// Test helper: a fresh temporary directory made the current directory for
// the length of a test (the engine's relative names, the trace file and the
// system journal resolve against it), then removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zepa::testing {

class ScratchDir {
public:
    // Creates /tmp/zepa-<prefix>-XXXXXX (a unique name from mkdtemp) and
    // enters it; false when either step fails.
    bool enter(const std::string& prefix) {
        std::string name = "/tmp/zepa-" + prefix + "-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) return false;
        dir_ = name;
        std::error_code ec;
        old_cwd_ = std::filesystem::current_path(ec);
        std::filesystem::current_path(dir_, ec);
        return !ec;
    }
    // Goes back to the previous directory and removes the scratch one.
    void leave() {
        if (dir_.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(old_cwd_, ec);
        std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }
    ~ScratchDir() { leave(); }

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::filesystem::path old_cwd_;
};

}  // namespace zepa::testing
