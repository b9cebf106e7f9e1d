#include "fcopy_same.h"

#include <strings.h>

#include "common/replace_file.h"
#include "net_conn.h"
#include "q7zepa32.h"

namespace zepa::fcopy {

namespace {

// The server's full name of a name on it ("server:/path"), or "".
std::string server_full_name(const FileName& f) {
    char full[512] = {};
    if (q7_fullnm(full, plain_name(f).c_str(), 0) != 0) return "";
    return full;
}

// The path on this computer of a file: a local name as it is, a name on a
// server that runs here by its full name; "" when it has none.
std::string path_here(const FileName& f, int connection) {
    if (!f.remote()) return f.path;
    if (connection < 0 || !net_peer_local(connection)) return "";
    const std::string full = server_full_name(f);
    const size_t colon = full.find(':');
    return colon == std::string::npos ? "" : full.substr(colon + 1);
}

}  // namespace

std::string plain_name(const FileName& f) { return f.remote() ? f.server + ":" + f.path : f.path; }

bool target_is_source(const FCOPY_OPTIONS& opt, const NetSession& session) {
    const FileName &src = opt.source, &dst = opt.target;
    const bool one_server = src.remote() && dst.remote() && strcasecmp(src.server.c_str(), dst.server.c_str()) == 0;
    if (one_server) {
        const std::string a = server_full_name(src);
        if (!a.empty() && a == server_full_name(dst)) return true;
    }
    // The target shares the source's connection when both name one server.
    const int dst_connection = one_server ? session.source.connection : session.target.connection;
    const std::string a = path_here(src, session.source.connection), b = path_here(dst, dst_connection);
    return !a.empty() && !b.empty() && tools::same_file(a, b);
}

}  // namespace zepa::fcopy
