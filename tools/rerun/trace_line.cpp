// The "TREE:" line grammar of the engine's operation trace, read back.
#include "trace_line.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "rerun.h"
#include "tree_engine.h"

namespace zepa::rerun {
namespace {

// The six-character "PAUSE\n" matches only when the line ends right after the newline, because its
// terminator is compared too.
struct NamedOp {
    const char* name;  // compared over 7 characters (a shorter name ends the compare)
    int code;
};
constexpr NamedOp kReplayOps[] = {
    {"OPEN   ", OP_OPEN},    {"Open   ", OP_OPEN},    {"open   ", OP_OPEN},
    {"CLOSE  ", OP_CLOSE},   {"Close  ", OP_CLOSE},   {"close  ", OP_CLOSE},
    {"Tr_Beg ", OP_TR_BEG},  {"Tr_End ", OP_TR_END},  {"Tr_End\n", OP_TR_END},
    {"Tr_Brk ", OP_TR_BRK},  {"Tr_Brk\n", OP_TR_BRK}, {"mAttr  ", OP_MATTR},
    {"PAUSE  ", OP_PAUSE},   {"PAUSE \n", OP_PAUSE},  {"PAUSE\n", OP_PAUSE},
    {"Pause  ", OP_PAUSE},   {"Pause \n", OP_PAUSE},  {"Pause\n", OP_PAUSE},
    {"pause  ", OP_PAUSE},   {"pause \n", OP_PAUSE},  {"pause\n", OP_PAUSE},
    {"COMPARE", OP_COMPARE}, {"Compare", OP_COMPARE}, {"compare", OP_COMPARE},
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

int bad_line(int rc, const char* format) {
    say(format, place().number, place().path.c_str());
    return rc;
}

// The op named at the cursor and the length of its name; -1 when none.
int lookup_op(const LineCursor& c, size_t* len) {
    const char* at = c.text.c_str() + c.at;
    // Tree op names are tried before the replayer's own table, so a text matching both gets the
    // tree code. The name "*******" is passed over and never matches.
    for (int op = 0; op <= 50; ++op) {
        const char* name = tree_op_name(op);
        if (std::strcmp(name, "*******") != 0 && std::strncmp(at, name, 7) == 0) {
            *len = 7;
            return op;
        }
    }
    for (const NamedOp& n : kReplayOps) {
        if (std::strncmp(at, n.name, 7) == 0) {
            *len = std::strlen(n.name);
            return n.code;
        }
    }
    return -1;
}

// A level number: a sign and digits, then blanks.
int read_number(LineCursor& c) {
    c.skip_blanks();
    // atoi does not tell where it stopped, so the cursor is stepped over the sign and digits
    // separately. Without digits the level is 0.
    const int v = std::atoi(c.text.c_str() + c.at);
    if (c.peek() == '-' || c.peek() == '+') ++c.at;
    while (std::isdigit(static_cast<unsigned char>(c.peek()))) ++c.at;
    // Leaves the cursor on what follows, which lets parse_head test for "SL=" directly: "3 SL=5"
    // gives 3, then 5.
    c.skip_blanks();
    return v;
}

// A quoted text with the trace's escapes, at most 255 characters.
int read_text(LineCursor& c, char* out) {
    if (c.peek() != '"') return -18;
    ++c.at;
    size_t n = 0;
    while (!c.at_end() && c.peek() != '"' && c.peek() != '\n') {
        char ch = c.peek();
        ++c.at;
        if (ch == '\\' && !c.at_end()) {
            const char e = c.peek();
            ++c.at;
            // A letter other than n, r or t stands for itself, so \" puts a quote into the text
            // without ending it.
            ch = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        // Characters past 255 are read but dropped, so the cursor still gets to the closing quote.
        // With the terminator, out needs 256 bytes.
        if (n < 255) out[n++] = ch;
    }
    out[n] = '\0';
    if (c.peek() == '"') ++c.at;
    return 0;
}

// Reads the value of type letter `t` after "<letter><t>=" into v.
int read_typed(LineCursor& c, char t, Value& v) {
    const char* start = c.text.c_str() + c.at;
    char* end = nullptr;
    switch (t) {
    case 'd':
        v.d = std::strtod(start, &end);
        v.type = TREE_T_DOUBLE;
        break;
    case 'f':
        v.f = static_cast<float>(std::strtod(start, &end));
        v.type = TREE_T_FLOAT;
        break;
    case 'i':
        // Base 0 lets the prefix decide: 0x10 gives 16, 010 gives 8.
        v.i = static_cast<int32_t>(std::strtol(start, &end, 0));
        v.type = TREE_T_INT;
        break;
    case 't':
        v.type = TREE_T_TEXT;
        // read_text moves the cursor itself and end is still null here, so the step after the
        // switch must not run.
        return read_text(c, v.text);
    default: return -18;
    }
    // When strtod or strtol finds no number, end equals start: the value is 0 and the cursor
    // stays.
    c.at += static_cast<size_t>(end - start);
    return 0;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// The byte buffer of "dX=L<n>" values: zero-filled once, reused.
uint8_t* zero_bytes() {
    // Every caller gets the same storage, so bytes written through one value would show up in the
    // next.
    static std::vector<uint8_t> buffer;
    if (buffer.empty()) buffer.assign(kMaxByteData, 0);
    return buffer.data();
}

}  // namespace

void LineCursor::skip_blanks() {
    while (is_blank(peek())) ++at;
}

bool LineCursor::starts_with(const char* s) const { return text.compare(at, std::strlen(s), s) == 0; }

std::string LineCursor::word(size_t max) {
    skip_blanks();
    std::string w;
    while (!at_end() && static_cast<unsigned char>(peek()) > ' ') {
        if (w.size() < max) w += peek();
        ++at;
    }
    return w;
}

// Points into this Value, so the result lasts only as long as the Value does. For bytes it is the
// address of the TREE_BYTES member, not of the data; without a value it is null.
void* Value::ptr() {
    switch (type) {
    case TREE_T_INT: return &i;
    case TREE_T_FLOAT: return &f;
    case TREE_T_DOUBLE: return &d;
    case TREE_T_TEXT: return text;
    case TREE_T_BYTES: return &bytes;
    default: return nullptr;
    }
}

// Of the tree ops this leaves 0..39, 46 and 47; the replayer's own codes start at 100 and carry no
// level.
bool op_has_levels(int op) {
    if (op >= 40 && op <= 45) return false;
    if (op >= 48 && op <= 50) return false;
    return op < 100;
}

int parse_head(LineCursor& c, TraceHead& h) {
    if (c.text.size() < 20) return bad_line(-11, "Bad line #%ld in file: %s\n");
    c.at = 5;
    c.skip_blanks();
    std::string ident = c.text.substr(c.at, 8);
    // The cursor passes the whole eight-column field before the padding is trimmed, so the gap is
    // looked for in the right columns even after a short identifier.
    c.at += ident.size();
    while (ident.size() > 1 && is_blank(ident.back())) ident.pop_back();
    h.ident = ident;
    const std::string gap = c.text.substr(c.at, 4);
    if (gap != "    " && gap != " GO ") return bad_line(-12, "Bad line #%ld in file: %s\n");
    c.at += 4;
    c.skip_blanks();
    size_t len = 0;
    h.op = lookup_op(c, &len);
    if (h.op < 0) return bad_line(-12, "Bad Operation. Line #%ld in file: %s\n");
    c.at += len;
    if (op_has_levels(h.op)) {
        h.local_level = read_number(c);
        if (c.starts_with("SL=")) {
            c.at += 3;
            h.global_level = read_number(c);
        }
    }
    return 0;
}

int parse_value(LineCursor& c, char letter, Value& v) {
    v = Value{};
    c.skip_blanks();
    if (c.starts_with("PSEUDO")) {
        c.at = std::min(c.at + 12, c.text.size());
        c.skip_blanks();
    }
    if (c.at_end() || static_cast<unsigned char>(c.peek()) < ' ') return 0;  // none
    // Wants the letter, a type and '=', as in "ki=42". The length test must come before the third
    // character is indexed.
    if (c.peek() != letter || c.at + 2 >= c.text.size() || c.text[c.at + 2] != '=') return -18;
    const char t = c.text[c.at + 1];
    c.at += 3;
    if (letter == 'd' && t == 'X') {
        if (c.peek() == 'L') ++c.at;
        const char* start = c.text.c_str() + c.at;
        char* end = nullptr;
        long n = std::strtol(start, &end, 0);
        c.at += static_cast<size_t>(end - start);
        n = std::max(0L, std::min(n, static_cast<long>(kMaxByteData)));  // a damaged length stays in the buffer
        v.type = TREE_T_BYTES;
        v.bytes = {static_cast<int32_t>(n), zero_bytes()};
        return 0;
    }
    if (letter == 'd' && t == 'x') {
        // Two digits make a byte, "0aFF" giving 10 and 255. At most 256 bytes are taken; further
        // digits stay unread at the cursor.
        while (v.hex.size() < 256 && static_cast<unsigned char>(c.peek()) > ' ') {
            const int hi = hex_digit(c.peek());
            const int lo = c.at + 1 < c.text.size() ? hex_digit(c.text[c.at + 1]) : -1;
            if (hi < 0 || lo < 0) break;  // a pair that is no hexadecimal pair ends the list
            v.hex.push_back(static_cast<uint8_t>(hi * 16 + lo));
            c.at += 2;
        }
        v.type = TREE_T_BYTES;
        // bytes borrows the storage of hex, so it holds only while hex is unchanged; a copy of v
        // would still point into v's own hex.
        v.bytes = {static_cast<int32_t>(v.hex.size()), v.hex.data()};
        return 0;
    }
    return read_typed(c, t, v);
}

}  // namespace zepa::rerun
