// A fresh temporary directory per test, made the current directory for the
// test's length (the OS layer's relative names resolve against it).
#pragma once

#include <gtest/gtest.h>

#include "scratch_dir.h"
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace os_test {

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.enter("os"));
        dir_ = scratch_.dir();
    }
    void TearDown() override { scratch_.leave(); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write_file(const std::string& name, const std::string& content) {
        std::ofstream(name, std::ios::binary) << content;
    }
    static std::string read_file(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    zepa::testing::ScratchDir scratch_;
    std::string dir_;
};

}  // namespace os_test
