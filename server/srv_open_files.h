// The server's count of open files: one for every file it holds open, its
// plain files, DA files, undo journals, the acknowledgement file and the
// log. The file tables have T entries: 240 and the log. A new plain file, a
// new undo journal and the acknowledgement file need the count below T
// (-178 otherwise); a DA file needs only a free entry of its table. The
// count and T are the "Files:" of the status screen and of Info.
//
// Only the server thread uses it.
#pragma once

namespace zepa::srv {

int srv_open_files();        // the count, the log included
int srv_open_files_limit();  // T
bool srv_open_files_room();  // the count is below T
void srv_open_files_add();
void srv_open_files_drop();

}  // namespace zepa::srv
