// Named print channels.
#include "print_channels.h"

#include <cstring>
#include <new>
#include <string>

#include "console_texts.h"
#include "message_box.h"
#include "stdout_sink.h"
#include "msg_library.h"

namespace zepa {
namespace {

constexpr int kAliasDepth = 4;  // an alias that names itself, near or far, stops here

UCB* g_head = nullptr;
int g_alias_depth = 0;

// Creation and look-up both cut here, so "LONGCHANNEL" is stored and found as "LONGCHAN". A null
// name means PRINT.
void cut_name(char out[9], const char* name) {
    std::snprintf(out, 9, "%s", name ? name : "PRINT");
}

int write_window(UCB* ch, const char* format, va_list args) {
    UCB_WINDOW_DATA* w = ch->u.window;
    char text[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // With the default capacity 511 characters fit and 512 are refused: message 22 appears and
    // nothing reaches the window.
    if (n < 0 || n >= w->capacity) {
        cmsg_text_box(22, 'a', 'e');
        return -1;
    }
    if (con_plain()) {
        plain_line(text);
        return 0;
    }
    if (!w->text) {
        w->text = new (std::nothrow) TextLines();
        if (!w->text) {
            cmsg_box("%s", 'a', 'e', text);
            return -1;
        }
        w->text->lines.emplace_back();
    }
    w->text->append(text);
    int rows = tvpos_row(w->size);
    int result = 0;
    if (w->text->line_count() > rows) {
        // ch->lines counts newline-ended writes since the last prompt, not the lines in the
        // window. With 23 rows a count of 24 prompts and goes back to 1, for the write just made.
        // Esc turns the result into -1, but the text is kept and drawn all the same.
        if ((ch->kind & UCB_OPTION) && ch->lines > rows) {
            ch->lines = 1;
            ch->last_prompt_key = cmsg_box("%s", 'a', 'i', "");
            if (ch->last_prompt_key == key::Esc) result = -1;
        }
        // Drop the oldest lines until the newest fill the window, however
        // many lines this write brought.
        while (w->text->line_count() > rows && w->text->line_count() > 1) w->text->drop_first();
    }
    tv_set_viewport(w->position, w->size);
    tv_draw_text(w->text, w->attribute, nullptr, nullptr, nullptr);
    return result;
}

void unlink_record(UCB* ch) {
    if (ch->prev) ch->prev->next = ch->next;
    else g_head = ch->next;
    if (ch->next) ch->next->prev = ch->prev;
}

}  // namespace

// The search meets the newest record first, so a second channel of the same name hides the older
// one until it is closed. *error is written only on failure.
UCB* prn_find(const char* name, int* error) {
    char wanted[9];
    cut_name(wanted, name);
    for (UCB* c = g_head; c; c = c->next) {
        if (std::memcmp(c->magic, "UCB", 4) != 0) {
            if (error) *error = -2;
            return nullptr;
        }
        if (std::strcmp(c->name, wanted) == 0) return c;
    }
    if (error) *error = -1000;
    return nullptr;
}

// UCB{} zeroes the record, so the hook, alias names and links start empty; the caller then fills
// in the data of its kind. A name already in use is not refused.
UCB* prn_new(int16_t kind, const char* name) {
    UCB* c = new (std::nothrow) UCB{};
    if (!c) {
        cmsg_text_box(23, 'a', 'e');
        return nullptr;
    }
    std::memcpy(c->magic, "UCB", 4);
    c->kind = kind;
    cut_name(c->name, name);
    c->next = g_head;
    if (g_head) g_head->prev = c;
    g_head = c;
    return c;
}

UCB* prn_open_window(const char* name, const TVPOS* position, const TVPOS* size, int attribute) {
    // Allocated before the record, so that running out of memory does not leave a listed channel
    // without its data.
    auto* w = new (std::nothrow) UCB_WINDOW_DATA{};
    if (!w) {
        cmsg_text_box(23, 'a', 'e');
        return nullptr;
    }
    UCB* c = prn_new(UCB_WINDOW, name);
    if (!c) {
        delete w;
        return nullptr;
    }
    c->u.window = w;
    c->data = w;
    const TVMODE* m = tv_mode_info(-1);
    w->position = position ? *position : tvpos(1, 0);
    // No size on a 25 by 80 screen gives 23 rows of 80 columns, which from the default row 1
    // leaves the top and bottom rows free.
    if (!size) w->size = tvpos((m ? m->rows : 25) - 2, m ? m->columns : 80);
    else if (tvpos_row(*size) <= 0 || tvpos_col(*size) <= 0) w->size = tvpos(23, 201);
    else w->size = *size;
    w->attribute = static_cast<uint8_t>(attribute ? attribute : 0x71);
    tv_set_viewport(w->position, w->size);
    w->saved = tv_save_area(0);
    return c;
}

UCB* prn_open_file(const char* name, const char* path) {
    UCB* c = prn_new(UCB_FILE, name);
    if (!c) return nullptr;
    // A null path or a failed open still gives a channel; prn_write then drops its text.
    c->u.file = path ? std::fopen(path, "a") : nullptr;
    c->data = &c->u;
    return c;
}

// Targets are kept as names and looked up at each write, so they may be opened later; until then
// their text goes to PRINT. The third entry stays empty.
UCB* prn_open_alias(const char* name, const char* target1, const char* target2) {
    UCB* c = prn_new(UCB_ALIAS, name);
    if (!c) return nullptr;
    if (target1) cut_name(c->u.alias[0], target1);
    if (target2) cut_name(c->u.alias[1], target2);
    c->data = &c->u;
    return c;
}

int prn_close(const char* name) {
    int error = 0;
    UCB* c = prn_find(name, &error);
    if (!c) return error;
    // The hook runs while the record is still listed and its data intact.
    if (c->close_hook) c->close_hook(c);
    int result = 0;
    switch (c->kind & UCB_KIND_MASK) {
        case UCB_FILE:
            if (c->u.file) result = std::fclose(c->u.file);
            break;
        case UCB_WINDOW: {
            UCB_WINDOW_DATA* w = c->u.window;
            // The user sees the window's last page before it goes; without a
            // terminal its lines were plain output already.
            if (w->text && !con_plain()) cmsg_text_box(25, 'a', 'i');
            delete w->text;
            tv_free_area(w->saved);
            delete w;
            break;
        }
        default:
            break;
    }
    unlink_record(c);
    delete c;
    return result;
}

// Only an unknown name falls back to PRINT, which is made here if needed; a damaged list ends the
// call with -2 and no output.
int prn_vprintf(const char* name, const char* format, va_list args) {
    int error = 0;
    UCB* c = prn_find(name, &error);
    if (!c && error == -2) return -2;
    if (!c) {
        c = prn_find("PRINT", &error);
        if (!c && error == -2) return -2;
        if (!c) c = prn_new(UCB_PRINT, "PRINT");
        if (!c) return -1;
    }
    return prn_write(c, format, args);
}

int prn_printf(const char* name, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = prn_vprintf(name, format, ap);
    va_end(ap);
    return r;
}

int prn_write(UCB* c, const char* format, va_list args) {
    if (!c || !format) return 0;
    size_t len = std::strlen(format);
    // The format decides, not the finished text: "%s" with an argument ending in a newline is not
    // counted.
    if (len > 0 && format[len - 1] == '\n') ++c->lines;
    switch (c->kind & UCB_KIND_MASK) {
        case UCB_PRINT: {
            va_list copy;
            va_copy(copy, args);
            // The first pass measures and the second fills a buffer with one extra byte for the
            // NUL, so no fixed length limits the text. Each pass needs its own copy, as formatting
            // uses up a va_list.
            int n = std::vsnprintf(nullptr, 0, format, copy);
            va_end(copy);
            if (n > 0) {
                std::string text(static_cast<size_t>(n) + 1, '\0');
                va_copy(copy, args);
                std::vsnprintf(text.data(), text.size(), format, copy);
                va_end(copy);
                stdout_write(text.data(), static_cast<size_t>(n));
            }
            return 0;
        }
        case UCB_FILE:
            if (c->u.file) {
                va_list copy;
                va_copy(copy, args);
                std::vfprintf(c->u.file, format, copy);
                va_end(copy);
                if (c->kind & UCB_OPTION) std::fflush(c->u.file);
            }
            return 0;
        case UCB_ALIAS: {
            // An alias that names itself gets in four times; the fifth entry finds the depth at 4
            // and returns.
            if (g_alias_depth >= kAliasDepth) return 0;
            ++g_alias_depth;
            char targets[3][9];
            std::memcpy(targets, c->u.alias, sizeof targets);  // the write may close c
            for (auto& t : targets) {
                if (!t[0]) continue;
                va_list copy;
                va_copy(copy, args);
                prn_vprintf(t, format, copy);
                va_end(copy);
            }
            --g_alias_depth;
            return 0;
        }
        case UCB_WINDOW:
            return write_window(c, format, args);
        default:
            return 0;
    }
}

}  // namespace zepa
