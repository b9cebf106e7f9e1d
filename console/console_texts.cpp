/*
 * Fetches a numbered text into a local buffer first, then copies what fits, cutting long ones to
 * size - 1 characters.
 */
#include "console_texts.h"

#include "msg_library.h"

namespace zepa {

bool con_text(int n, char* buf, int size) {
    char tmp[256];
    if (size <= 0 || !q7getmsg('m', CON_MSG_FILE, n, tmp, sizeof tmp)) return false;
    int i = 0;
    for (; i < size - 1 && tmp[i]; ++i) buf[i] = tmp[i];
    buf[i] = 0;
    return true;
}

}  // namespace zepa
