// The exported long-text functions. Every builder first reserves all the
// chunks it will need, so a pool that runs dry leaves the caller's text as it
// was (q7ldftxt excepted: it gives everything back, as its contract says).
#include <algorithm>
#include <cstring>

#include "ld_text.h"
#include "export.h"

namespace zepa {
namespace {

// Chunks taken in advance, chained through next_chunk.
class Reserve {
public:
    Reserve() = default;
    // A copy would own the same chain, and both destructors would give back the same chunks.
    Reserve(const Reserve&) = delete;
    Reserve& operator=(const Reserve&) = delete;
    // Returns whatever was not taken, so callers can leave early without cleaning up.
    ~Reserve() {
        while (head_) ld_free(take());
    }
    bool fill(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            LD_TEXT* c = ld_alloc();
            // Chunks already obtained stay in the chain, and the destructor gives them back.
            if (!c) return false;
            c->next_chunk = head_;
            head_ = c;
        }
        return true;
    }
    LD_TEXT* take() {
        LD_TEXT* c = head_;
        if (c) {
            head_ = c->next_chunk;
            // Without this the taken chunk would still lead into the reserve, and set_line_text
            // would write to or free chunks that the reserve also owns.
            c->next_chunk = nullptr;
        }
        return c;
    }

private:
    LD_TEXT* head_ = nullptr;
};

// The character at the returned offset is '\n' or the final NUL; callers test it to see whether
// another piece follows.
size_t piece_length(const char* text) {
    const char* nl = std::strchr(text, '\n');
    return nl ? static_cast<size_t>(nl - text) : std::strlen(text);
}

// An empty piece still needs a chunk, since a line exists only through its first chunk. 39
// characters need 1 chunk, 40 need 2.
size_t chunks_for(size_t n) { return n == 0 ? 1 : (n + LD_CHUNK_CHARS - 1) / LD_CHUNK_CHARS; }

size_t chunk_chars(const LD_TEXT* c) { return strnlen(c->buf, LD_CHUNK_CHARS); }

LD_TEXT* last_chunk(LD_TEXT* line) {
    while (line->next_chunk) line = line->next_chunk;
    return line;
}

// True when every chunk of the line's chain is a chunk in use. A bad chunk
// is reported; a plain string holder (size 0) is no chunk to build on and is
// refused quietly.
bool line_sound(const LD_TEXT* line) {
    // Checks this line's chain only, not the lines after it.
    for (const LD_TEXT* c = line; c; c = c->next_chunk) {
        if (c->size != LD_CHUNK_SIZE) {
            if (ld_is_bad(c)) ld_bad_chunk(c);
            return false;
        }
    }
    return true;
}

void free_chain(LD_TEXT* c) {
    while (c) {
        LD_TEXT* n = c->next_chunk;
        ld_free(c);
        c = n;
    }
}

// Writes n characters into the line's existing chunks (first..), taking new
// chunks from the reserve; surplus chunks of the chain go back.
void set_line_text(LD_TEXT* line, const char* text, size_t n, Reserve& r) {
    LD_TEXT* c = line;
    size_t done = 0;
    for (;;) {
        // Clears the whole buffer so that the bytes after a shorter text are zero.
        std::memset(c->buf, 0, sizeof c->buf);
        const size_t k = n - done < LD_CHUNK_CHARS ? n - done : LD_CHUNK_CHARS;
        std::memcpy(c->buf, text + done, k);
        done += k;
        // Tested after the copy, so an empty text clears the first chunk and stops there. 80
        // characters fill 39, 39 and 2.
        if (done >= n) break;
        // The reserve must cover chunks_for(n) less the chunks already in the chain; an empty
        // reserve would put null here and the next round would write through it.
        if (!c->next_chunk) c->next_chunk = r.take();
        c = c->next_chunk;
    }
    free_chain(c->next_chunk);
    c->next_chunk = nullptr;
}

size_t chain_length(const LD_TEXT* c) {
    size_t n = 0;
    for (; c; c = c->next_chunk) ++n;
    return n;
}

// Appends n characters to the line behind its present text.
void append_to_line(LD_TEXT* line, const char* text, size_t n, Reserve& r) {
    LD_TEXT* c = last_chunk(line);
    size_t have = chunk_chars(c), done = 0;
    while (done < n) {
        // A new chunk is taken only while characters remain, so text that exactly fills the last
        // chunk adds no empty one. append_need counts by the same rule.
        if (have == LD_CHUNK_CHARS) {
            c->next_chunk = r.take();
            c = c->next_chunk;
            have = 0;
        }
        const size_t k = std::min(n - done, LD_CHUNK_CHARS - have);
        std::memcpy(c->buf + have, text + done, k);
        have += k;
        done += k;
    }
}

size_t append_need(const LD_TEXT* line, size_t n) {
    const LD_TEXT* c = line;
    while (c->next_chunk) c = c->next_chunk;
    // With 30 characters in the last chunk and 50 to add, 9 fit and the other 41 need 2 chunks.
    const size_t room = LD_CHUNK_CHARS - chunk_chars(c);
    return n <= room ? 0 : (n - room + LD_CHUNK_CHARS - 1) / LD_CHUNK_CHARS;
}

// A trailing '\n' counts as one more, empty line: "ab\n" needs 2 chunks.
size_t lines_need(const char* text) {
    size_t need = 0;
    for (const char* p = text;;) {
        const size_t n = piece_length(p);
        need += chunks_for(n);
        if (p[n] != '\n') return need;
        p += n + 1;
    }
}

// A chain of new lines made of the pieces of `text`; the last line goes to
// *last. The reserve must hold lines_need(text) chunks.
LD_TEXT* build_lines(const char* text, Reserve& r, LD_TEXT** last) {
    LD_TEXT* first = nullptr;
    LD_TEXT* prev = nullptr;
    for (const char* p = text;;) {
        const size_t n = piece_length(p);
        // Takes the line's first chunk; set_line_text draws the others from the same reserve,
        // which together makes chunks_for(n).
        LD_TEXT* line = r.take();
        set_line_text(line, p, n, r);
        line->prev_line = prev;
        if (prev) prev->next_line = line;
        else first = line;
        prev = line;
        if (p[n] != '\n') break;
        p += n + 1;
    }
    *last = prev;
    return first;
}

// All chunks are reserved before any line is built, so null means nothing was created.
LD_TEXT* new_lines(const char* text, LD_TEXT** last) {
    Reserve r;
    if (!r.fill(lines_need(text))) return nullptr;
    return build_lines(text, r, last);
}

void free_lines_from(LD_TEXT* ld) {
    // Ends the preceding text at its last remaining line, but only if that line really points
    // here.
    if (ld && ld->prev_line && ld->prev_line->next_line == ld) ld->prev_line->next_line = nullptr;
    for (LD_TEXT* line = ld; line && line->size == LD_CHUNK_SIZE;) {
        LD_TEXT* next = line->next_line;
        free_chain(line);
        // Stops when the text is linked as a ring. The pointer is only compared, as the chunk of
        // ld is already back in the pool.
        line = next == ld ? nullptr : next;
    }
}

}  // namespace
}  // namespace zepa

