/*
 * Reflows text into lines of a given width. form_paragraph checks the margins and runs a
 * Paragraph, which pulls raw lines through the get hook, cleans them with form_clean_line and
 * joins them into one pending text. form_break cuts finished lines off the front of that text,
 * asking form_hyphen whether part of the next word still fits. Each line then passes through
 * form_justify to the put hook. Widths are counted without the left margin, which is added last.
 */
#include "paragraph.h"

#include <vector>

#include "classes.h"
#include "settings.h"

namespace q7form {

namespace {

void trim_right(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

size_t leading_blanks(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

// Tells whether words in the alphabet of this letter may be split.
bool enabled_letter(char c, unsigned flags) {
    const auto k = form_class(c);
    return ((k & FC_CYRILLIC) && (flags & FF_ER)) || ((k & FC_LATIN) && (flags & FF_EL));
}

// The formatting of one stretch of input (form_paragraph's state).
class Paragraph {
public:
    Paragraph(unsigned flags, int lm, int width, int indent, const GetLine& get, const PutLine& put)
        : flags_(flags), lm_(lm), width_(static_cast<size_t>(width)), indent_(static_cast<size_t>(indent)),
          get_(get), put_(put) {}

    int run() {
        for (;;) {
            // A false result also comes when the hook stops at a control line. The text left over
            // is shorter than a line and goes out as a last line, so a control line always ends
            // the paragraph.
            if (pending_.size() < width_ && !read()) {
                if (!out_line_.empty() && !emit(out_line_, true)) return FORM_PARA_OUTPUT;
                if (!pending_.empty() && !emit(pending_, true)) return FORM_PARA_OUTPUT;
                return FORM_PARA_OK;
            }
            // The end of the previous paragraph has to leave before the new pending text is cut,
            // or the lines would change places.
            if (paragraph_end_ && !out_line_.empty() && !emit(out_line_, true)) return FORM_PARA_OUTPUT;
            out_line_.clear();
            while (pending_.size() >= width_)
                if (!emit(form_break(pending_, static_cast<int>(width_), flags_), false)) return FORM_PARA_OUTPUT;
            // Written after the paragraph it closes, straight to the hook and so without a margin.
            if (empty_line_ && put_(std::string()) < 0) return FORM_PARA_OUTPUT;
            // In this mode read returns after every input line, and what is left of it goes out
            // now instead of being joined to the next.
            if ((flags_ & FF_1L) && !pending_.empty()) {
                if (!emit(pending_, true)) return FORM_PARA_OUTPUT;
                pending_.clear();
            }
        }
    }

private:
    bool emit(const std::string& line, bool last) {
        return put_(form_justify(line, last, flags_, static_cast<int>(width_), lm_)) >= 0;
    }

    // form_read_line: joins input lines into the pending text until it is
    // at least a line long, or a paragraph ends (the previous paragraph's
    // last line then waits in out_line_). False at the end of the input.
    bool read() {
        paragraph_end_ = empty_line_ = false;
        for (;;) {
            std::string raw;
            if (get_(raw) < 0) return false;
            bool tight = false;
            const std::string line = form_clean_line(raw, flags_, tight);
            if (line.empty()) {
                // A moved-from string has no promised content, hence the clear.
                out_line_ = std::move(pending_);
                pending_.clear();
                paragraph_end_ = empty_line_ = true;
                joins_tight_ = false;
                return true;
            }
            const unsigned pa = flags_ & FF_PA_MASK;
            // With MAKE every line that is not empty opens a paragraph; with AUTO only one that
            // begins with a blank.
            const bool starts = pa == FF_PA_MAKE || (pa == FF_PA_AUTO && line[0] == ' ');
            const std::string body = line.substr(leading_blanks(line));
            if (starts) {
                out_line_ = std::move(pending_);
                pending_ = std::string(indent_, ' ') + body;
                paragraph_end_ = true;
            } else if (pending_.empty() || joins_tight_) {
                // After a removed '-' the parts join without a blank: "exam-" and "ple" become
                // "example".
                pending_ += body;
            } else {
                pending_ += ' ' + body;
            }
            joins_tight_ = tight;
            // A new paragraph must return at once, since out_line_ can hold only one finished line
            // and the next one would overwrite it.
            if (starts || pending_.size() >= width_ || (flags_ & FF_1L)) return true;
        }
    }

    unsigned flags_;
    int lm_;
    size_t width_, indent_;
    // References only, so the hooks must live as long as this object.
    const GetLine& get_;
    const PutLine& put_;
    std::string pending_, out_line_;
    bool paragraph_end_ = false, empty_line_ = false, joins_tight_ = false;
};

}  // namespace

// The steps build on each other: tabs go first so that later steps see only blanks, and DS runs
// before IS, so "a ,b" becomes "a,b" and then "a, b".
std::string form_clean_line(const std::string& raw, unsigned flags, bool& joins_tight) {
    // The masked bits are the tab width itself; 1 stands in for 0, which could not be used as a
    // divisor.
    const size_t tab = flags & FF_TAB_MASK ? flags & FF_TAB_MASK : 1;
    std::string s;
    for (char c : raw) {
        if (c == '\t') {
            // Fills up to the next stop: with width 8 and 3 characters so far, 5 blanks are added.
            s.append(tab - s.size() % tab, ' ');
        } else {
            s += is_blank(c) ? ' ' : c;
        }
    }
    // Tested before the trimming, so a '-' followed by a blank is kept as an ordinary dash.
    joins_tight = (flags & FF_DM) && !s.empty() && s.back() == '-';
    if (joins_tight) s.pop_back();
    trim_right(s);
    // The first blank of a run stays, also at the start of the line, so read can still recognise
    // an indented paragraph.
    if (flags & FF_CO) {
        std::string t;
        for (char c : s)
            if (!(c == ' ' && !t.empty() && t.back() == ' ')) t += c;
        s.swap(t);
    }
    if (flags & FF_DS) {
        // A blank before a delimiter goes, unless the delimiter repeats
        // ("wait ..." keeps its blank); leading blanks are indentation.
        std::string t;
        for (size_t i = 0; i < s.size(); ++i) {
            if (is_delimiter(s[i]) && !(i + 1 < s.size() && s[i + 1] == s[i])) {
                // Blanks are removed only down to the indentation, so a line that begins with
                // blanks and a delimiter keeps them.
                const size_t lead = leading_blanks(t);
                while (t.size() > lead && t.back() == ' ') t.pop_back();
            }
            t += s[i];
        }
        s.swap(t);
    }
    if (flags & FF_IS) {
        std::string t;
        for (size_t i = 0; i < s.size(); ++i) {
            t += s[i];
            if (is_delimiter(s[i]) && i + 1 < s.size() && !is_delimiter(s[i + 1]) && s[i + 1] != ' ') t += ' ';
        }
        s.swap(t);
    }
    return s;
}

// Returns the index of the last character that stays before the added '-', or -1 for no split. For
// "formatting" at 0 with width 8 and Latin splitting on, the vowel at 1 gives 2 and the one at 4
// gives 5, so the line is "format-", 7 characters.
int form_hyphen(const std::string& text, size_t start, int width, unsigned flags) {
    size_t end = start;
    while (end < text.size() && !is_blank(text[end]) && !is_delimiter(text[end]) && text[end] != '-' &&
           !is_quote(text[end]))
        ++end;
    if (end - start < 2) return -1;
    bool cyrillic = false, latin = false;
    for (size_t i = start; i + 1 < end; ++i) {
        const auto k = form_class(text[i]);
        if (k & FC_OTHER) return -1;
        cyrillic = cyrillic || (k & FC_CYRILLIC);
        latin = latin || (k & FC_LATIN);
    }
    // A word of mixed alphabets is never split, and a pure one only when its own switch is on.
    if ((cyrillic && latin) || (cyrillic && !(flags & FF_ER)) || (latin && !(flags & FF_EL))) return -1;

    const size_t w = static_cast<size_t>(width);
    int best = -1;
    for (size_t j = start + 1; j + 1 < end && j + 1 < w; ++j) {
        if (!is_vowel(text[j])) continue;
        size_t split;
        const size_t next = j + 1;
        // Two vowels in a row part after the first; so does a vowel followed by a single consonant
        // and another vowel.
        if (is_vowel(text[next])) {
            split = j;
        } else {
            size_t m = next;
            while (m < end && is_consonant(text[m])) ++m;
            if (m == end || !is_vowel(text[m])) continue;  // consonants to the word's end
            if (m - next == 1) {
                split = j;
            } else {
                // With several consonants one stays behind. If the group holds signs, the split
                // moves behind the last of them, so a sign is not parted from the letter before
                // it.
                split = next;
                for (size_t k = next; k < m; ++k)
                    if (is_sign(text[k])) split = k;
            }
        }
        // The line holds the text up to the split and a '-'.
        if (split + 2 <= w && split + 1 < end) best = static_cast<int>(split);
    }
    return best;
}

// Needs at least width characters in pending; takes one line off its front and leaves the rest
// without leading blanks.
std::string form_break(std::string& pending, int width, unsigned flags) {
    const size_t w = static_cast<size_t>(width);
    // Taken whole. It also ensures that pending[w] exists for the scan below.
    if (pending.size() == w) {
        std::string line;
        line.swap(pending);
        return line;
    }
    const size_t lead = leading_blanks(pending);
    // Equal to lead means that no place was found, since a cut inside the indentation would give
    // an empty line.
    size_t cut = lead;
    bool letter_passed = false;
    // Starts one past the line: a blank there means that the first w characters fit exactly.
    for (size_t p = w; p > lead; --p) {
        const char c = pending[p];
        if (c == ' ') {
            cut = p;
            break;
        }
        // The delimiter or '-' stays on this line. A delimiter followed by itself is passed over,
        // so "..." is not torn apart.
        if (p < w && ((is_delimiter(c) && pending[p + 1] != c) || c == '-')) {
            cut = p + 1;
            break;
        }
        // A quote with a letter already seen to its right is taken as an opening one and moves
        // down with its word.
        if (is_quote(c) && letter_passed) {
            cut = p;
            break;
        }
        if (enabled_letter(c, flags)) letter_passed = true;
    }
    size_t word = cut;
    while (word < pending.size() && pending[word] == ' ') ++word;
    // Tried even when a cut was found, because a piece of the following word may still fill the
    // line.
    const int split = form_hyphen(pending, word, width, flags);
    std::string line;
    size_t rest;
    if (split >= 0) {
        line = pending.substr(0, static_cast<size_t>(split) + 1) + "-";
        rest = static_cast<size_t>(split) + 1;
    } else if (cut > lead) {
        line = pending.substr(0, cut);
        rest = cut;
    } else {
        line = pending.substr(0, w);  // no place to cut: the first W characters
        rest = w;
    }
    trim_right(line);
    while (rest < pending.size() && pending[rest] == ' ') ++rest;
    // At least one character goes on each call, which is what ends the loop in run.
    pending.erase(0, rest);
    return line;
}

std::string form_widen(const std::string& line, int width) {
    const size_t w = static_cast<size_t>(width);
    const size_t lead = leading_blanks(line);
    // Words and the gaps between them after the leading blanks.
    std::vector<std::string> words;
    std::vector<size_t> gaps;
    size_t i = lead;
    while (i < line.size()) {
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        words.push_back(line.substr(i, j - i));
        size_t k = j;
        while (k < line.size() && line[k] == ' ') ++k;
        // Blanks at the end of the line are not a gap, so there is one gap fewer than words.
        if (k < line.size()) gaps.push_back(k - j);
        i = k;
    }
    if (gaps.empty() || line.size() >= w) return line;
    // One blank more to each gap from the left, pass after pass, until the
    // line is W long.
    const size_t extra = w - line.size();
    std::string out(lead, ' ');
    // "a b c d" to width 12 has 5 blanks to spread over 3 gaps: one each, and the 2 left over go
    // to the first two, giving gaps of 3, 3 and 2.
    for (size_t n = 0; n < words.size(); ++n) {
        out += words[n];
        if (n < gaps.size()) out.append(gaps[n] + extra / gaps.size() + (n < extra % gaps.size() ? 1 : 0), ' ');
    }
    return out;
}

std::string form_justify(std::string line, bool last, unsigned flags, int width, int lm) {
    const size_t w = static_cast<size_t>(width);
    // Also keeps the subtraction below from wrapping around on a full line.
    if (!line.empty() && line.size() < w) {
        const size_t missing = w - line.size();
        switch (flags & FF_JU_MASK) {
        case FF_JU_RIGHT:
            line.insert(0, missing, ' ');
            break;
        case FF_JU_CENTRE:
            // An odd blank goes to the right: 5 missing give 2 and 3.
            line = std::string(missing / 2, ' ') + line + std::string(missing - missing / 2, ' ');
            break;
        case FF_JU_EXPAND:
            // The last line of a paragraph keeps its natural gaps.
            if (!last) line = form_widen(line, width);
            break;
        default:
            break;
        }
    }
    if (!line.empty()) line.insert(0, static_cast<size_t>(lm - 1), ' ');
    return line;
}

int form_paragraph(unsigned flags, int lm, int rm, int in, const GetLine& get, const PutLine& put) {
    if (!get || !put) return FORM_PARA_NO_HOOK;
    // Both margins are columns that belong to the line: 5 and 70 give a width of 66.
    if (lm < 1 || lm > 160 || rm < 2 || rm > 160 || in < 0 || in > 160 || rm - lm + 1 < kMinWidth)
        return FORM_PARA_MARGINS;
    const int width = rm - lm + 1;
    // Leaves at least one column for text on the first line: 80 in a width of 66 becomes 65.
    const int indent = in >= width ? width - 1 : in;
    return Paragraph(flags, lm, width, indent, get, put).run();
}

}  // namespace q7form
