// The views of the server's tables as the server keeps them now.
#include "srv_screen_views.h"

#include <cctype>

#include "srv_clients.h"
#include "srv_log.h"

namespace zepa::srv {

namespace {

int log_open_count() { return srv_log_is_open() ? 1 : 0; }

ScrViews make_defaults() {
    ScrViews v;
    v.resources_used = [] { return 0; };
    v.resource = [](int) { return ScrResource {}; };
    // The file tables hold 240 entries and one for each file the server
    // holds open; the log file is the first.
    v.file_table_size = [] { return kMaxSlots + log_open_count(); };
    v.open_file_count = [] { return log_open_count(); };
    v.files = [] {
        std::vector<ScrFile> rows;
        if (srv_log_is_open()) {
            ScrFile f;
            f.name = srv_log_path();
            f.mode = std::string(1, 'u');  // g++ 12 warns falsely (-Wrestrict) on assigning the literal
            f.local_handle = srv_log_handle() & 0xFF;
            f.opens = 1;
            rows.push_back(f);
        }
        return rows;
    };
    v.processes_used = [] { return 0; };
    v.buffers_used = [] { return 0; };
    v.buffers_total = [] { return 0; };
    v.ack_open = [] { return false; };
    v.acks = [] { return std::vector<ScrAck> {}; };
    return v;
}

}  // namespace

ScrViews& srv_screen_views() {
    static ScrViews v = make_defaults();
    return v;
}

}  // namespace zepa::srv