using namespace zepa;

// Stores text up to the first '\n' only. A given line keeps its address and line links, and its
// chunks are reused; with a null line a new one is made.
ZEPA_EXPORT LD_TEXT* q7ldfstr(const char* text, LD_TEXT* line) {
    if (line && !line_sound(line)) return nullptr;
    if (!text) return line;
    const size_t n = piece_length(text);
    const size_t have = line ? chain_length(line) : 0;
    const size_t need = chunks_for(n);
    Reserve r;
    // The comparison comes first because both counts are unsigned and need - have would wrap for a
    // chain that is already long enough.
    if (need > have && !r.fill(need - have)) return nullptr;
    if (!line) line = r.take();
    set_line_text(line, text, n, r);
    return line;
}

// Replaces the text starting at ld: "a\nb" put into three lines leaves "a" in ld, gives back the
// old second and third lines and links a new "b". An unsound ld is refused without being freed,
// while a dry pool frees it, so null does not tell the caller which happened.
ZEPA_EXPORT LD_TEXT* q7ldftxt(const char* text, LD_TEXT* ld) {
    if (ld && !line_sound(ld)) return nullptr;
    if (!text) return ld;
    const size_t first_len = piece_length(text);
    LD_TEXT* rest = nullptr;
    LD_TEXT* rest_last = nullptr;
    if (text[first_len] == '\n') {
        // The later lines are built before ld is changed; they stay separate until the old
        // followers are gone.
        rest = new_lines(text + first_len + 1, &rest_last);
        if (!rest) {
            free_lines_from(ld);
            return nullptr;
        }
    }
    LD_TEXT* first = q7ldfstr(text, ld);
    if (!first) {
        free_lines_from(rest);
        free_lines_from(ld);
        return nullptr;
    }
    if (first->next_line) {
        LD_TEXT* following = first->next_line;
        // Both links are cut before freeing, so free_lines_from works on a text of its own and
        // cannot reach the kept first line.
        following->prev_line = nullptr;
        first->next_line = nullptr;
        free_lines_from(following);
    }
    if (rest) {
        first->next_line = rest;
        rest->prev_line = first;
    }
    return first;
}

