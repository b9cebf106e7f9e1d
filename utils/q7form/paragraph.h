// Paragraph formatting of Q7FORM: input lines are joined into a pending
// text, cut into lines between the margins (hyphenating where the rules
// allow) and justified.
#pragma once

#include <functional>
#include <string>

namespace q7form {

// Delivers the next input line without its line end: 1, or -1 at the end of
// the input (or of a formatting stretch, at a control line).
using GetLine = std::function<int(std::string& line)>;
// Takes one output line; a negative result stops the formatting.
using PutLine = std::function<int(const std::string& line)>;

enum : int {
    FORM_PARA_OK = 0,
    FORM_PARA_MARGINS = -1,  // LM 1..160, RM 2..160, IN 0..160, width at least 3
    FORM_PARA_NO_HOOK = -2,
    FORM_PARA_OUTPUT = -3,   // the put-line hook failed
};

// Formats what `get` delivers until it returns a negative value.
int form_paragraph(unsigned flags, int lm, int rm, int in, const GetLine& get, const PutLine& put);

// One input line made ready for joining (tabs, DM, CO, DS, IS). `joins_tight`
// tells that a last minus was removed and the next line joins without a blank.
std::string form_clean_line(const std::string& raw, unsigned flags, bool& joins_tight);

// Cuts one line of at most `width` characters off the front of `pending`.
std::string form_break(std::string& pending, int width, unsigned flags);

// The position after which the word at `start` may be split so that the
// line up to there and a '-' fits in `width`; -1 when it may not be split.
int form_hyphen(const std::string& text, size_t start, int width, unsigned flags);

// Widens the gaps between words (the leading blanks kept) to `width`.
std::string form_widen(const std::string& line, int width);

// Justifies one line and puts the left margin in front of it.
std::string form_justify(std::string line, bool last, unsigned flags, int width, int lm);

}  // namespace q7form
