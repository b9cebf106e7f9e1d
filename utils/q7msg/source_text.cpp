/*
 * Turns source text into messages and prepares texts for header comments. SourceReader hands out
 * lines and skips comments; msgc_read_msg takes two lines from it per call, checks their form and
 * passes both texts through msgc_unescape. The reader keeps its position and line counter between
 * calls, so calling until End walks the whole source. msgc_comment_escape works separately, on
 * texts that are already cleaned.
 */
#include "source_text.h"

#include <string_view>

namespace q7msg {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_latin(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string without_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

// Trimming comes before the quotes are removed, so quotes protect blanks at either end of a text.
// A quote without its partner stays in the text.
std::string msgc_unescape(const std::string& raw) {
    size_t b = 0, e = raw.size();
    while (b < e && is_blank(raw[b])) ++b;
    while (e > b && (raw[e - 1] == ' ' || raw[e - 1] == '\t' || raw[e - 1] == '\r' || raw[e - 1] == '\n')) --e;
    if (e - b >= 2 && raw[b] == '"' && raw[e - 1] == '"') {
        ++b;
        --e;
    }
    std::string out;
    for (size_t i = b; i < e; ++i) {
        const char c = raw[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 >= e) {
            out += c;
            continue;
        }
        const char n = raw[++i];
        int byte = -1;
        switch (n) {
            case '"': byte = '"'; break;
            case '\'': byte = '\''; break;
            case '?': byte = '?'; break;
            case '\\': byte = '\\'; break;
            case 'b': byte = '\b'; break;
            case 'f': byte = '\f'; break;
            case 'n': byte = '\n'; break;
            case 'r': byte = '\r'; break;
            case 't': byte = '\t'; break;
            case 'v': byte = '\v'; break;
            default: break;
        }
        // n is itself the first digit, so the loop starts at i, and the step back afterwards lets
        // the for loop move on to the next character. "\101" gives 65, while "\1012" reaches 522
        // and keeps 10.
        if (byte < 0 && is_octal(n)) {
            // Every octal digit that follows counts, the value kept modulo 256.
            unsigned v = 0;
            while (i < e && is_octal(raw[i])) v = (v * 8 + static_cast<unsigned>(raw[i++] - '0')) & 0xFF;
            --i;
            byte = static_cast<int>(v);
        } else if (byte < 0 && n == 'x') {
            unsigned v = 0;
            int digits = 0;
            // Takes two digits at most: "\x414" is the byte 0x41 followed by the character '4'.
            // With no digit at all the value is 0, which ends the text below.
            while (digits < 2 && i + 1 < e && hex_value(raw[i + 1]) >= 0) {
                v = v * 16 + static_cast<unsigned>(hex_value(raw[++i]));
                ++digits;
            }
            byte = static_cast<int>(v);
        }
        // An unknown escape such as "\q" keeps both of its characters.
        if (byte < 0) {
            out += '\\';
            out += n;
            continue;
        }
        if (byte == 0) break;  // a zero byte ends the text
        out += static_cast<char>(byte);
    }
    return out;
}

// Control characters become two backslashes and a letter or hex code, so LF turns into \\n and
// byte 0x1B into \\x1b; Doxygen shows the doubled backslash as one. Its special characters get a
// single backslash.
std::string msgc_comment_escape(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        // Without the cast, Cyrillic bytes would be negative where char is signed and be taken for
        // control characters.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20) {
            out += "\\\\";
            switch (c) {
                case 7: out += 'a'; break;
                case 9: out += 't'; break;
                case 10: out += 'n'; break;
                case 11: out += 'v'; break;
                case 12: out += 'f'; break;
                case 13: out += 'r'; break;
                default:
                    out += 'x';
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
            }
        } else if (std::string_view("\\@#$%&").find(ch) != std::string_view::npos) {
            out += '\\';
            out += ch;
        } else {
            out += ch;
        }
    }
    return out;
}

bool SourceReader::read_line(std::string& line) {
    while (pos_ < text_.size()) {
        const size_t lf = text_.find('\n', pos_);
        const size_t end = lf == std::string::npos ? text_.size() : lf + 1;
        line = text_.substr(pos_, end - pos_);
        pos_ = end;
        ++line_;
        // A line taken here has at least one character, its LF if nothing else. A bare LF is
        // therefore no comment, and msgc_read_msg rejects it as an identifier line.
        const char first = line[0];
        if (first == '\r' || first == '#' || first == '*') continue;
        return true;
    }
    return false;
}

// Both lines are fetched before either is checked, so a malformed identifier line at the very end
// of the source gives UnexpectedEnd, not BadLine. The message is filled in after all checks have
// passed.
ReadMsg msgc_read_msg(SourceReader& src, SourceMessage& msg, std::string& bad_line, int& bad_number) {
    // Error lines are numbered from where this message's reading began;
    // comment lines skipped on the way are not added.
    const int start = src.line_counter();
    std::string id_line, en_line;
    if (!src.read_line(id_line)) return ReadMsg::End;
    if (!src.read_line(en_line)) return ReadMsg::UnexpectedEnd;
    auto bad = [&](const std::string& line, int number) {
        bad_line = without_line_end(line);
        bad_number = number;
        return ReadMsg::BadLine;
    };
    if (!is_latin(id_line[0]) && id_line[0] != '_') return bad(id_line, start);
    if (!is_blank(en_line[0])) return bad(en_line, start + 1);
    size_t n = 1;
    while (n < id_line.size() && (is_latin(id_line[n]) || is_digit(id_line[n]) || id_line[n] == '_')) ++n;
    // Twenty characters pass, 21 do not. The length test must precede id_line[n], as the
    // identifier may run to the end of the text. A blank has to follow even when the Russian text
    // is empty.
    if (n > 20 || n >= id_line.size() || !is_blank(id_line[n])) return bad(id_line, start);
    msg.identifier = id_line.substr(0, n);
    msg.russian = msgc_unescape(id_line.substr(n));
    msg.english = msgc_unescape(en_line);
    return ReadMsg::Message;
}

}  // namespace q7msg
