// The help window: the keys in the language of the status row.
#include <algorithm>

#include "cp866_unicode.h"
#include "view_console.h"
#include "viewer.h"

namespace zepa {
namespace {

// A line that begins with '!' is shown only in cursor mode; the first
// character of every line is shown as a blank.
const char* const kEnglish[] = {
    "  ",
    "  Esc, Alt-X, Alt-Q          -- Exit",
    "  F1, Alt-H                  -- This help",
    "  arrows                     -- Scroll",
    "  Ctrl-arrows, PgUp, PgDn    -- Fast scroll",
    "  Home, End                  -- Left/Right bound  ",
    "  Ctrl-Home,-End,-PgUp,-PgDn -- Top/Bottom file",
    "  Ctrl-F (Ctrl-N, Ctrl-C)    -- Find",
    "! Alt-L, Ctrl-L              -- Highlighting",
    "  Alt-P, Ctrl-P              -- Print",
    "  ",
};
// Has to keep the same 11 entries as the English table, since view_help counts to 11 for either,
// and the '!' must mark the same line.
const char* const kRussian[] = {
    "  ",
    "  Esc, Alt-X, Alt-Q          -- Выход",
    "  F1, Alt-H                  -- Эта подсказка",
    "  Стрелки                    -- Прокрутка",
    "  Ctrl-Стрелки, PgUp, PgDn   -- Быстрая прокрутка",
    "  Home, End                  -- Левая/Правая границы",
    "  Ctrl-Home,-End,-PgUp,-PgDn -- Начало/Конец файла",
    "  Ctrl-F (Ctrl-N, Ctrl-C)    -- Поиск",
    "! Alt-L, Ctrl-L              -- Выделение",
    "  Alt-P, Ctrl-P              -- Печать",
    "  ",
};

}  // namespace

// Builds the visible lines first, because both the size and the centred position of the window
// depend on which lines remain and how long they are.
void Viewer::view_help() {
    const char* const* src = g_view_language == 'R' ? kRussian : kEnglish;
    std::vector<std::string> lines;
    size_t width = 0;
    for (int i = 0; i < 11; ++i) {
        // Converted before it is measured: a Cyrillic letter takes two bytes in UTF-8 but one in
        // code page 866, so only now does size() count screen columns.
        std::string l = utf8_to_cp866(src[i]);
        if (l[0] == '!' && !s.cursor_mode) continue;
        l[0] = ' ';
        width = std::max(width, l.size());
        lines.push_back(l);
    }
    int w = static_cast<int>(width), h = static_cast<int>(lines.size());
    // If the text does not fit the viewer's window, nothing is drawn and no key is read.
    if (w > win_cols || h > win_rows) return;
    int row = win_row + (win_rows - h) / 2, col = win_col + (win_cols - w) / 2;
    // Must be taken before the first line is drawn, and it lives until the key has been read.
    SavedArea under(row, col, h, w);
    for (int i = 0; i < h; ++i) view_put_text(row + i, col, lines[static_cast<size_t>(i)], a_help, w);
    read_dialog_key();
}

}  // namespace zepa
