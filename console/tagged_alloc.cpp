// The tagged allocator.
#include "tagged_alloc.h"

#include <cstdio>
#include <cstring>

#include "console_texts.h"
#include "message_box.h"
#include "print_channels.h"
#include "msg_format.h"
#include "os_layer.h"

namespace zepa {
namespace {

constexpr char kAbsent[] = "Q7MA: MSG IS ABSENT";

struct Allocator {
    long live = 0;
    int depth = 0;
    bool texts_loaded = false;
    char texts[8][80] = {};
    int last_memory = 0;
    const TallocOps* ops = nullptr;
} g;

// The flag is set before the loading, so a call that comes back in here meanwhile returns at once.
void load_texts() {
    if (g.texts_loaded) return;
    g.texts_loaded = true;
    for (auto& t : g.texts) std::snprintf(t, sizeof t, "%s", kAbsent);
    // After the first missing text the rest keep the fallback.
    for (int i = 0; i < 8; ++i)
        if (!con_text(i, g.texts[i], sizeof g.texts[i])) break;
}

// depth is 1 for an ordinary failure. If printing that report makes another allocation fail, depth
// is 2 and text 7 goes to the alert line instead of a further DEBUG report.
void report_failure(size_t size, const char* category, const char* owner) {
    g.last_memory = os_mem_budget();
    char line[160];
    if (g.depth == 1) {
        unsigned long bytes = size;
        // The library's text is used only when its conversions fit the four
        // fields; otherwise the fields follow the built-in text.
        if (fmt_message(line, sizeof line, g.texts[6], category, owner, bytes, g.last_memory) < 0 ||
            std::strcmp(g.texts[6], kAbsent) == 0)
            std::snprintf(line, sizeof line, "%s: %s %s %lu %d", kAbsent, category ? category : "(null)",
                          owner ? owner : "(null)", bytes, g.last_memory);
        size_t len = std::strlen(line);
        prn_printf("DEBUG", len > 0 && line[len - 1] == '\n' ? "%s" : "%s\n", line);
    } else {
        con_trouble(0, g.texts[7]);
    }
}

}  // namespace

// A block is freed through the ops in place at that time, not those it was allocated with, so the
// two must match when ops change while blocks are live.
void talloc_set_ops(const TallocOps* ops) { g.ops = ops; }
long talloc_live() { return g.live; }

void* talloc_alloc(size_t size, const char* category, const char* owner) {
    // Loaded before the memory is asked for, so that a failure finds its texts ready.
    load_texts();
    ++g.depth;
    void* p = g.ops ? g.ops->calloc(1, size) : os_calloc(1, size);
    if (p) ++g.live;
    else report_failure(size, category, owner);
    --g.depth;
    return p;
}

int talloc_free(void* block, const char* /*category*/, const char* /*owner*/) {
    load_texts();
    // Null changes nothing, the live count included.
    if (!block) return 0;
    if (g.ops) g.ops->free(block);
    else os_free(block);
    --g.live;
    return 0;
}

}  // namespace zepa
