// The station address: six bytes of the first network adapter's hardware
// address (interfaces in index order, loopback and all-zero addresses
// skipped), read once per process; zeros when there is none.
#pragma once

#include <cstdint>

namespace zepa {

const uint8_t* net_station_address();

}  // namespace zepa
