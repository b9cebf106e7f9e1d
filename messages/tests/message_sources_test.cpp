// The system's message library as built: every text of both languages uses
// exactly the printf conversions its entry declares (never %n), numbering is
// contiguous, the limits that the callers rely on hold, and the libraries
// carry the date that the engine's reader accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads four bytes with the lowest first: 2C 1D C5 44 gives 0x44C51D2C. A read past the end gives
// all ones instead of failing, and the size checks in read_library then refuse that value as an
// offset or a length.
std::uint32_t u32(const std::string& b, size_t at) {
    if (at + 4 > b.size()) return 0xFFFFFFFFu;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}
unsigned u16(const std::string& b, size_t at) {
    return at + 2 > b.size() ? 0xFFFFu
                             : (static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// The members of a library, each as its list of texts (final LF removed).
std::map<std::string, std::vector<std::string>> read_library(const std::string& path, std::uint32_t& date) {
    const std::string lib = read_all(path);
    std::map<std::string, std::vector<std::string>> out;
    // A file that can't be opened arrives here as an empty string. The result is then an empty map
    // and date keeps the caller's value, so the tests report the failure, not the fixture.
    if (lib.size() < 8 || lib.compare(0, 2, "ZP") != 0) return out;
    date = u32(lib, 2);
    const unsigned count = u16(lib, 6);
    for (unsigned i = 0; i < count; ++i) {
        // The directory starts at byte 8 with 22 bytes per member: 14 for the name, 4 for the
        // offset, 4 for the length. Member 1 thus starts at 30, with its offset at 44 and its
        // length at 48.
        const size_t e = 8 + 22 * i;
        // Going through c_str() cuts the fixed-width name at its first NUL, so the padding does
        // not become part of the key.
        const std::string name = lib.substr(e, 14).c_str();
        const std::uint32_t off = u32(lib, e + 14), len = u32(lib, e + 18);
        // Written as a subtraction because off + len is a 32-bit sum that could wrap round and
        // pass the test.
        if (off > lib.size() || len > lib.size() - off) return {};
        const std::string m = lib.substr(off, len);
        if (u32(m, 0) != m.size() || m.compare(8, 13, std::string(13, 'N')) != 0) return {};
        // The header holds the number of the last text, not the count: 111 stands for 112 texts.
        const unsigned n = u16(m, 6) + 1;
        std::vector<std::string> texts;
        for (unsigned k = 0; k < n; ++k) {
            // The offset table starts at 21, right after the 13 N bytes, and has one entry more
            // than there are texts. Text k runs from entry k to entry k + 1, so the last text
            // needs the extra entry for its end.
            const std::uint32_t a = u32(m, 21 + 4 * k), b = u32(m, 25 + 4 * k);
            // b == a must be tested before m[b - 1]: with both at zero the index would fall before
            // the start of the member.
            if (a > b || b > m.size() || b == a || m[b - 1] != '\n') return {};
            texts.push_back(m.substr(a, b - a - 1));
        }
        out[name.substr(0, name.find('.'))] = texts;
    }
    return out;
}

// The conversions of a printf format as length modifier plus letter ("d",
// "ld", "s", ...), or "!" for one the engine's checked formatter refuses.
std::vector<std::string> conversions(const std::string& f) {
    // Flags, width and precision are skipped, so only the argument type counts: "%-8.3s" and "%s"
    // both give "s". After a refused conversion the scan goes on behind the offending character,
    // so "%*d" gives a single "!" and its d is taken as plain text.
    std::vector<std::string> out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        // Consumes both signs of "%%". A lone % at the very end fails this test, runs through the
        // steps below and comes out as "!".
        if (++i < f.size() && f[i] == '%') continue;
        while (i < f.size() && std::string("-+ #0").find(f[i]) != std::string::npos) ++i;
        while (i < f.size() && isdigit(static_cast<unsigned char>(f[i]))) ++i;
        if (i < f.size() && f[i] == '.')
            for (++i; i < f.size() && isdigit(static_cast<unsigned char>(f[i]));) ++i;
        std::string c;
        // Takes one l at most. In "%lld" the second l is then no known letter, and the result is
        // "!".
        if (i < f.size() && f[i] == 'l') c += f[i++];
        if (i < f.size() && std::string("dicuxXosfeEgGp").find(f[i]) != std::string::npos &&
            !(c == "l" && std::string("cspfeEgG").find(f[i]) != std::string::npos))
            c += f[i];
        else
            c = "!";
        out.push_back(c);
    }
    return out;
}

struct Declared {
    int number;
    std::vector<std::string> conversions;
};

// The "#@<n> <conversions>" declarations of a source, in order.
std::vector<Declared> declarations(const std::string& file) {
    std::istringstream in(read_all(std::string(ZEPA_MESSAGE_SOURCES) + "/" + file + ".msg.u8"));
    std::vector<Declared> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#@", 0) != 0) continue;
        std::istringstream words(line.substr(2));
        Declared d{-1, {}};
        words >> d.number;
        std::string w;
        while (words >> w) {
            // Declarations go through the same parser as the texts, so a declared "%d" also
            // accepts "%5d" in a text.
            const auto c = conversions(w);
            d.conversions.insert(d.conversions.end(), c.begin(), c.end());
        }
        out.push_back(d);
    }
    return out;
}

const char* const kFiles[] = {"q7dio", "q7tr", "q7upm", "q7conv", "q7msg"};
// The last number in each file, not the count, hence the + 1 wherever a size is compared. It must
// be raised when a message is added.
const std::map<std::string, int> kLast = {{"q7dio", 111}, {"q7tr", 239}, {"q7upm", 25}, {"q7conv", 27}, {"q7msg", 18}};

