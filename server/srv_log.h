// The server's log "q7servnt.log" and its clock texts.
//
// A line (SRV_LOGLINE) is "%s%s %s %u\t%s%s%s": "\r\n" when the text begins
// with a carriage return (the text then starts at its third character), the
// date "dd-Mon-yyyy", the time "hh:mm:ss", the writing thread's id, a tab,
// "ERR: " for kind 'e', the text, "\r\n". A line is at most 300 bytes.
//
// Kinds: 0 the status line only; 'e' an error (log, and stderr while no
// status screen is open); 'f' the log only; 'm' the log and the status line.
#pragma once

#include <string>

namespace zepa::srv {

// 0, or -2 when the log can be neither opened nor created.
int srv_log_open(const std::string& name);
void srv_log_close();
bool srv_log_is_open();
// The log's handle (-1 while closed), its full path, and at most the last
// `n` bytes of it (the status screen's log panel).
int srv_log_handle();
std::string srv_log_path();
std::string srv_log_tail(size_t n);
void srv_log_write(int kind, const std::string& text);
// "hh:mm:ss".
std::string srv_time_text();
// Hour, minute, second as three raw bytes.
void srv_time_bytes(unsigned char out[3]);
// "dd-Mon-yyyy".
std::string srv_date_text();

}  // namespace zepa::srv
