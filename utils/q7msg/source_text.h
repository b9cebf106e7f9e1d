// Reading a message source (.msg): lines, the two-line message entries and
// the cleaning of their texts, plus the escaping of texts for the comments
// of the generated header.
//
// A source is bytes; a line ends at LF (a CR before it belongs to the line);
// the text ends at the first NUL or 0x1A. A line that begins with CR, '#' or
// '*' is a comment. Each message is an identifier line (identifier of 1 to 20
// Latin letters, digits or '_', not starting with a digit, then blanks or
// tabs, then the Russian text) followed by the English line, which begins
// with a blank or a tab. Messages are numbered in source order from 0.
#pragma once

#include <string>

namespace q7msg {

// Cleans one text: drops leading blanks and tabs, trailing blanks, tabs, CRs
// and LFs, a pair of enclosing double quotes, then resolves the escapes.
std::string msgc_unescape(const std::string& raw);
// Escapes a text for a "///< '...'" comment of the generated header.
std::string msgc_comment_escape(const std::string& text);

class SourceReader {
public:
    explicit SourceReader(std::string text) : text_(std::move(text)) {}
    // The next line that is not a comment, with its LF; false at the end.
    // Every line consumed, comments included, adds one to the line counter.
    bool read_line(std::string& line);
    int line_counter() const { return line_; }

private:
    std::string text_;
    size_t pos_ = 0;
    int line_ = 1;
};

struct SourceMessage {
    std::string identifier, russian, english;
};

enum class ReadMsg { Message, End, UnexpectedEnd, BadLine };

// Reads one message. For BadLine, `bad_line` gets the offending line (without
// its line end) and `bad_number` its line number.
ReadMsg msgc_read_msg(SourceReader& src, SourceMessage& msg, std::string& bad_line, int& bad_number);

}  // namespace q7msg
