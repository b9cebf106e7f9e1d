// The console library's numbered texts of message file "q7upm": allocator
// texts 0..7, the channel texts 22, 23 and 25, the message-box texts 19..21.
#pragma once

namespace zepa {

constexpr const char* CON_MSG_FILE = "q7upm";

// Message n into buf (size bytes); false (buf untouched) when it is missing.
bool con_text(int n, char* buf, int size);

}  // namespace zepa
