/*
 * Prepares the network side of a copy before either file is opened: the transports are chosen, the
 * client gets a name, and each server involved is connected, checked for its version and, if new
 * enough, logged in to. What was acquired is recorded link by link in the caller's NetSession, so
 * its destructor can also undo a set-up that stopped half way. A purely local copy skips all of
 * it.
 */
#include "fcopy_net.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fcopy_password.h"
#include "net_conn.h"
#include "q7zepa32.h"

namespace zepa::fcopy {

namespace {

constexpr int kVersionOldest = 768;        // 3.00
constexpr int kVersionOldestSource = 1034; // 4.10
constexpr int kVersionLogin = 818;         // above 3.50 the administrator logs in

void set_transports(const FCOPY_OPTIONS& opt) {
    const bool all = opt.transport == Transport::All;
    q7daPrm(DAPRM_SET_TCP_PORT, all || opt.transport == Transport::Tcp ? opt.port : 0);
    q7daPrm(DAPRM_SET_NETBIOS, all || opt.transport == Transport::NetBios ? 1 : 0);
    q7daPrm(DAPRM_SET_LOCAL, all || opt.transport == Transport::Pipe ? 1 : 0);
}

int register_client() {
    if (net_name_registered()) return 0;
    const int rc = q7netEnvironment();
    if (rc < 0) {
        std::printf("\nBad network environment\n");
        return rc;
    }
    char address[13] = {};
    q7netGetAddr('t', nullptr, address);
    const std::string name = std::string("ZP$") + address;
    return net_register_name(name.c_str());
}

std::string password_for(const FileName& f, int* rc) {
    *rc = 0;
    // A password in the name wins even when it is empty: "SRV/:x" sets has_password, so neither
    // the environment nor the prompt is tried.
    if (f.has_password) return f.password;
    if (const char* env = std::getenv(FCOPY_PASSWORD_VARIABLE)) return env;
    std::string typed;
    *rc = prompt_password(f.server, typed);
    return typed;
}

int connect_one(const FileName& f, bool source, ServerLink& link) {
    link.server = f.server;
    link.connection = q7netConnect(f.server.c_str());
    if (link.connection < 0) {
        std::printf("\nCan't connect with: %s\n", f.server.c_str());
        return link.connection;
    }
    unsigned char status[16384] = {};
    const int rc = q7netAdmServerInfo(f.server.c_str(), 2, status);
    if (rc < 0) return rc;
    // The version is stored low byte first: bytes 10 and 4 give 10 + 4 * 256 = 1034, which is
    // 4.10.
    const int version = status[0] | (status[1] << 8);
    if (version < kVersionOldest || (source && version < kVersionOldestSource)) {
        std::printf("\nOld version of the ZEPA server: %s\n", f.server.c_str());
        return FCOPY_OLD_SERVER;
    }
    if (version <= kVersionLogin) return 0;
    int asked = 0;
    std::string password = password_for(f, &asked);
    if (asked < 0) {
        std::printf("\nUser break\n");
        return -1;
    }
    const int login = q7_login(f.server.c_str(), password.c_str());
    std::memset(password.data(), 0, password.size());
    if (login == -303) std::printf("\nBad password for server: %s\n", f.server.c_str());
    if (login == -302) std::printf("\nServer '%s' already locked\n", f.server.c_str());
    if (login < 0) return login;
    link.login = login;
    return 0;
}

void drop(ServerLink& link) {
    if (link.login >= 0) q7_logout(link.login);
    if (link.connection >= 0) q7netDisConnect(link.connection);
    // With both handles back at -1, a second call does nothing.
    link.login = link.connection = -1;
}

}  // namespace

NetSession::~NetSession() {
    drop(target);
    drop(source);
}

int net_setup(const FCOPY_OPTIONS& opt, NetSession& session) {
    if (!opt.source.remote() && !opt.target.remote()) return 0;
    set_transports(opt);
    int rc = register_client();
    if (rc < 0) return rc;
    if (opt.source.remote() && (rc = connect_one(opt.source, true, session.source)) < 0) return rc;
    // Names are compared without case, so "SRV" and "srv" share one link. The target is then never
    // connected by itself, and a password in its name goes unused.
    const bool shared = opt.source.remote() && strcasecmp(opt.source.server.c_str(), opt.target.server.c_str()) == 0;
    if (opt.target.remote() && !shared && (rc = connect_one(opt.target, false, session.target)) < 0) return rc;
    return 0;
}

}  // namespace zepa::fcopy
