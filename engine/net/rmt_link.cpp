// q7NetLink and q7NetOff: the client's network name and the remote table.
#include <unistd.h>

#include <cstring>
#include <string>

#include "attach.h"
#include "engine_params.h"
#include "export.h"
#include "net_conn.h"
#include "os_layer.h"
#include "rmt_da.h"
#include "station.h"

using namespace zepa;

extern "C" int q7netEnvironment(void);

namespace {

// 64 characters, one for each value of six bits.
constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@#";
constexpr size_t kBuiltNameLength = 15;
constexpr size_t kCallerBuffer = 80;

// Writes 24 bits as four characters, lowest six bits first: {1, 0, 0} gives "1000". No terminator
// is written.
void encode3(const uint8_t b[3], char* out) {
    const uint32_t v = b[0] + 256u * b[1] + 65536u * b[2];
    for (int i = 0; i < 4; ++i) out[i] = kAlphabet[(v >> (6 * i)) & 63];
}

// The 15-character name of mode 2: three characters of `given` (or of the
// program's file name), the process value and the station address.
std::string built_name(const char* given) {
    // Positions 0-2 hold the prefix, 3-6 the process and 7-14 the address. A short prefix keeps
    // its filler: "ab" gives "ab$".
    char name[kBuiltNameLength + 1] = "$$$$$$$$$$$$$$$";
    const char* src = given;
    if (src == nullptr || src[0] == '\0') {
        src = os_progname(nullptr);
        if (src == nullptr) src = "";
        for (const char* p = src; *p != '\0'; ++p)
            if (*p == ':' || *p == '/' || *p == '\\') src = p + 1;
    }
    for (int i = 0; i < 3 && src[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(src[i]);
        // The prefix ends at the first blank, control or separator character, so "x.y" gives
        // "x$$".
        if (c <= ' ' || std::strchr(".,;/:><\\\"", c) != nullptr) break;
        name[i] = static_cast<char>(c);
    }
    // The process value keeps two processes of one program apart.
    const uint32_t pv = static_cast<uint32_t>(::getpid()) >> 3;
    const uint8_t process[3] = {static_cast<uint8_t>(pv), static_cast<uint8_t>(pv >> 8), static_cast<uint8_t>(pv >> 16)};
    encode3(process, name + 3);
    const uint8_t* a = net_station_address();
    encode3(a, name + 7);
    encode3(a + 3, name + 11);
    return std::string(name, kBuiltNameLength);
}

// Mode 0 reads the name from a configuration file, mode 2 builds it, and any other mode takes the
// caller's as it stands. The remote table goes in only after the name is registered, so a failure
// does not install it.
int link(int mode, char* name) {
    int rc = q7netEnvironment();
    if (rc < 0) return rc;
    std::string client;
    if (mode == 0) {
        if (name != nullptr && std::strlen(name) > 78) return dio_error(-116);
        char found[256] = {};
        if (net_read_cfg(name != nullptr && name[0] != '\0' ? name : nullptr, found) != 0) return dio_error(-165);
        client = found;
    } else if (mode == 2) {
        client = built_name(name);
        // The built name is written back only over a string of at least 15 characters, whose
        // length proves room for the 16 bytes.
        if (name != nullptr && std::strlen(name) >= kBuiltNameLength)
            std::memcpy(name, client.c_str(), client.size() + 1 < kCallerBuffer ? client.size() + 1 : kCallerBuffer);
    } else {
        if (name == nullptr || name[0] == '\0') return dio_error(-165);
        client = name;
    }
    rc = net_register_name(client.c_str());
    if (rc < 0) return dio_error(rc);
    rmt_install();
    return 0;
}

}  // namespace

ZEPA_EXPORT int q7NetLink(int mode, char* name) {
    return guard_export(
        [&] {
            ApiLock lock;
            return link(mode, name);
        },
        -123);
}

ZEPA_EXPORT void q7NetOff(int keep_name) {
    guard_export(
        [&] {
            ApiLock lock;
            // Without the table nothing happens, and the registered name stays even if keep_name
            // is 0.
            if (!rmt_installed()) return 0;
            // Connections go first, then the name unless it is kept, then the table. Trees still
            // open are left for their owners to close.
            net_disconnect(kNetAll);
            if (keep_name == 0) net_drop_name(nullptr);
            rmt_remove();
            return 0;
        },
        0);
}
