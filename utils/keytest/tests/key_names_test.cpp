// Key names.
#include <gtest/gtest.h>

#include <set>

#include "key_names.h"

namespace zepa {
namespace {

// The cases cover each branch of the lookup. Some differ only in one byte: 0x011B is found as a
// full code, while 0x1A1B has the same character but goes through the control rule.
TEST(KeyNames, FullCodesScanCodesCharactersAndTheRest) {
    struct Case {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0x011B, "Esc"},       {0x1A1B, "Ctrl-["},     {0x8500, "F11"},       {0x4C00, "numeric 5"},
        {0x0F00, "Shft-Tab"},  {0x1E01, "Ctrl-A"},     {0x3920, "Space"},     {0x0020, "Space"},
        {0x1E61, "a"},         {0x48E0, "up"},         {0xFF00, "<FF00>"},    {0xE00D, "Grey Enter"},
        {0x2E03, "Ctrl-C"},    {0x6800, "Alt-F1"},     {0x7100, "Alt-F10"},   {0x2900, "Alt-`"},
        {0x2B00, "Alt-\\"},    {0xA100, "Alt-PgDn"},   {0x0E7F, "Ctrl-Bksp"}, {0x1C0A, "Ctrl-Enter"},
        {0x3B00, "F1"},        {0x5400, "Shft-F1"},    {0x0300, "NUL"},       {0x0000, "<0000>"},
    };
    for (const Case& c : cases) EXPECT_EQ(keytest_key_name(c.code), c.name) << std::hex << c.code;
    EXPECT_EQ(keytest_key_name(0x00E0), "\xE0") << "code page 866 р stands for itself";
    // A character above 0x7F comes back as its single byte, even though scan code 0x12 alone would
    // name "Alt-E".
    EXPECT_EQ(keytest_key_name(0x12A5), "\xA5") << "е";
}

TEST(KeyNames, TheTablesHoldEveryRowOnce) {
    int full = 0, scan = 0;
    const KEYNAME* f = keynames_full(&full);
    const KEYNAME* s = keynames_scan(&scan);
    // Fixed sizes catch a lost row, so adding or removing a key means changing these numbers too.
    EXPECT_EQ(full, 12);
    EXPECT_EQ(scan, 144);
    std::set<uint32_t> codes;
    // insert reports false in second when the code is already in the set, which shows a duplicate.
    for (int i = 0; i < full; ++i) EXPECT_TRUE(codes.insert(f[i].code).second) << f[i].name;
    std::set<uint32_t> scans;
    std::set<std::string> names;
    for (int i = 0; i < scan; ++i) {
        EXPECT_TRUE(scans.insert(s[i].code).second) << "scan code twice: " << s[i].name;
        EXPECT_TRUE(names.insert(s[i].name).second) << "name twice: " << s[i].name;
        // The lookup compares against one byte, so a row with a code of 0x100 or more could never
        // be found.
        EXPECT_LT(s[i].code, 0x100u);
    }
}

}  // namespace
}  // namespace zepa
