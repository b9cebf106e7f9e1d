// Key names: a table of full codes, a table of scan codes, and the rules
// for characters.
#include "key_names.h"

#include <cstdio>
#include <iterator>

namespace zepa {
namespace {

// Codes matched whole, scan code in the high byte and character in the low one. They need their
// own table because the character rules would name them differently: 0x0E08 would come out as
// "Ctrl-H" and 0x1C0D as "Ctrl-M".
constexpr KEYNAME kFull[] = {
    {0x0E08, "Bksp"},      {0x0F09, "Tab"},    {0x1C0D, "Enter"},     {0xE00D, "Grey Enter"},
    {0x4A2D, "Grey -"},    {0x4E2B, "Grey +"}, {0x372A, "Grey *"},    {0xE02F, "Grey /"},
    {0x0E7F, "Ctrl-Bksp"}, {0x1C0A, "Ctrl-Enter"}, {0x3920, "Space"}, {0x011B, "Esc"},
};

// Searched by scan code alone, for keys whose low byte is 0 or 0xE0, so 0x4800 and 0x48E0 both
// give "up". The first match wins, so a repeated code would hide the later row. The order of rows
// has no other effect.
constexpr KEYNAME kScan[] = {
    {0x3B, "F1"},  {0x54, "Shft-F1"},  {0x5E, "Ctrl-F1"},  {0x68, "Alt-F1"},
    {0x3C, "F2"},  {0x55, "Shft-F2"},  {0x5F, "Ctrl-F2"},  {0x69, "Alt-F2"},
    {0x3D, "F3"},  {0x56, "Shft-F3"},  {0x60, "Ctrl-F3"},  {0x6A, "Alt-F3"},
    {0x3E, "F4"},  {0x57, "Shft-F4"},  {0x61, "Ctrl-F4"},  {0x6B, "Alt-F4"},
    {0x3F, "F5"},  {0x58, "Shft-F5"},  {0x62, "Ctrl-F5"},  {0x6C, "Alt-F5"},
    {0x40, "F6"},  {0x59, "Shft-F6"},  {0x63, "Ctrl-F6"},  {0x6D, "Alt-F6"},
    {0x41, "F7"},  {0x5A, "Shft-F7"},  {0x64, "Ctrl-F7"},  {0x6E, "Alt-F7"},
    {0x42, "F8"},  {0x5B, "Shft-F8"},  {0x65, "Ctrl-F8"},  {0x6F, "Alt-F8"},
    {0x43, "F9"},  {0x5C, "Shft-F9"},  {0x66, "Ctrl-F9"},  {0x70, "Alt-F9"},
    {0x44, "F10"}, {0x5D, "Shft-F10"}, {0x67, "Ctrl-F10"}, {0x71, "Alt-F10"},
    {0x1E, "Alt-A"}, {0x19, "Alt-P"}, {0x7A, "Alt-3"}, {0x50, "down"},
    {0x30, "Alt-B"}, {0x10, "Alt-Q"}, {0x7B, "Alt-4"}, {0x4B, "left"},
    {0x2E, "Alt-C"}, {0x13, "Alt-R"}, {0x7C, "Alt-5"}, {0x4D, "right"},
    {0x20, "Alt-D"}, {0x1F, "Alt-S"}, {0x7D, "Alt-6"}, {0x48, "up"},
    {0x12, "Alt-E"}, {0x14, "Alt-T"}, {0x7E, "Alt-7"}, {0x4F, "End"},
    {0x21, "Alt-F"}, {0x16, "Alt-U"}, {0x7F, "Alt-8"}, {0x47, "Home"},
    {0x22, "Alt-G"}, {0x2F, "Alt-V"}, {0x80, "Alt-9"}, {0x51, "PgDn"},
    {0x23, "Alt-H"}, {0x11, "Alt-W"}, {0x82, "Alt--"}, {0x49, "PgUp"},
    {0x17, "Alt-I"}, {0x2D, "Alt-X"}, {0x83, "Alt-="}, {0x4C, "numeric 5"},
    {0x24, "Alt-J"}, {0x15, "Alt-Y"}, {0x73, "Ctrl-left"},
    {0x25, "Alt-K"}, {0x2C, "Alt-Z"}, {0x03, "NUL"}, {0x74, "Ctrl-right"},
    {0x26, "Alt-L"}, {0x0F, "Shft-Tab"}, {0x75, "Ctrl-End"},
    {0x32, "Alt-M"}, {0x81, "Alt-0"}, {0x52, "Ins"}, {0x77, "Ctrl-Home"},
    {0x31, "Alt-N"}, {0x78, "Alt-1"}, {0x53, "Del"}, {0x76, "Ctrl-PgDn"},
    {0x18, "Alt-O"}, {0x79, "Alt-2"}, {0x72, "Ctrl-PrtSc"}, {0x84, "Ctrl-PgUp"},
    {0x85, "F11"}, {0x0E, "Alt-Bksp"}, {0xA4, "Alt-n/"},
    {0x86, "F12"}, {0x1C, "Alt-Enter"}, {0x37, "Alt-n*"},
    {0x87, "Shft-F11"}, {0x01, "Alt-Esc"}, {0x4A, "Alt-n-"},
    {0x88, "Shft-F12"}, {0xA5, "Alt-Tab"}, {0x4E, "Alt-n+"},
    {0x89, "Ctrl-F11"}, {0x94, "Ctrl-Tab"}, {0xA6, "Alt-nEnter"},
    {0x8A, "Ctrl-F12"}, {0x8B, "Alt-F11"}, {0x98, "Alt-up"}, {0x95, "Ctrl-n/"},
    {0x8C, "Alt-F12"}, {0xA0, "Alt-down"}, {0x96, "Ctrl-n*"},
    {0x1A, "Alt-["}, {0x9B, "Alt-left"}, {0x8E, "Ctrl-n-"},
    {0x1B, "Alt-]"}, {0x9D, "Alt-right"}, {0x90, "Ctrl-n+"},
    {0x27, "Alt-;"}, {0x28, "Alt-'"}, {0xA3, "Alt-Del"}, {0x8D, "Ctrl-up"},
    {0x29, "Alt-`"}, {0x9F, "Alt-End"}, {0x8F, "Ctrl-5"},
    {0x2B, "Alt-\\"}, {0x97, "Alt-Home"}, {0x91, "Ctrl-down"},
    {0x33, "Alt-,"}, {0xA2, "Alt-Ins"}, {0x92, "Ctrl-Ins"},
    {0x34, "Alt-."}, {0x99, "Alt-PgUp"}, {0x93, "Ctrl-Del"},
    {0x35, "Alt-/"}, {0xA1, "Alt-PgDn"},
};

}  // namespace

// The pointer refers to a static table, so the caller must not free it. count is written without a
// check and must not be null.
const KEYNAME* keynames_full(int* count) {
    *count = static_cast<int>(std::size(kFull));
    return kFull;
}

const KEYNAME* keynames_scan(int* count) {
    *count = static_cast<int>(std::size(kScan));
    return kScan;
}

// Tries the most specific rule first: the whole code, then the character, then the scan code, and
// last a hexadecimal form. Moving a step changes names, since many codes would satisfy more than
// one rule.
std::string keytest_key_name(uint32_t code) {
    // Compares all 32 bits, while the steps below look at the low 16 only. 0x011B is "Esc" here,
    // but 0x1011B would miss and end as "Ctrl-[".
    for (const KEYNAME& k : kFull)
        if (k.code == code) return k.name;
    unsigned ch = code & 0xFF, scan = (code >> 8) & 0xFF;
    // A low byte of 0 or 0xE0 means that the scan code has to name the key. Any other value is a
    // character and wins over the scan table: 0x1E61 is "a", not "Alt-A".
    if (ch != 0 && ch != 0xE0) {
        // Adding 0x40 turns a control code into its letter or sign: 0x01 becomes 0x41, giving
        // "Ctrl-A", and 0x1B becomes 0x5B, giving "Ctrl-[".
        if (ch < 0x20) return std::string("Ctrl-") + static_cast<char>(ch + 0x40);
        if (ch == ' ') return "Space";
        return std::string(1, static_cast<char>(ch));
    }
    // 0xE0 is also a letter in code page 866. A zero scan code marks that case, and without this
    // line it would fall through to "<00E0>", as the scan table has no row for 0.
    if (ch == 0xE0 && scan == 0) return std::string(1, '\xE0');
    for (const KEYNAME& k : kScan)
        if (k.code == scan) return k.name;
    char buf[16];
    // The mask keeps this to four digits, so the text is six characters and a NUL, well within
    // buf.
    std::snprintf(buf, sizeof buf, "<%04X>", code & 0xFFFF);
    return buf;
}

}  // namespace zepa
