// Date formats (type 47) and time formats (48) as text, written with the
// date letters "dmynNc" and the time pattern "hh.mm.ssPp" of "q7conv": for
// example "dd.mm.yyyy", "?0d/Nnn/cy" or "hh:mm:ss pm". A value is 3 bytes:
// the u16 DATE_FORMAT word (little-endian) and the separator.
#include <cstring>
#include <string>

#include "conv_date_parts.h"

namespace zepa {
namespace {

// Translates format values to letter patterns and back. In the word, the lowest six bits hold
// three part codes of two bits each, first part lowest, with 0 for no part; the flags lie above
// them. Printing walks the codes in order, and parsing collects codes and flags from left to right
// and stores the value only at the end, so a rejected text leaves the destination unchanged. Both
// directions take their letters from the loaded texts on each call, so they must use the same
// texts for a pattern to read back.
unsigned word_of(const unsigned char* v) { return v[0] | (v[1] << 8); }

void put_value(unsigned char* v, unsigned word, char sep) {
    v[0] = static_cast<unsigned char>(word & 0xFF);
    v[1] = static_cast<unsigned char>(word >> 8);
    v[2] = static_cast<unsigned char>(sep);
}

// Two letters (or more for a year and a short name); a first letter of '0'
// or blank asks for that padding.
std::string padded(std::string letters, unsigned fmt) {
    // Zero padding wins when both bits are set; "dd" becomes "0d" or " d".
    if (fmt & DF_PAD_ZERO) letters[0] = '0';
    else if (fmt & DF_PAD_BLANK) letters[0] = ' ';
    return letters;
}

std::string date_part_letters(int code, unsigned fmt) {
    const char* L = conv_texts().date_letters;  // d m y n N c
    if (code == 1) return padded(std::string(2, L[0]), fmt);
    if (code == 2 && !(fmt & DF_MONTH_NAME)) return padded(std::string(2, L[1]), fmt);
    if (code == 2) {
        // The second letter tells the case of the rest of the name: "NN" all capitals, "Nn" a
        // leading capital, "nn" small. All capitals wins over a leading capital.
        std::string s = (fmt & DF_NAME_CAPS) ? std::string(2, L[4])
                        : (fmt & DF_NAME_CAPITAL) ? std::string{L[4], L[3]}
                                                  : std::string(2, L[3]);
        // A third letter marks the short name and repeats the second, giving "NNN", "Nnn" or
        // "nnn".
        if (fmt & DF_NAME_SHORT) s += s[1];
        return s;
    }
    std::string s((fmt & DF_YEAR4) ? 4 : 2, L[2]);
    // The current-year letter replaces the first year letter and keeps the length: "cy" or "cyyy".
    if (fmt & DF_CURRENT_YEAR) s[0] = L[5];
    return s;
}

int date_format_to_text(unsigned fmt, char sep, char* out) {
    std::string s = (fmt & DF_EMPTY_PARTS) ? "?" : "";
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        const int code = part_code(fmt, i);
        if (!code) continue;
        if (!first && sep) s += sep;
        first = false;
        s += date_part_letters(code, fmt);
    }
    // At most 15 characters come out: the '?', three parts of up to four letters and two
    // separators. For example, word 0x0139 with '.' gives "dd.mm.yyyy".
    std::memcpy(out, s.c_str(), s.size() + 1);
    return CONV_OK;
}

int time_format_to_text(unsigned fmt, char sep, char* out) {
    const char* P = conv_texts().time_pattern;  // h h . m m . s s P p
    // Indexed by part code, so slot 0 is only a filler; the positions skip the doubled letters and
    // the dots of the pattern.
    const char letters[4] = {0, P[0], P[3], P[6]};
    std::string s;
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        const int code = part_code(fmt, i);
        if (!code) continue;
        if (!first && sep) s += sep;
        first = false;
        s += padded(std::string(2, letters[code]), fmt);
    }
    if (fmt & TF_12HOUR) {
        s += ' ';
        s += (fmt & TF_SUFFIX_CAPS) ? P[8] : P[9];
        s += (fmt & TF_SUFFIX_CAPS) ? 'M' : 'm';
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return CONV_OK;
}

// One date part at `p`; its code, or 0 when the letters make no part.
int read_date_part(const char*& p, unsigned& flags) {
    const char* L = conv_texts().date_letters;
    unsigned pad = 0;
    const char* q = p;
    if (*q == '0' || *q == ' ') {
        pad = *q == '0' ? DF_PAD_ZERO : DF_PAD_BLANK;
        ++q;
    }
    const char c = *q;
    size_t run = 0;
    if (c == L[0] || c == L[1]) {
        while (q[run] == c) ++run;
        // The padding character counts as one of the two places, so "dd" and "0d" pass but "0dd"
        // does not.
        if (run + (pad ? 1 : 0) != 2) return 0;
        // Padding is one flag for the whole word: "0d/mm" is stored like "0d/0m" and prints back
        // that way.
        flags |= pad;
        p = q + run;
        return c == L[0] ? 1 : 2;
    }
    // Years and month names take no padding.
    if (pad) return 0;
    if (c == L[2] || c == L[5]) {
        // The first letter may be the current-year letter, so it is counted beforehand and only
        // plain year letters may follow.
        run = 1;
        while (q[run] == L[2]) ++run;
        if (run != 2 && run != 4) return 0;
        if (run == 4) flags |= DF_YEAR4;
        if (c == L[5]) flags |= DF_CURRENT_YEAR;
        p = q + run;
        return 3;
    }
    if (c == L[3] || c == L[4]) {
        while (q[run] == L[3] || q[run] == L[4]) ++run;
        if (run != 2 && run != 3) return 0;
        flags |= DF_MONTH_NAME;
        // The first two letters alone settle the case; a third one only makes the name short.
        if (q[0] == L[4] && q[1] == L[4]) flags |= DF_NAME_CAPS;
        else if (q[0] == L[4]) flags |= DF_NAME_CAPITAL;
        if (run == 3) flags |= DF_NAME_SHORT;
        p = q + run;
        return 2;
    }
    return 0;
}

// The test for NUL is needed because strchr also finds the terminator, which would make the end of
// the text look like a letter.
bool is_date_letter(char c) { return c && std::strchr(conv_texts().date_letters, c); }

int text_to_date_format(const char* text, unsigned char* v) {
    if (!*text) return CONV_EMPTY_FORMAT;
    const char* p = text;
    unsigned flags = 0;
    if (*p == '?') {
        flags |= DF_EMPTY_PARTS;
        ++p;
    }
    int codes[3] = {0, 0, 0}, n = 0;
    char sep = 0;
    while (*p && n < 3) {
        if (n > 0) {
            // The separator: one character that is no date letter, the same
            // between all parts.
            const bool starts_part = is_date_letter(*p) || ((*p == '0' || *p == ' ') && is_date_letter(p[1]));
            // A separator already in use is taken first, since a '0' or blank before a letter
            // would otherwise be read as padding.
            if (!starts_part || (sep && *p == sep)) {
                // The separator can be set only between the first two parts. If they touch, sep
                // stays 0 and a character between the later parts is rejected, as in "ddmm/yy".
                if (n == 1 && !sep) sep = *p;
                else if (*p != sep) return CONV_BAD_DATE;
                ++p;
            } else if (sep) {
                // The reverse case: a separator was used once and is now left out, as in
                // "dd/mmyy".
                return CONV_BAD_DATE;
            }
        }
        const int code = read_date_part(p, flags);
        if (!code) return CONV_BAD_DATE;
        for (int i = 0; i < n; ++i) {
            // A numeric month and a month name share code 2, so "mm/nn" is refused as well as
            // "dd/dd".
            if (codes[i] == code) return CONV_BAD_DATE;
        }
        codes[n++] = code;
    }
    // Text left after three parts is an error, and so is a format with a single part.
    if (*p || n < 2) return CONV_BAD_DATE;
    // "dd.mm.yyyy" gives 1 + 8 + 48 = 0x39, plus DF_YEAR4 makes 0x0139. With two parts the third
    // code stays 0 and printing skips it.
    put_value(v, flags | codes[0] | (codes[1] << 2) | (codes[2] << 4), sep);
    return CONV_OK;
}

int text_to_time_format(const char* text, unsigned char* v) {
    if (!*text) return CONV_EMPTY_FORMAT;
    const char* P = conv_texts().time_pattern;
    std::string s(text);
    unsigned flags = 0;
    // The suffix is cut off before the parts are read, together with the blanks in front of it:
    // "hh:mm pm" leaves "hh:mm".
    if (s.size() >= 2 && (s[s.size() - 2] == P[9] || s[s.size() - 2] == P[8])) {
        flags |= TF_12HOUR;
        if (s[s.size() - 2] == P[8]) flags |= TF_SUFFIX_CAPS;
        s.resize(s.size() - 2);
        while (!s.empty() && s.back() == ' ') s.pop_back();
    }
    const char letters[3] = {P[0], P[3], P[6]};
    const auto code_of = [&](char c) {
        for (int i = 0; i < 3; ++i) {
            if (c == letters[i]) return i + 1;
        }
        return 0;
    };
    int codes[3] = {0, 0, 0}, n = 0;
    char sep = 0;
    size_t i = 0;
    while (i < s.size() && n < 3) {
        if (n > 0) {
            const bool starts_part =
                code_of(s[i]) || ((s[i] == '0' || s[i] == ' ') && i + 1 < s.size() && code_of(s[i + 1]));
            if (!starts_part) {
                if (n == 1) sep = s[i];
                else if (s[i] != sep) return CONV_BAD_TIME;
                ++i;
            } else if (sep) {
                return CONV_BAD_TIME;
            }
        }
        // Each part is exactly two characters, and this keeps the read of the second one inside
        // the text.
        if (i + 2 > s.size()) return CONV_BAD_TIME;
        const char a = s[i], b = s[i + 1];
        // The second character decides the part, because the first may be '0' or a blank asking
        // for padding.
        const int code = code_of(b);
        if (!code) return CONV_BAD_TIME;
        if (a == '0') flags |= DF_PAD_ZERO;
        else if (a == ' ') flags |= DF_PAD_BLANK;
        else if (a != b) return CONV_BAD_TIME;
        codes[n++] = code;
        i += 2;
    }
    if (i != s.size() || n < 2) return CONV_BAD_TIME;
    // Hour, minute and optional second, or minute and second.
    const bool hms = codes[0] == 1 && codes[1] == 2 && (n == 2 || codes[2] == 3);
    const bool ms = n == 2 && codes[0] == 2 && codes[1] == 3;
    // The fixed orders also rule out repeated parts, so no separate test for them is needed:
    // "hh:mm" gives code bits 0x09 and "mm:ss" 0x0E.
    if (!hms && !ms) return CONV_BAD_TIME;
    put_value(v, flags | codes[0] | (codes[1] << 2) | (codes[2] << 4), sep);
    return CONV_OK;
}

}  // namespace

// The type must match the value, because the same bits differ in meaning: 0x100 is a four-digit
// year in a date format and the twelve-hour clock in a time format. A type other than CONV_DATEFMT
// is handled as a time format.
int conv_datefmt_to_text(int st, const unsigned char* v, char* out) {
    return st == CONV_DATEFMT ? date_format_to_text(word_of(v), static_cast<char>(v[2]), out)
                              : time_format_to_text(word_of(v), static_cast<char>(v[2]), out);
}

int conv_text_to_datefmt(const char* text, int dt, unsigned char* v) {
    return dt == CONV_DATEFMT ? text_to_date_format(text, v) : text_to_time_format(text, v);
}

}  // namespace zepa
