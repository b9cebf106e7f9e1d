// Chunk-level helpers of the long texts: taking chunks from the pool, giving
// them back, linking lines and chunks, and the bad-chunk report.
#include <cstdio>
#include <cstring>

#include "ld_text.h"
#include "msg_format.h"
#include "msg_library.h"
#include "pool.h"
#include "trace_sink.h"
#include "ui_backend.h"

namespace zepa {

// ld_init_chunk clears sizeof(LD_TEXT) bytes of whatever the pool returned, so a larger struct
// would overwrite memory behind the object.
static_assert(sizeof(LD_TEXT) <= POOL_TV_OBJECT_SIZE, "a long-text chunk must fit a TVPOOL object");
// The 40 bytes are LD_CHUNK_CHARS characters and one NUL; the copying code relies on both
// constants fitting buf.
static_assert(sizeof(LD_TEXT::buf) == LD_CHUNK_SIZE);

namespace {

void* pool_chunk_source(const char* tag) { return pool_get(pool_tv(), tag); }

LdChunkSource g_source = pool_chunk_source;

// Message 13 of "q7upm" is fetched once per process; "absent" remembers a miss.
bool g_bad_text_loaded = false;
bool g_bad_text_absent = false;
char g_bad_text[256];

}  // namespace

// Only taking is redirected. ld_free still returns chunks to TVPOOL, so another source must hand
// out objects of that pool, or null.
LdChunkSource ld_set_chunk_source(LdChunkSource source) {
    LdChunkSource previous = g_source;
    g_source = source ? source : pool_chunk_source;
    return previous;
}

// Zeroing also clears the links. Because text points into the chunk itself, a bytewise copy of a
// whole chunk would leave text aimed at the original's buf.
void ld_init_chunk(LD_TEXT* chunk) {
    std::memset(chunk, 0, sizeof *chunk);
    chunk->size = LD_CHUNK_SIZE;
    chunk->text = chunk->buf;
}

LD_TEXT* ld_alloc(const char* tag) {
    auto* chunk = static_cast<LD_TEXT*>(g_source(tag));
    if (chunk) ld_init_chunk(chunk);
    return chunk;
}

// Gives back this single chunk and does not follow its links; callers must unlink it and save
// next_chunk first.
void ld_free(LD_TEXT* chunk, const char* tag) {
    if (!chunk) return;
    pool_put(pool_tv(), chunk, tag);
}

bool ld_is_bad(const LD_TEXT* chunk) { return chunk && chunk->size != LD_CHUNK_SIZE && chunk->size != 0; }

int ld_bad_chunk(const LD_TEXT* chunk) {
    if (!g_bad_text_loaded) {
        // Set before the fetch, so a missing message is not looked up again at the next bad chunk.
        g_bad_text_loaded = true;
        g_bad_text_absent = q7getmsg('f', "q7upm", 13, g_bad_text, sizeof g_bad_text) == nullptr;
    }
    char text[256];
    if (g_bad_text_absent) {
        std::snprintf(text, sizeof text, "%s", "Q7LDSC: MSG IS ABSENT");
    } else if (fmt_message(text, sizeof text, g_bad_text, static_cast<const void*>(chunk),
                           static_cast<int>(chunk ? chunk->size : 0)) < 0) {
        std::snprintf(text, sizeof text, "Message #%d file '%s'", 13, "q7upm");
    }
    q7trouble(1, text);
    trc_put("DEBUG", text);
    return -1;
}

int ld_clear_chunk(LD_TEXT* chunk) {
    if (ld_is_bad(chunk)) return ld_bad_chunk(chunk);
    // Counted before the buffer is cleared, and bounded in case the NUL is missing. chunk must not
    // be null, since ld_is_bad lets null through.
    const int n = static_cast<int>(strnlen(chunk->buf, LD_CHUNK_CHARS));
    std::memset(chunk->buf, 0, sizeof chunk->buf);
    return n;
}

// Any `where` other than 'b' inserts after. When the new line goes before the first one, the
// caller must take the returned line as its new head.
LD_TEXT* ld_new_line(LD_TEXT* line, int where) {
    LD_TEXT* fresh = ld_alloc();
    if (!fresh || !line) return fresh;
    if (where == 'b') {
        fresh->prev_line = line->prev_line;
        fresh->next_line = line;
        if (line->prev_line) line->prev_line->next_line = fresh;
        line->prev_line = fresh;
    } else {
        fresh->next_line = line->next_line;
        fresh->prev_line = line;
        if (line->next_line) line->next_line->prev_line = fresh;
        line->next_line = fresh;
    }
    return fresh;
}

LD_TEXT* ld_new_chunk(LD_TEXT* chunk) {
    LD_TEXT* fresh = ld_alloc();
    if (fresh && chunk) {
        // The old successor is saved in the new chunk first; the other order would lose the rest
        // of the chain.
        fresh->next_chunk = chunk->next_chunk;
        chunk->next_chunk = fresh;
    }
    return fresh;
}

LD_TEXT* ld_copy_line(const LD_TEXT* line) { return q7ldlcpy(line, nullptr); }

// Without mode 'r' the line is only detached, and its chunks then belong to the caller. A null
// head is allowed when the caller keeps no head pointer.
LD_TEXT* ld_delete_line(LD_TEXT** head, LD_TEXT* line, int mode) {
    if (!line) return nullptr;
    LD_TEXT* next = line->next_line;
    if (line->prev_line) line->prev_line->next_line = next;
    if (next) next->prev_line = line->prev_line;
    if (head && *head == line) *head = next;
    line->next_line = line->prev_line = nullptr;
    if (mode == 'r') {
        for (LD_TEXT* c = line; c;) {
            // Read before ld_free, because the chunk may not be touched once it is back in the
            // pool.
            LD_TEXT* n = c->next_chunk;
            ld_free(c);
            c = n;
        }
    }
    return next;
}

}  // namespace zepa
