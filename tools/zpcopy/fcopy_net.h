// zpCopy's network set-up: the client name, one connection per server
// (shared when source and target name the same one), the server's version
// check and the administrator's login.
#pragma once

#include <string>

#include "fcopy_options.h"

namespace zepa::fcopy {

constexpr int FCOPY_OLD_SERVER = -444;
// The administrator password when a name carries none: this variable, then
// the prompt on the terminal.
constexpr const char* FCOPY_PASSWORD_VARIABLE = "ZPCOPY_PASSWORD";

struct ServerLink {
    std::string server;
    int connection = -1;
    int login = -1;
};

struct NetSession {
    ServerLink source, target;  // target.server empty when the source's serves both
    ~NetSession();
};

// Sets the transports, registers the client name and connects every server
// that a name holds. 0, or the failure (its message printed).
int net_setup(const FCOPY_OPTIONS& opt, NetSession& session);

}  // namespace zepa::fcopy
