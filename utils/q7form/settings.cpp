/*
 * Parses one formatting switch and applies it to the current settings. form_switch finds the name
 * in the table by prefix and hands the remaining text to apply, which stores a fixed value, copies
 * settings to or from a save slot, or reads what follows '='. The work is done on a copy of the
 * whole state, which replaces the caller's only on success. Width and the tab bits of the flags
 * are then derived again from the margins and TB, and the range check of IN relies on that width.
 */
#include "settings.h"

#include <cctype>
#include <cstring>

namespace q7form {

namespace {

enum class Kind { Fixed, Number, Letter, Bit, Save, Restore };

struct Switch {
    const char* name;
    Kind kind;
    unsigned bit = 0;  // Bit: the flag; Letter: the field's mask
};

// FORM_SWITCHES, searched in this order: the first name the text begins
// with (without case) is the switch.
constexpr Switch FORM_SWITCHES[] = {
    {"ON", Kind::Fixed},     {"OFF", Kind::Fixed},        {"FORMAT", Kind::Fixed},   {"PLAIN", Kind::Fixed},
    {"SAVE", Kind::Save},    {"RESTORE", Kind::Restore},  {"TB", Kind::Number},      {"PA", Kind::Letter, FF_PA_MASK},
    {"ER", Kind::Bit, FF_ER}, {"EL", Kind::Bit, FF_EL},   {"DM", Kind::Bit, FF_DM},  {"CO", Kind::Bit, FF_CO},
    {"DS", Kind::Bit, FF_DS}, {"IS", Kind::Bit, FF_IS},   {"1L", Kind::Bit, FF_1L},  {"JU", Kind::Letter, FF_JU_MASK},
    {"IN", Kind::Number},    {"LM", Kind::Number},        {"RM", Kind::Number},
};

// Only the text is raised to upper case, so the prefix itself must be in upper case. What follows
// the prefix does not matter here.
bool starts_nocase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// A decimal number and nothing else; -1 when it is not one (or too long).
int number(const std::string& text) {
    // Four digits keep the value at 9999 or less, so it cannot overflow. The -1 for bad text lies
    // below each range in apply_number and is refused there.
    if (text.empty() || text.size() > 4) return -1;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// An optional slot number after SAVE or RESTORE: -1 none, -2 given but not
// a slot (ignored).
int slot_number(const std::string& rest) {
    size_t p = 0;
    while (p < rest.size() && rest[p] == ' ') ++p;
    if (p == rest.size()) return -1;
    const int n = number(rest.substr(p));
    return n >= 0 && n < kSaveSlots ? n : -2;
}

bool apply_number(FormSettings& s, const std::string& name, int v) {
    if (name == "TB") {
        if (v < 1 || v > 15) return false;
        s.tb = v;
    } else if (name == "IN") {
        if (v < 0 || v > s.width - 1) return false;
        s.in = v;
    } else if (name == "LM") {
        // Checked against the RM in force now, so the order of switches counts: with RM=64, LM=70
        // is refused, while RM=100 followed by LM=70 leaves a width of 31.
        if (v < 1 || v > s.rm || s.rm - v + 1 < kMinWidth) return false;
        s.lm = v;
    } else {
        if (v < 1 || v > kMaxRightMargin || v - s.lm + 1 < kMinWidth) return false;
        s.rm = v;
    }
    return true;
}

bool apply_letter(FormSettings& s, unsigned mask, char c) {
    const char* letters = mask == FF_PA_MASK ? "ADM" : "LRCE";
    static constexpr unsigned kPa[] = {FF_PA_AUTO, FF_PA_DISABLE, FF_PA_MAKE};
    static constexpr unsigned kJu[] = {FF_JU_LEFT, FF_JU_RIGHT, FF_JU_CENTRE, FF_JU_EXPAND};
    const char* at = c ? std::strchr(letters, c) : nullptr;
    // strchr would also find the terminating zero, and its index would lie past the end of kPa or
    // kJu, so an empty value is turned away first.
    if (!at) return false;  // upper case only
    const size_t i = static_cast<size_t>(at - letters);
    s.flags = (s.flags & ~mask) | (mask == FF_PA_MASK ? kPa[i] : kJu[i]);
    return true;
}

bool apply(FormState& state, const Switch& sw, const std::string& rest) {
    FormSettings& s = state.cur;
    switch (sw.kind) {
    case Kind::Fixed:
        if (std::strcmp(sw.name, "ON") == 0) s.on = 1;
        if (std::strcmp(sw.name, "OFF") == 0) s.on = 0;
        if (std::strcmp(sw.name, "FORMAT") == 0) s.format = 1;
        if (std::strcmp(sw.name, "PLAIN") == 0) s.format = 0;
        return true;
    case Kind::Save: {
        const int n = slot_number(rest);
        if (n >= 0) {
            // A numbered SAVE leaves the counter alone, so it can overwrite a slot that a later
            // plain RESTORE reads.
            state.slots[static_cast<size_t>(n)] = s;
        } else if (n == -1 && state.counter + 1 < kSaveSlots) {
            // The counter moves first: from 0 the first plain SAVE fills slot 1. Once it stands at
            // 19, a further SAVE does nothing but still counts as accepted.
            state.slots[static_cast<size_t>(++state.counter)] = s;
        }
        return true;
    }
    case Kind::Restore: {
        const int n = slot_number(rest);
        if (n >= 0) {
            s = state.slots[static_cast<size_t>(n)];
        } else if (n == -1 && state.counter >= 0) {
            // Reads the slot, then steps down. After one SAVE the second RESTORE takes slot 0, and
            // the counter at -1 makes further ones do nothing.
            s = state.slots[static_cast<size_t>(state.counter--)];
        }
        return true;
    }
    default:
        break;
    }
    if (rest.empty() || rest[0] != '=') return false;
    const std::string value = rest.substr(1);
    switch (sw.kind) {
    case Kind::Number:
        return apply_number(s, sw.name, number(value));
    case Kind::Letter:
        return apply_letter(s, sw.bit, value.empty() ? '\0' : value[0]);
    case Kind::Bit:
        if (starts_nocase(value, "ON")) {
            s.flags |= sw.bit;
        } else if (starts_nocase(value, "OFF")) {
            s.flags &= ~sw.bit;
        } else {
            return false;
        }
        return true;
    default:
        return false;
    }
}

}  // namespace

bool form_switch(FormState& state, const std::string& given) {
    std::string text = given;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (const Switch& sw : FORM_SWITCHES) {
        if (!starts_nocase(text, sw.name)) continue;
        FormState next = state;
        // The first matching name decides; later table entries are not tried when its value is
        // bad.
        if (!apply(next, sw, text.substr(std::strlen(sw.name)))) return false;
        next.cur.width = next.cur.rm - next.cur.lm + 1;
        next.cur.flags = (next.cur.flags & ~FF_TAB_MASK) | static_cast<unsigned>(next.cur.tb);
        state = next;
        return true;
    }
    return false;
}

}  // namespace q7form
