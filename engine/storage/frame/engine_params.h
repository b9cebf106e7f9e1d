// Engine parameters (q7daPrm) and the DA error report (dio_error).
//
// The parameters are atomics: q7daPrm runs without the API lock while locked
// code reads them.
#pragma once

#include <atomic>

#include "q7zepa32.h"

namespace zepa {

struct EngineParams {
    std::atomic<int> cache_buffers{65536};
    std::atomic<int> block_size{2048};
    std::atomic<int> msg_level{7};
    std::atomic<int> expected_error{0};
    std::atomic<int> flags{0x801};
    std::atomic<int> msg_language{0};      // 0 until "zp.cfg" is read, then 'E' or 'R'
    std::atomic<int> msg_codepage{866};
    std::atomic<int> netbios{1};
    std::atomic<int> tcp_port{17770};
    std::atomic<int> local_server{1};
    std::atomic<int> lock_flag{1};
    std::atomic<int> data_codepage{0};
    std::atomic<bool> data_codepage_set{false};  // set explicitly: "zp.cfg" does not override
    // Set by the block cache once it has allocated its buffers: the buffer
    // count cannot change after that.
    std::atomic<bool> cache_exists{false};
    // Reported by code 8: the remote operations and the cipher are installed.
    std::atomic<bool> remote_installed{false};
    std::atomic<bool> cipher_installed{false};
};

EngineParams& eng();

inline bool eng_flag(int bit) { return (eng().flags.load() & bit) != 0; }
inline bool eng_silent() { return eng_flag(Q7FLAG_SILENT); }

// Calls the application's error hook: its result, or 0 without a hook.
int dio_call_err_hook(const char* module, int code);

// The last result of the DA layer.
int dio_last_result();
void dio_set_last_result(int code);

// The DA error report. Reports `code` with message `message` of "q7dio" (0:
// the table's message and level; another number: that message at level 1) on
// channel "DEBUG" and calls the hook with "DIO", unless the code is the
// expected error, the silent flag is set or the level exceeds the message
// level. `server` (null or empty for a local file) and `file` name the file
// in the report. Returns the code.
int dio_error_named(int code, int message, const char* server, const char* file);
inline int dio_error(int code, int message = 0) { return dio_error_named(code, message, nullptr, nullptr); }
// The text of message n of "q7dio" (n outside 1..111 means 110), at most 70
// characters, into buf; 0.
int dio_message_text(int n, char* buf, int size);
// The text of the table's message for `code`.
int dio_code_text(int code, char* buf, int size);

}  // namespace zepa