// Reads both libraries anew for each test. A library that can't be read leaves its map empty, so
// the tests must check for a member before they index it.
class SystemLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        english_ = read_library(std::string(ZEPA_MESSAGE_LIBRARIES) + "/ZPMSG.MLE", date_e_);
        russian_ = read_library(std::string(ZEPA_MESSAGE_LIBRARIES) + "/ZPMSG.MLR", date_r_);
    }
    std::uint32_t date_e_ = 0, date_r_ = 0;
    std::map<std::string, std::vector<std::string>> english_, russian_;
};

TEST_F(SystemLibrary, StampedWithTheReadersDateAndHoldsEveryFile) {
    // The same number is asserted for ZPMSG_DATE in generated_headers_test.cpp; a new date has to
    // be entered in both places.
    EXPECT_EQ(date_e_, 0x44C51D2Cu);
    EXPECT_EQ(date_r_, 0x44C51D2Cu);
    for (const char* f : kFiles) {
        // Must stop the test here, because operator[] below would quietly insert an empty list for
        // a missing member.
        ASSERT_EQ(english_.count(f), 1u) << f;
        ASSERT_EQ(russian_.count(f), 1u) << f;
        EXPECT_EQ(english_[f].size(), static_cast<size_t>(kLast.at(f) + 1)) << f;
        EXPECT_EQ(russian_[f].size(), english_[f].size()) << f;
    }
}

TEST_F(SystemLibrary, EveryTextUsesExactlyItsDeclaredConversions) {
    for (const char* f : kFiles) {
        const auto decl = declarations(f);
        ASSERT_EQ(decl.size(), english_[f].size()) << f << ": one declaration per entry";
        for (size_t n = 0; n < decl.size(); ++n) {
            // The declared number must equal the position: declarations 0, 1, 3 fail at position
            // 2.
            EXPECT_EQ(decl[n].number, static_cast<int>(n)) << f << ": numbering has a gap or a repeat";
            for (const auto* lang : {&english_, &russian_}) {
                const std::string& t = (*lang).at(f)[n];
                // The order counts as well as the types. A translation that turns "%s %d" into "%d
                // %s" fails, since printf arguments are taken by position.
                EXPECT_EQ(conversions(t), decl[n].conversions) << f << " " << n << ": " << t;
                EXPECT_EQ(t.find('\0'), std::string::npos) << f << " " << n;
            }
        }
    }
}

TEST_F(SystemLibrary, LimitsTheCallersRelyOn) {
    // Runs check on the numbers first to last, both included, in both languages. at() throws on a
    // missing text, which fails the test instead of reading past the list.
    auto each = [&](const char* f, int first, int last, auto check) {
        for (const auto* lang : {&english_, &russian_})
            for (int n = first; n <= last; ++n) check(n, (*lang).at(f).at(static_cast<size_t>(n)));
    };
    // q7dio texts are copied into a 70-character buffer and shown through "%s".
    each("q7dio", 0, 111, [](int n, const std::string& t) {
        EXPECT_LE(t.size(), 70u) << n;
        EXPECT_EQ(t.find_first_of("%\n"), std::string::npos) << n;
    });
    // Trace type names appear inside trace lines that Rerun reads back.
    each("q7tr", 101, 148, [&](int n, const std::string& t) {
        EXPECT_LE(t.size(), 14u) << n;
        EXPECT_EQ(t.find_first_of(" \t\n\"=:(),\\#"), std::string::npos) << n << ": " << t;
        // The English pass compares a text with itself; the Russian pass is what proves that type
        // names do not change with the language.
        EXPECT_EQ(t, english_.at("q7tr")[static_cast<size_t>(n)]) << n;
    });
    each("q7tr", 155, 155, [](int n, const std::string& t) { EXPECT_LE(t.size(), 79u) << n; });
    each("q7upm", 0, 7, [](int n, const std::string& t) { EXPECT_LE(t.size(), 80u) << n; });
    each("q7upm", 19, 21, [](int n, const std::string& t) { EXPECT_LE(t.size(), 40u) << n; });
    each("q7conv", 0, 0, [&](int, const std::string& t) {
        EXPECT_EQ(t.size(), 49u);
        EXPECT_EQ(t, english_.at("q7conv")[0]);
        EXPECT_EQ(t.substr(0, 7), " t  ifd");
    });
    each("q7conv", 1, 1, [](int, const std::string& t) { EXPECT_EQ(t, "hh.mm.ssPp"); });
    each("q7conv", 3, 3, [](int, const std::string& t) { EXPECT_EQ(t, "dmynNc"); });
    // Twelve month names and then twelve in capitals, padded with dots to 9 bytes: "january" has 7
    // letters and gets two dots, "DECEMBER" has 8 and gets one.
    each("q7conv", 4, 27, [](int n, const std::string& t) { EXPECT_EQ(t.size(), 9u) << n; });
    EXPECT_EQ(english_.at("q7conv")[4], "january..");
    EXPECT_EQ(english_.at("q7conv")[27], "DECEMBER.");
    // Russian texts are code page 866: "Ошибка" at the head of a q7tr error.
    EXPECT_EQ(russian_.at("q7tr")[26].rfind("\x8e\xe8\xa8\xa1\xaa\xa0 %d", 0), 0u);
}

TEST(MessageConversions, ParserSeesWhatTheFormatterRefuses) {
    const struct {
        const char* format;
        std::vector<std::string> expect;
    } cases[] = {
        {"plain 100%% done", {}},
        {"%d %-8.3s %05ld %lu %p", {"d", "s", "ld", "lu", "p"}},
        {"%n", {"!"}},
        {"%*d", {"!"}},
        {"%ls", {"!"}},
        {"% s", {"s"}},
    };
    for (const auto& c : cases) EXPECT_EQ(conversions(c.format), c.expect) << c.format;
}

}  // namespace
