// The word table: for each number with a word of its own, the common stem,
// the cardinal and ordinal stems, and the endings by form code, with a link
// to the row whose endings it shares otherwise.
//
// Form code = case + 6 * gender + 24 * ordinal + 1 (1..48). In an ending '1'
// removes the last letter written so far and '2' is the empty ending. In the
// common stem two capitals are markers: Е is written е in the cardinal
// nominative and accusative and ь otherwise; Ь is written ь in the cardinal
// nominative and accusative (the word then takes no ending), ью in the
// cardinal instrumental and и otherwise. The texts are UTF-8 here and code
// page 866 in the program.
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "cp866_literal.h"
#include "words.h"

namespace zepa {
namespace {

// Writes one form of a number's word by joining a common stem, a cardinal or ordinal stem and an
// ending picked by form code. The compact text specifications are parsed once, on first use, into
// a table that stays unchanged afterwards. num_word_form finds the row by value, writes its stems
// while resolving the markers, then follows the links until a row has an ending for the code.
// Links count positions in the table, so inserting, removing or reordering rows means renumbering
// them.
struct RowSpec {
    int64_t value;
    std::string_view common, cardinal, ordinal;
    std::string_view endings;  // "codes=ending;..." with codes in hexadecimal
    // A position in the table, not a number: the row of 600 links to 32, where 500 stands, and the
    // row of 90 links to 22, where 40 stands. Each link points to an earlier row, so a chain
    // cannot loop.
    int link;             // row of the further endings, or -1
};

// The parsed form of a RowSpec. Slot 0 of both arrays stays unused, because codes begin at 1 and
// index them directly.
struct Row {
    int64_t value;
    std::string_view common, cardinal, ordinal;
    std::array<std::string_view, 49> ending;  // by form code; empty view: none here
    // Tells whether this row settles the code itself; a false entry sends the search on to the
    // linked row.
    std::array<bool, 49> has;
    int link;
};

constexpr unsigned char MARK_E = 0x85;    // Е
constexpr unsigned char MARK_SOFT = 0x9C; // Ь

const std::vector<Row>& rows() {
    // The static initializer runs once, even when several threads make the first call. The store
    // inside it is completed before the table and so is destroyed after it, which keeps the views
    // valid for the table's whole life.
    static const std::vector<Row> table = [] {
        const RowSpec spec[] = {
            {0, CP866("н"), CP866("ол"), CP866("улев"),
             CP866("01 02 07 08 0D 0E 13 14=ь;03 09 0F 15=я;04 0A 10 16=ю;05 0B 11 17=ем;06 0C 12 18=е;"
             "19 1A 21 22 23 24=ой;1B 27=ого;1C 28=ому;1D 29 2E=ым;1E 2A=ом;1F=ая;20=ую;25 26=ое;"
             "2B 2C=ые;2D 30=ых;2F=ыми"), -1},
            {1, CP866(""), CP866("одн"), CP866("перв"),
             CP866("01 02=1ин;03 0F=ого;04 10=ому;05 11 16=им;06=ом;07=а;08=у;09 0A 0B 0C 12=ой;0D 0E=о;"
             "13 14=и;15 18=их;17=ими;19 1A=ый"), 0},
            {2, CP866(""), CP866("дв"), CP866("втор"),
             CP866("01 02 0D 0E 13 14=а;03 06 09 0C 0F 12 15 18=ух;04 0A 10 16=ум;05 0B 11 17=умя;07 08=е"), 0},
            {3, CP866("тр"), CP866(""), CP866("ет"),
             CP866("01 02 07 08 0D 0E=и;03 06 09 0C 0F 12 15 18=ех;04 0A 10 16=ем;05 0B 11 17=емя;19 1A=ий;"
             "1B 27=ьего;1C 28=ьему;1D 29 2E=ьим;1E 2A=ьем;1F=ья;20=ью;21 22 23 24=ьей;25 26=ье;"
             "2B 2C=ьи;2D 30=ьих;2F=ьими"), 1},
            {4, CP866("чет"), CP866("ыр"), CP866("верт"),
             CP866("01 02 07 08 0D 0E 13 14=е;03 06 09 0C 0F 12 15 18=ех;04 0A 10 16=ем;05 0B 11 17=ьмя"), 1},
            {5, CP866("пят"), CP866(""), CP866(""), CP866("03 04 06 09 0A 0C 0F 10 12 15 16 18=и;05 0B 11 17=ью;19 1A=ый"),
             0},
            {6, CP866("шест"), CP866(""), CP866(""), CP866("19 1A=ой"), 5},
            {7, CP866("се"), CP866("м"), CP866("дьм"), CP866(""), 6},
            {8, CP866("восЕм"), CP866(""), CP866(""), CP866(""), 6},
            {9, CP866("девят"), CP866(""), CP866(""), CP866(""), 5},
            {10, CP866("десят"), CP866(""), CP866(""), CP866(""), 5},
            {11, CP866("одиннадцат"), CP866(""), CP866(""), CP866(""), 5},
            {12, CP866("двенадцат"), CP866(""), CP866(""), CP866(""), 5},
            {13, CP866("тринадцат"), CP866(""), CP866(""), CP866(""), 5},
            {14, CP866("четырнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {15, CP866("пятнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {16, CP866("шестнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {17, CP866("семнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {18, CP866("восемнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {19, CP866("девятнадцат"), CP866(""), CP866(""), CP866(""), 5},
            {20, CP866("двадцат"), CP866(""), CP866(""), CP866(""), 5},
            {30, CP866("тридцат"), CP866(""), CP866(""), CP866(""), 5},
            {40, CP866("сорок"), CP866(""), CP866("ов"),
             CP866("01 02 07 08 0D 0E 13 14=2;03 04 05 06 09 0A 0B 0C 0F 10 11 12 15 16 17 18=а"), 0},
            {50, CP866("пятЬдесят"), CP866(""), CP866(""), CP866(""), 5},
            {60, CP866("шестЬдесят"), CP866(""), CP866(""), CP866(""), 5},
            {70, CP866("семЬдесят"), CP866(""), CP866(""), CP866(""), 5},
            {80, CP866("восЕмЬдесят"), CP866(""), CP866(""), CP866(""), 5},
            {90, CP866("девяност"), CP866(""), CP866(""), CP866("01 02 07 08 0D 0E 13 14=о;19 1A=ый"), 22},
            {100, CP866("с"), CP866("т"), CP866("от"), CP866(""), 27},
            {200, CP866("дву"), CP866(""), CP866("хсот"),
             CP866("01 02 07 08 0D 0E 13 14=1ести;03 09 0F 15=хсот;04 0A 10 16=мстам;05 0B 11 17=мястами;"
             "06 0C 12 18=хстах"), 1},
            {300, CP866("тре"), CP866(""), CP866("хсот"), CP866("01 02 07 08 0D 0E 13 14=1иста"), 29},
            {400, CP866("четыре"), CP866(""), CP866("хсот"), CP866("01 02 07 08 0D 0E 13 14=ста;05 0B 11 17=1ьмястами"), 29},
            {500, CP866("пяти"), CP866(""), CP866("сот"),
             CP866("01 02 07 08 0D 0E 13 14=1ьсот;03 09 0F 15=сот;04 0A 10 16=стам;05 0B 11 17=1ьюстами;"
             "06 0C 12 18=стах"), 1},
            {600, CP866("шести"), CP866(""), CP866("сот"), CP866(""), 32},
            {700, CP866("семи"), CP866(""), CP866("сот"), CP866(""), 32},
            {800, CP866("восЕми"), CP866(""), CP866("сот"), CP866(""), 32},
            {900, CP866("девяти"), CP866(""), CP866("сот"), CP866(""), 32},
            {1000, CP866("тысяч"), CP866(""), CP866("н"),
             CP866("01 0D=а;02 0E=у;03 09 0F=и;04 06 0A 0C 10 12=е;05 0B 11=ей;14 15=2;16=ам;17=ами;18=ах"), 1},
            {1000000, CP866("миллион"), CP866(""), CP866("н"),
             CP866("01 02 07 08 0D 0E=2;03 09 0F=а;04 0A 10=у;05 0B 11=ом;13=ы;14 15=ов"), 37},
            {1000000000, CP866("миллиард"), CP866(""), CP866("н"), CP866(""), 38},
            {1000000000000, CP866("триллион"), CP866(""), CP866("н"), CP866(""), 38},
        };
        // Each ending is kept once in a store that never moves its strings;
        // the rows' views point into it.
        static std::deque<std::string> store;
        std::vector<Row> out;
        for (const RowSpec& s : spec) {
            Row r{s.value, s.common, s.cardinal, s.ordinal, {}, {}, s.link};
            const std::string endings(s.endings);
            size_t at = 0;
            while (at < endings.size()) {
                size_t end = endings.find(';', at);
                // The last group has no ';' behind it, so it runs to the end of the text.
                if (end == std::string::npos) end = endings.size();
                const std::string group = endings.substr(at, end - at);
                const size_t eq = group.find('=');
                store.push_back(group.substr(eq + 1));
                // A short string may keep its text inside the string object itself, so a container
                // that moved its elements would leave this view dangling.
                const std::string_view ending = store.back();
                const char* p = group.c_str();
                while (p < group.c_str() + eq) {
                    char* next = nullptr;
                    // strtol skips the blanks between codes and stops at '=', so "05 0B 11 17=ью"
                    // points slots 5, 11, 17 and 23 at the same ending.
                    const long code = std::strtol(p, &next, 16);
                    if (next == p) break;
                    if (code >= 1 && code <= 48) {
                        r.ending[static_cast<size_t>(code)] = ending;
                        r.has[static_cast<size_t>(code)] = true;
                    }
                    p = next;
                }
                at = end + 1;
            }
            out.push_back(r);
        }
        return out;
    }();
    return table;
}

}  // namespace

// Appends to out and keeps the text already there. A value without a row gives false and leaves
// out unchanged.
bool num_word_form(std::string& out, int64_t value, bool ordinal, int gender, int gcase) {
    const std::vector<Row>& table = rows();
    int at = -1;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].value == value) at = static_cast<int>(i);
    }
    if (at < 0) return false;
    const Row& row = table[static_cast<size_t>(at)];
    // Ordinals never count as nominative or accusative here, so восЕм gives восем for восемь but
    // восьм for восьмой.
    const bool nom_acc = !ordinal && (gcase == W_NOM || gcase == W_ACC);
    bool ending_follows = true;
    for (const char ch : row.common) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == MARK_E) {
            out += static_cast<char>(nom_acc ? 0xA5 : 0xEC);
        } else if (c == MARK_SOFT) {
            if (nom_acc) {
                out += static_cast<char>(0xEC);
                // пятЬдесят is complete as пятьдесят; going on to the links would reach row 0 and
                // add another ь at the end.
                ending_follows = false;
            } else if (!ordinal && gcase == W_INS) {
                out += "\xEC\xEE";
            } else {
                out += static_cast<char>(0xA8);
            }
        } else {
            out += ch;
        }
    }
    out += ordinal ? row.ordinal : row.cardinal;
    if (!ending_follows) return true;
    // Case 2, gender 0 and ordinal give 2 + 0 + 24 + 1 = 27, which is 1B in the table. Cases run
    // 0..5 and genders 0..3; a larger case would run into the codes of the next gender.
    const int code = gcase + 6 * gender + 24 * (ordinal ? 1 : 0) + 1;
    // The nearest row that has the code wins. For 100 with code 3, rows 28 and 27 have nothing and
    // row 22 gives а, so ст becomes ста. Row 0 has all 48 codes, so a valid code finds its ending
    // there at the latest; with a code out of range only the stems are written.
    for (int r = at; r >= 0 && code >= 1 && code <= 48; r = table[static_cast<size_t>(r)].link) {
        const Row& look = table[static_cast<size_t>(r)];
        if (!look.has[static_cast<size_t>(code)]) continue;
        for (const char ch : look.ending[static_cast<size_t>(code)]) {
            if (ch == '1') {
                // One byte is one letter in code page 866, so this removes a whole letter: пяти
                // with the ending 1ьсот becomes пятьсот.
                if (!out.empty()) out.pop_back();
            } else if (ch != '2') {
                out += ch;
            }
        }
        // An ending of '2' also stops here, having written nothing: without it сорок would go on
        // to row 0 and take its ь.
        break;
    }
    return true;
}

}  // namespace zepa
