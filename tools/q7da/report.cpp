/*
 * Prints the error line and keeps the verbosity in one variable for the whole process, 2 until
 * set; fail hands its code back so a caller can report and return in one statement.
 */
#include "q7da/report.h"

#include <cstdio>

namespace zepa::q7da {

namespace {
int g_verbosity = 2;
}

int fail(int code, const char* text, const std::string& arg) {
    std::printf("\nq7da ERROR: %s%s\n", text, arg.c_str());
    return code;
}

void set_verbosity(int v) { g_verbosity = v; }
int verbosity() { return g_verbosity; }

}  // namespace zepa::q7da
