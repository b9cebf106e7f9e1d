// The console message box and the fatal report.
#include "message_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_texts.h"
#include "stdout_sink.h"
#include "msg_library.h"
#include "tagged_alloc.h"
#include "text_window.h"

namespace zepa {
namespace {

constexpr char kAbsent[] = "Q7ULINE: MSG IS ABSENT";
constexpr int kSlots = 5;

// Shared by all boxes; slots is a stack of saved areas whose free entry is sought from top
// upwards.
struct Boxes {
    bool ready = false;
    char texts[3][41] = {};  // messages 19, 20, 21
    const char* yes = nullptr;
    const char* no = nullptr;
    TVAREA* slots[kSlots] = {};
    int top = 0;
} g;

// The answer letters include the letters on the same keys of the other
// layout, so that an answer works whichever layout is on.
constexpr char kYesEnglish[] = {'Y', 'y', '\x8D', '\xAD', 0};
// In code page 866, 0x8D and 0xAD above are Н and н, the letters on the Y key; 0x92 and 0xE2 are Т
// and т, on the N key.
constexpr char kNoEnglish[] = {'N', 'n', '\x92', '\xE2', 0};
constexpr char kYesRussian[] = {'\x84', '\xA4', 'L', 'l', 0};
constexpr char kNoRussian[] = {'\x8D', '\xAD', 'Y', 'y', 0};

// Both sets change together, because they overlap between the languages: Н is yes in English and
// no in Russian, and so is the letter y.
void set_letters(int language) {
    bool english = language == 'E' || language == 'e';
    g.yes = english ? kYesEnglish : kYesRussian;
    g.no = english ? kNoEnglish : kNoRussian;
}

// Does its work once. After the first text that cannot be loaded the rest take the fallback
// without another look-up, and letters already set by cmsg_set_language are kept.
void prepare() {
    if (g.ready) return;
    g.ready = true;
    bool missing = false;
    for (int i = 0; i < 3; ++i) {
        if (missing || !con_text(19 + i, g.texts[i], sizeof g.texts[i])) {
            missing = true;
            std::snprintf(g.texts[i], sizeof g.texts[i], "%s", kAbsent);
        }
    }
    if (!g.yes) set_letters(msg_read_cfg());
}

// The letters are tested first, so 0x71 given as a number is 'q' and yields 0x1F; 'i' is the way
// to get 0x71.
int colour_attribute(int colour) {
    switch (colour) {
        case 'e': return 0x4E;
        case 'i': return 0x71;
        case 'q': return 0x1F;
        default: return colour & 0xFF;
    }
}

bool in_set(const char* set, unsigned char c) {
    for (; *set; ++set)
        if (static_cast<unsigned char>(*set) == c) return true;
    return false;
}

}  // namespace

void cmsg_set_language(int language) { set_letters(language); }

int cmsg_getkey(int) {
    while (con_getkey(1) == 0 && !con_input_ended()) {
        con_getkey(2);
        con_wait_key(-1);
    }
    int k = con_getkey(0);
    return k == 0x00E0 ? 0x23E0 : k;
}

int cmsg_show(const char* text, char kind, int colour) {
    const TVMODE* m = tv_mode_info(-1);
    int rows = m ? m->rows : 25, cols = m ? m->columns : 80;
    TVSTATE saved;
    tv_save_state(0, &saved);
    int old_size = tv_cursor_size(-2);
    prepare();

    std::string line;
    // With no text, messages 21 and 19 are joined and the box becomes a waiting error box,
    // whatever kind and colour were asked for.
    if (!text) {
        line = std::string(g.texts[2]) + g.texts[0];
        kind = 'a';
        colour = 'e';
    } else {
        line = text;
        size_t extra = std::strlen(g.texts[0]);
        bool ends_nl = !line.empty() && line.back() == '\n';
        // The hint is added only if a column stays free after it: with 80 columns and a hint of 20
        // characters the text may be 59 long. A final newline keeps the hint out and is itself
        // dropped below.
        if (kind == 'a' && !ends_nl && line.size() + extra < static_cast<size_t>(cols)) line += g.texts[0];
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    int attribute = colour_attribute(colour);

    tv_set_viewport(tvpos(rows - 1, 0), tvpos(1, cols));
    int slot = -1;
    if (kind != 'e') {
        // An 'n' box keeps its slot filled, so the search goes past it. With no free slot the box
        // is still drawn, but there is no saved area to give back.
        for (int i = g.top; i < kSlots; ++i) {
            if (!g.slots[i]) {
                slot = i;
                break;
            }
        }
        if (slot >= 0) {
            g.slots[slot] = tv_save_area(0);
            g.top = slot;
            if (!g.slots[slot]) slot = -1;  // the allocator has reported it
        }
    }
    TextLines lines(line);
    tv_draw_text(&lines, attribute, nullptr, nullptr, nullptr);
    tv_set_cursor(tvpos(rows - 1, std::min(static_cast<int>(line.size()), cols - 1)));
    tv_cursor_on(1);
    if (con_plain()) plain_line(line.c_str());

    int result = -1;
    bool waits = kind != 'n' && kind != 'e';
    if (waits) {
        for (;;) {
            int k = cmsg_getkey(0);
            if (kind != 'c') {
                result = k;
                break;
            }
            auto ch = static_cast<unsigned char>(k & 0xFF);
            // Keys without a character (arrows, function keys) answer nothing.
            if (ch == 27) {
                result = -2;
                break;
            }
            if (ch != 0 && in_set(g.yes, ch)) {
                result = 0;
                break;
            }
            if (ch != 0 && in_set(g.no, ch)) {
                result = -1;
                break;
            }
        }
        if (slot >= 0) {
            // g.top still equals slot here, so this frees the area of this very box; one left by
            // an earlier 'n' box stays.
            tv_free_area(g.slots[g.top]);
            g.slots[g.top] = nullptr;
            if (g.top > 0) --g.top;
        }
    }
    tv_cursor_size(old_size);
    tv_save_state(2, &saved);
    return result;
}

int cmsg_box(const char* format, char kind, int colour, ...) {
    if (!format) return cmsg_show(nullptr, kind, colour);
    char text[240];
    va_list ap;
    va_start(ap, colour);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return cmsg_show(text, kind, colour);
}

int cmsg_text_box(int n, char kind, int colour) {
    char text[161];
    if (!con_text(n, text, sizeof text)) std::snprintf(text, sizeof text, "Message #%d file '%s'", n, CON_MSG_FILE);
    return cmsg_show(text, kind, colour);
}

int con_trouble(int flag, const char* text) {
    if (flag) {
        cmsg_show(text, 'a', 'e');
        return 0;
    }
    if (!text) text = "q7trouble: MSG IS ABSENT";
    // Unlike cmsg_show, this path takes no slot and makes no tv_save_area call of its own; the
    // allocator reports a failure within a failure this way.
    int k = tv_alert_line(text);
    if (k == key::Esc) {
        tv_close();
        std::exit(-1);
    }
    return 0;
}

}  // namespace zepa
