// Reading a "TREE:" trace line: the head (identifier, op, levels) and the
// typed key and data values, with the replayer's own op table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q7zepa32.h"

namespace zepa::rerun {

// The replayer's own op codes, beside the tree ops 0..50.
enum ReplayOp {
    OP_OPEN = 100,
    OP_CLOSE = 101,
    OP_TR_BEG = 102,
    OP_TR_END = 103,
    OP_TR_BRK = 104,
    OP_MATTR = 105,
    OP_PAUSE = 106,
    OP_COMPARE = 107
};

// Value type of a key or data the line does not give.
constexpr int kNoValue = 32;
// Byte data of a "dX=L<n>" value: n zero bytes, at most this many.
constexpr int kMaxByteData = 61440;

// A position in the line being read.
struct LineCursor {
    const std::string& text;
    size_t at = 0;
    char peek() const { return at < text.size() ? text[at] : '\0'; }
    bool at_end() const { return at >= text.size(); }
    void skip_blanks();
    bool starts_with(const char* s) const;
    // The next blank-separated word, at most `max` characters (longer words are cut).
    std::string word(size_t max);
    std::string rest() const { return at < text.size() ? text.substr(at) : std::string(); }
};

struct TraceHead {
    std::string ident;
    int op = -1;
    int local_level = 0;
    int global_level = 0;
};

// Parses the head after "TREE:": 0, -11 a line too short, -12 bad layout or
// op (the message is printed). The levels are read only for the ops whose
// lines carry them (op_has_levels).
int parse_head(LineCursor& c, TraceHead& h);
// Whether the op's line carries a level after the op name.
bool op_has_levels(int op);

// A typed value as the Tree functions take it.
struct Value {
    int type = kNoValue;
    int32_t i = 0;
    float f = 0;
    double d = 0;
    char text[256] = {};
    TREE_BYTES bytes{0, nullptr};
    std::vector<uint8_t> hex;
    void* ptr();
};

// Reads a key ('k') or data ('d') value at the cursor: 0 (type kNoValue when
// the line has none), -18 something that is not a value of that kind.
int parse_value(LineCursor& c, char letter, Value& v);

}  // namespace zepa::rerun
