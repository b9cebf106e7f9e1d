// Runs a program without a controlling terminal (a new session), with the
// given standard input, and collects its standard output and exit code.
#pragma once

#include <string>
#include <vector>

#include "child_program.h"

namespace zepa::testing {

struct RunResult {
    std::string out;
    int exit_code = -1;
};

inline RunResult run_without_terminal(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input) {
    ProgramOptions o;
    o.input = input;
    o.err = ChildStderr::Inherit;
    const ProgramResult p = run_program(program, args, o);
    return {p.out, p.rc};
}

}  // namespace zepa::testing
