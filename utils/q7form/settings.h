// Q7FORM's settings and the switches that change them (FORM_SWITCHES), on
// the command line ("-LM=10" or "/LM=10") and in control lines (".LM=10").
#pragma once

#include <array>
#include <string>

namespace q7form {

// Bits of the flags word.
enum : unsigned {
    FF_TAB_MASK = 0x000F,  // mirror of TB
    FF_PA_MASK = 0x0030,   // paragraph start:
    FF_PA_AUTO = 0x0000,   //   a line that begins with a blank
    FF_PA_DISABLE = 0x0010,  // never
    FF_PA_MAKE = 0x0030,   //   every line
    FF_ER = 0x0040,        // split Russian words
    FF_EL = 0x0080,        // split Latin words
    FF_DM = 0x0100,        // delete a line's last minus and join without a blank
    FF_CO = 0x0200,        // compress runs of blanks
    FF_DS = 0x0400,        // delete blanks before delimiters
    FF_IS = 0x0800,        // insert a blank after delimiters
    FF_JU_MASK = 0x3000,   // justification:
    FF_JU_LEFT = 0x0000,
    FF_JU_RIGHT = 0x1000,
    FF_JU_CENTRE = 0x2000,
    FF_JU_EXPAND = 0x3000,
    FF_1L = 0x4000,  // one input line at a time: lines are not joined
};

inline constexpr int kMaxRightMargin = 159;
// A narrower line cannot be formatted; a switch that leaves it narrower is
// refused rather than silently dropping the rest of the input.
inline constexpr int kMinWidth = 3;
inline constexpr int kSaveSlots = 20;

// The eight words that SAVE and RESTORE keep as one group.
struct FormSettings {
    unsigned flags = 0x3741;
    int tb = 1;
    int in = 4;
    int lm = 1;
    int rm = 64;
    int width = 64;  // rm - lm + 1
    int format = 1;  // 0: plain copy
    int on = 1;      // 0: no output
};

struct FormState {
    FormSettings cur;
    std::array<FormSettings, kSaveSlots> slots{};  // all the built-in defaults at start-up
    int counter = 0;
};

// Applies one switch (the text after '-', '/' or '.'); false for a bad one
// (unknown name, missing '=', value out of range), which changes nothing.
bool form_switch(FormState& state, const std::string& text);

}  // namespace q7form
