// The exported trace function. It takes no lock: the trace sink guards its
// file itself.
#include "export.h"
#include "q7zepa32.h"
#include "trace_sink.h"

// The caller's text is data, never a format.
ZEPA_EXPORT int q7Trace(const char* text) {
    if (text == nullptr) return -1;
    return zepa::trc_print("TRACE", "%s", text);
}
