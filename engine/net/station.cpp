// The station address (see station.h), from the system's interface list.
#include "station.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <mutex>

namespace zepa {

namespace {

// Fills the six bytes with the hardware address of the usable packet interface that has the lowest
// index; net_station_address runs this scan once and then hands out the same static buffer. The
// bytes are zeroed first, so when getifaddrs fails, zeros remain the answer for the rest of the
// process.
void read_address(uint8_t out[6]) {
    std::memset(out, 0, 6);
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    int best_index = INT_MAX;
    for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        if ((a->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen < 6) continue;
        static const uint8_t zero[6] = {};
        if (std::memcmp(ll->sll_addr, zero, 6) == 0) continue;
        // List order does not matter: after index 3, an entry with index 2 still replaces the
        // copy.
        if (ll->sll_ifindex < best_index) {
            best_index = ll->sll_ifindex;
            std::memcpy(out, ll->sll_addr, 6);
        }
    }
    ::freeifaddrs(list);
}

}  // namespace

const uint8_t* net_station_address() {
    static uint8_t address[6];
    static std::once_flag once;
    std::call_once(once, [] { read_address(address); });
    return address;
}

}  // namespace zepa
