// Runs the built q7msg in a fresh temporary directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RunResult {
    int rc = -1;
    std::string out;
};

class Q7msgCli : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // file_limit >= 0: q7msg runs with that file-size limit (RLIMIT_FSIZE),
    // so a write that passes it fails.
    RunResult q7msg(const std::vector<std::string>& args, long file_limit = -1) const;
    void put(const std::string& name, const std::string& bytes) const;
    std::string get(const std::string& name) const;
    bool exists(const std::string& name) const;
    long mtime(const std::string& name) const;
    void set_mtime(const std::string& name, long when) const;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Bytes of a little-endian u16 / u32.
std::string le16(unsigned v);
std::string le32(unsigned v);
// A compiled message file of these texts, built by hand.
std::string compiled(const std::vector<std::string>& texts);
