// The count of files the server holds open (srv_open_files.h).
#include "srv_open_files.h"

#include "srv_clients.h"
#include "srv_log.h"
#include "srv_screen.h"

namespace zepa::srv {

namespace {

int g_open = 0;  // every open file but the log

int log_open() { return srv_log_is_open() ? 1 : 0; }

}  // namespace

int srv_open_files() { return g_open + log_open(); }
int srv_open_files_limit() { return kMaxSlots + log_open(); }
bool srv_open_files_room() { return srv_open_files() < srv_open_files_limit(); }

void srv_open_files_add() {
    ++g_open;
    srv_hdr_files();
}

void srv_open_files_drop() {
    if (g_open > 0) --g_open;
    srv_hdr_files();
}

}  // namespace zepa::srv
