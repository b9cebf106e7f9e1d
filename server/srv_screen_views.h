// Read-only views of the server's tables for the status screen. The tables
// of resources, DA files, plain files and transactions set their view when
// they come; until then the defaults show what the server keeps now: the
// log file alone, no resource, no acknowledgement file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zepa::srv {

constexpr int kResourceEntries = 1024;

struct ScrResource {
    bool used = false;
    std::string name;  // at most 15 characters are shown
    bool permanent = false;
    int open_count = 0;
    int lock_slot = -1;  // -1 unlocked
    uint8_t data[32] = {};
};

// One row of the files panel, already in the panel's terms.
struct ScrFile {
    std::string name;
    std::string type;  // "DA", "SJ", "FL" or blank
    std::string mode;  // e.g. "u", "r", "u t w"
    int local_handle = -1;  // -1 blank
    int remote_handle = -1;
    int opens = -1;
};

struct ScrAck {
    std::string client;
    uint32_t time = 0;  // journal time
};

struct ScrViews {
    std::function<int()> resources_used;
    std::function<ScrResource(int)> resource;
    std::function<int()> file_table_size;  // T
    std::function<int()> open_file_count;
    std::function<std::vector<ScrFile>()> files;
    std::function<int()> processes_used;
    std::function<int()> buffers_used;
    std::function<int()> buffers_total;
    std::function<bool()> ack_open;
    std::function<std::vector<ScrAck>()> acks;
};

// The views in force; a table replaces its members at start-up.
ScrViews& srv_screen_views();

}  // namespace zepa::srv
