// The views of the server's tables as the server keeps them now.
#include "srv_screen_views.h"

#include <cctype>

#include "srv_clients.h"
#include "srv_log.h"
#include "srv_open_files.h"
#include "srv_process.h"

namespace zepa::srv {

namespace {

ScrViews make_defaults() {
    ScrViews v;
    v.resources_used = [] { return 0; };
    v.resource = [](int) { return ScrResource {}; };
    v.file_table_size = [] { return srv_open_files_limit(); };
    v.open_file_count = [] { return srv_open_files(); };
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
    v.processes_used = [] { return srv_proc_used(); };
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
