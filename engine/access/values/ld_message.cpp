// msg_get_ld: a message of the message library as a new last line of a long
// text (the description layer keeps messages with its texts this way).
#include "ld_text.h"
#include "msg_library.h"

namespace zepa {

LD_TEXT* msg_get_ld(int kind, const char* file, int n, LD_TEXT* ld) {
    char text[257];  // at most 256 characters and the NUL
    if (!q7getmsg(kind, file, n, text, sizeof text)) return nullptr;
    return ld ? q7ldadd('n', ld, text) : q7ldftxt(text, nullptr);
}

}  // namespace zepa
