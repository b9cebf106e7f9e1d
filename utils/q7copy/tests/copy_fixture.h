// Q7COPY run in a scratch directory with a source tree "src" and a
// destination "dst".
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.h"

namespace q7copy_test {

using zepa::utils::testing::ProgramResult;
using zepa::utils::testing::RunOptions;
using zepa::utils::testing::ScratchFiles;
using zepa::utils::testing::utc_time;

// An odd second on purpose: copies carry it rounded down to an even one.
inline const long long kOld = utc_time(2021, 3, 4, 5, 6, 7);
inline const long long kNew = utc_time(2022, 8, 9, 10, 11, 13);

class CopyTest : public ::testing::Test {
protected:
    CopyTest() : files_("q7copy") {
        files_.mkdir("src");
        files_.mkdir("dst");
    }

    ProgramResult q7copy(const std::vector<std::string>& args, const RunOptions& opt = {}) const {
        return zepa::utils::testing::run_program(Q7COPY_EXE, args, files_.dir(), opt);
    }
    // The full path that Q7COPY prints for a name in the scratch directory.
    std::string full(const std::string& name) const { return files_.path(name); }

    ScratchFiles files_;
};

}  // namespace q7copy_test
