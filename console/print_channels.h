// Named print channels. A channel writes to standard output (kind 1, the
// channel "PRINT", made at its first use), to a file (16), forwards to other
// channels (32, an alias) or scrolls in a window of the text screen (128).
// A name that no channel carries goes to "PRINT". Names are at most 8
// characters: longer ones are cut, at creation and at look-up alike.
//
// Without a terminal a window write is a plain output line and a window
// never pages.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "text_lines.h"
#include "text_window.h"

namespace zepa {

enum UcbKind : int16_t { UCB_PRINT = 1, UCB_FILE = 16, UCB_ALIAS = 32, UCB_WINDOW = 128 };
constexpr int16_t UCB_OPTION = 0x4000;  // file: flush every write; window: page with a prompt
constexpr int16_t UCB_KIND_MASK = 0x3FFF;

struct UCB_WINDOW_DATA {
    TextLines* text = nullptr;  // none before the first write
    int capacity = 512;
    TVAREA* saved = nullptr;
    TVPOS position = 0, size = 0;
    uint8_t attribute = 0x71;
};

struct UCB {
    char magic[4];      // "UCB" and a NUL
    int16_t kind;       // UcbKind | UCB_OPTION
    char name[9];
    UCB* next;
    UCB* prev;
    int16_t lines;      // writes whose format ends with "\n"
    void (*close_hook)(UCB*);
    void* data;         // the kind's data, inside this record
    int last_prompt_key;
    union {
        FILE* file;
        char alias[3][9];
        UCB_WINDOW_DATA* window;
    } u;
};

UCB* prn_new(int16_t kind, const char* name);
UCB* prn_open_window(const char* name, const TVPOS* position, const TVPOS* size, int attribute);
UCB* prn_open_file(const char* name, const char* path);
UCB* prn_open_alias(const char* name, const char* target1, const char* target2);
int prn_close(const char* name);  // 0, -1000 unknown, -2 damaged list
int prn_printf(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
int prn_vprintf(const char* name, const char* format, va_list args);
int prn_write(UCB* channel, const char* format, va_list args);
// The channel of a name: the record, or null (*error: -1000 none, -2 damaged).
UCB* prn_find(const char* name, int* error);

}  // namespace zepa