// Modes 'a', 'b' and 'n' insert new lines after ld, before the first line and after the last.
// Modes 'c' and 'l' extend the characters of ld or of the last line. Only 'b' returns a new head;
// a null ld starts a new text whatever the mode.
ZEPA_EXPORT LD_TEXT* q7ldadd(int mode, LD_TEXT* ld, const char* text) {
    if (!text) return ld;
    if (!ld) return q7ldftxt(text, nullptr);
    if (!line_sound(ld)) return nullptr;
    switch (mode) {
    case 'a':
    case 'b':
    case 'n': {
        LD_TEXT* last = nullptr;
        LD_TEXT* lines = new_lines(text, &last);
        if (!lines) return nullptr;
        LD_TEXT* at = ld;
        if (mode == 'b') {
            while (at->prev_line && at->prev_line != ld) at = at->prev_line;
            last->next_line = at;
            at->prev_line = last;
            return lines;
        }
        if (mode == 'n') {
            while (at->next_line && at->next_line != ld) at = at->next_line;
        }
        // The new lines take over the old successor before at->next_line is overwritten, otherwise
        // the rest of the text would be lost.
        last->next_line = at->next_line;
        if (at->next_line) at->next_line->prev_line = last;
        at->next_line = lines;
        lines->prev_line = at;
        return ld;
    }
    case 'c':
    case 'l': {
        LD_TEXT* line = ld;
        if (mode == 'l') {
            while (line->next_line && line->next_line != ld) line = line->next_line;
        }
        // Count first, so that a dry pool changes nothing.
        size_t need = 0;
        // Walks the lines just as the writing loop below will: the first piece extends this line,
        // later pieces extend the lines that already follow, and only pieces beyond the end become
        // new lines.
        const LD_TEXT* cur = line;
        for (const char* p = text;;) {
            const size_t n = piece_length(p);
            if (cur) {
                // Only ld was checked on entry, so each further line is checked before anything is
                // written.
                if (!line_sound(cur)) return nullptr;
                need += append_need(cur, n);
            } else {
                // For a last line of 38 characters, adding "ab", '\n' and 40 more needs 1 chunk
                // for the overflow and 2 for the new line, 3 in all.
                need += chunks_for(n);
            }
            if (p[n] != '\n') break;
            p += n + 1;
            cur = cur ? cur->next_line : nullptr;
        }
        Reserve r;
        if (!r.fill(need)) return nullptr;
        LD_TEXT* target = line;
        for (const char* p = text;;) {
            const size_t n = piece_length(p);
            append_to_line(target, p, n, r);
            if (p[n] != '\n') break;
            p += n + 1;
            if (!target->next_line) {
                // This is the first of the chunks counted by chunks_for for the new line;
                // append_to_line takes the others.
                LD_TEXT* fresh = r.take();
                fresh->prev_line = target;
                target->next_line = fresh;
            }
            target = target->next_line;
        }
        return ld;
    }
    default:
        return nullptr;
    }
}

// size includes the NUL, and longer text is cut. A null line or a string holder gives an empty
// string; a bad first chunk gives null and leaves out unwritten.
ZEPA_EXPORT char* q7ldtstr(const LD_TEXT* line, char* out, int size) {
    if (!out || size <= 0) return out;
    if (ld_is_bad(line)) {
        ld_bad_chunk(line);
        return nullptr;
    }
    size_t len = 0;
    const size_t room = static_cast<size_t>(size) - 1;
    if (line && line->size == LD_CHUNK_SIZE) {
        for (const LD_TEXT* c = line; c && len < room; c = c->next_chunk) {
            const size_t k = std::min(chunk_chars(c), room - len);
            std::memcpy(out + len, c->buf, k);
            len += k;
        }
    }
    out[len] = '\0';
    return out;
}

