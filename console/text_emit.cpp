/*
 * Turns text lines into character and attribute pairs through one shared emitter, which holds both
 * the source position and the target pointer. con_text_begin sets it up, con_text_emit advances
 * both, and con_text_next moves only the source, so the cells of successive lines follow each
 * other. con_chain_chars copies characters without touching that state.
 */
#include "text_emit.h"

#include <algorithm>

namespace zepa {
namespace {

struct Emitter {
    const TextSource* text = nullptr;
    int line = 0;
    size_t pos = 0;  // next character of the line
    uint8_t* cells = nullptr;
    uint8_t attribute = 7, blank = ' ';
} g;

// A missing text or line reads as empty, so the emitter fills its cells with blanks.
std::string_view current_line() {
    if (!g.text || g.line < 0 || g.line >= g.text->line_count()) return {};
    return g.text->line(g.line);
}

void put(uint8_t ch) {
    g.cells[0] = ch;
    g.cells[1] = g.attribute;
    g.cells += 2;
}

}  // namespace

void con_text_begin(const TextSource* text, int line, uint8_t* cells, int attribute, int character) {
    g.text = text;
    g.line = line;
    g.pos = 0;
    g.cells = cells;
    g.attribute = static_cast<uint8_t>(attribute);
    g.blank = static_cast<uint8_t>(character);
}

void con_text_next() {
    ++g.line;
    g.pos = 0;
}

void con_text_emit(int skip, int n) {
    if (!g.cells || n <= 0) return;
    int done = 0;
    if (skip < 0) {
        for (; done < std::min(-skip, n); ++done) put(g.blank);
    } else {
        // The position may pass the end of the line; later pieces are then blank.
        g.pos += static_cast<size_t>(skip);
    }
    std::string_view s = current_line();
    for (; done < n && g.pos < s.size(); ++done) put(static_cast<uint8_t>(s[g.pos++]));
    for (; done < n; ++done) put(g.blank);
}

int con_chain_chars(const TextSource* text, int line, int column, int n, char* out) {
    if (!out) return -3;
    out[0] = 0;
    if (!text || line < 0 || line >= text->line_count() || column < 0) return -3;
    std::string_view s = text->line(line);
    if (static_cast<size_t>(column) >= s.size()) return -3;
    // A negative n copies nothing and returns 0.
    int count = std::max(0, std::min(n, static_cast<int>(s.size()) - column));
    for (int i = 0; i < count; ++i) out[i] = s[static_cast<size_t>(column + i)];
    out[count] = 0;
    return count;
}

}  // namespace zepa
