// The client's network name: "zpnet.cfg" and its key NAME, and the name's
// registration on the transports.
//
// The file is read through the engine's search path, at most 513 bytes
// behind a '\n' put in front of them, so a key must begin a line (the first
// line too). The key is "NAME" in any letter case; blanks and '=' after it
// are skipped and the value runs to the first character at or below the
// blank, at most 255 characters. "DISKx:=" lines are allowed and unused.
#include <cctype>
#include <cstring>

#include "net_conn.h"
#include "os_layer.h"
#include "xport.h"

namespace zepa {

namespace {

constexpr size_t kCfgBytes = 513;
constexpr size_t kNameMax = 255;

char g_client_name[kNameMax + 1] = {};
bool g_name_registered = false;
bool g_started_by_name = false;

bool is_name_key(const char* p) {
    return p[0] == '\n' && std::toupper(static_cast<unsigned char>(p[1])) == 'N' &&
           std::toupper(static_cast<unsigned char>(p[2])) == 'A' &&
           std::toupper(static_cast<unsigned char>(p[3])) == 'M' &&
           std::toupper(static_cast<unsigned char>(p[4])) == 'E';
}

}  // namespace

int net_read_cfg(const char* file, char* name_out) {
    name_out[0] = 0;
    int h = os_search_open(file != nullptr && *file ? file : "zpnet.cfg", OS_READ);
    if (h < 0) return -1;
    // A '\n' in front and zeros behind: the scan needs no bounds of its own.
    char buf[1 + kCfgBytes + 8] = {'\n'};
    int n = os_read(h, buf + 1, static_cast<int>(kCfgBytes));
    os_close(h);
    if (n <= 0) return -1;
    for (int i = 0; i <= n; ++i) {
        if (!is_name_key(buf + i)) continue;
        const char* p = buf + i + 5;
        while (*p == ' ' || *p == '\t' || *p == '=') ++p;
        size_t len = 0;
        while (len < kNameMax && static_cast<unsigned char>(p[len]) > ' ') ++len;
        std::memcpy(name_out, p, len);
        name_out[len] = 0;
        return 0;
    }
    return -1;
}

int net_register_name(const char* name) {
    char chosen[kNameMax + 1] = {};
    if (name == nullptr) {
        if (net_read_cfg(nullptr, chosen) != 0) return -165;
    } else if (static_cast<unsigned char>(name[0]) == 0x17) {
        if (net_read_cfg(name + 1, chosen) != 0) return -165;
    } else {
        std::strncpy(chosen, name, kNameMax);
    }
    const bool group = std::strlen(chosen) >= 16 && static_cast<unsigned char>(chosen[15]) == 0x17;
    if (!g_name_registered) {
        int rc = xport_start(kNetSlots);
        if (rc < 0) return rc;
        const bool started = rc == 0;
        if (xport_probe() != 0) {
            if (started) xport_stop();
            return -161;
        }
        g_started_by_name = started;
    }
    int rc = xport_add_name(chosen, group);
    if (rc != 0) return -160;
    if (!group) {
        std::memcpy(g_client_name, chosen, sizeof g_client_name);
        g_name_registered = true;
    }
    return 0;
}

int net_drop_name(const char* name) {
    if (name == nullptr) {
        if (!g_name_registered) return -166;
        name = g_client_name;
    }
    const bool own = name == g_client_name || std::strcmp(name, g_client_name) == 0;
    int rc = xport_del_name(name);
    if (own) {
        g_client_name[0] = 0;
        g_name_registered = false;
        if (g_started_by_name) net_transports_release();
        g_started_by_name = false;
    }
    return rc;
}

const char* net_client_name() { return g_client_name; }
bool net_name_registered() { return g_name_registered; }

}  // namespace zepa