ZEPA_EXPORT char* q7ldttxt(const LD_TEXT* ld, char* buf, int size) {
    if (!buf || size <= 0) return buf;
    if (ld_is_bad(ld)) {
        ld_bad_chunk(ld);
        return nullptr;
    }
    size_t len = 0;
    buf[0] = '\0';
    // A later line whose size is not 40 ends the text quietly; only a bad first chunk is reported.
    for (const LD_TEXT* line = ld; line && line->size == LD_CHUNK_SIZE;) {
        q7ldtstr(line, buf + len, size - static_cast<int>(len));
        len += std::strlen(buf + len);
        const LD_TEXT* next = line->next_line;
        // Goes on only if both '\n' and the NUL still fit. With size 4, lines "ab" and "cd" give
        // "ab\n", so a cut text can end in a newline.
        if (!next || next == ld || len + 1 >= static_cast<size_t>(size)) break;
        buf[len++] = '\n';
        buf[len] = '\0';
        line = next;
    }
    return buf;
}

// Counts the characters of one line across its chunks. Null and string holders give 0, a bad first
// chunk -1.
ZEPA_EXPORT int q7ldlen(const LD_TEXT* line) {
    if (!line) return 0;
    if (ld_is_bad(line)) return ld_bad_chunk(line);
    if (line->size == 0) return 0;
    size_t n = 0;
    for (const LD_TEXT* c = line; c; c = c->next_chunk) n += chunk_chars(c);
    return static_cast<int>(n);
}

ZEPA_EXPORT int q7ldltxt(const LD_TEXT* ld) {
    if (!ld) return 0;
    if (ld_is_bad(ld)) return ld_bad_chunk(ld);
    int n = 0;
    // Coming back to ld ends the count, so a ring is counted once.
    for (const LD_TEXT* line = ld; line; line = line->next_line == ld ? nullptr : line->next_line) ++n;
    return n;
}

// Lines are numbered from 1, and n of 1 or less returns ld itself. Running past the end, or round
// a ring, gives null.
ZEPA_EXPORT LD_TEXT* q7ldFindString(LD_TEXT* ld, int n) {
    if (ld_is_bad(ld)) {
        ld_bad_chunk(ld);
        return nullptr;
    }
    LD_TEXT* line = ld;
    for (int i = 1; i < n && line; ++i) {
        line = line->next_line;
        if (line == ld) return nullptr;
    }
    return line;
}

ZEPA_EXPORT LD_TEXT* q7ldlcpy(const LD_TEXT* line, LD_TEXT* dst) {
    if (!line) return dst;
    if (ld_is_bad(line)) {
        ld_bad_chunk(line);
        return nullptr;
    }
    if (dst && !line_sound(dst)) return nullptr;
    // A string holder has no chunks to copy, so its string goes through q7ldfstr and is cut at the
    // first '\n'.
    if (line->size == 0) return q7ldfstr(line->text, dst);
    if (!line_sound(line)) return nullptr;
    const size_t need = chain_length(line);
    const size_t have = dst ? chain_length(dst) : 0;
    Reserve r;
    if (need > have && !r.fill(need - have)) return nullptr;
    if (!dst) dst = r.take();
    LD_TEXT* d = dst;
    for (const LD_TEXT* s = line;;) {
        // Only the characters are copied; text must keep pointing at the destination's own buffer,
        // and dst keeps its place among its lines.
        std::memcpy(d->buf, s->buf, sizeof d->buf);
        d->buf[LD_CHUNK_CHARS] = '\0';
        s = s->next_chunk;
        if (!s) break;
        if (!d->next_chunk) d->next_chunk = r.take();
        d = d->next_chunk;
    }
    // A destination that was longer gives back its surplus chunks.
    free_chain(d->next_chunk);
    d->next_chunk = nullptr;
    return dst;
}

// Frees from ld to the end and leaves earlier lines in place. The result is null in every case, so
// callers can assign it to their pointer; a string holder is not freed.
ZEPA_EXPORT LD_TEXT* q7ldtxtdl(LD_TEXT* ld) {
    if (ld_is_bad(ld)) {
        ld_bad_chunk(ld);
        return nullptr;
    }
    if (ld && ld->size == LD_CHUNK_SIZE) free_lines_from(ld);
    return nullptr;
}
