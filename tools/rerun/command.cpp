// -c: a command of the operator's, run without a shell.
#include "common/spawn.h"
#include "rerun.h"

namespace zepa::rerun {

int run_command(const std::string& command) {
    output_flush();
    const int rc = tools::spawn_wait(tools::split_command(command));
    if (rc < 0) say("Can't run: %s\n", command.c_str());
    return rc;
}

}  // namespace zepa::rerun
