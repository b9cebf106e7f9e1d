// The status screen's state, shared by the screen's own files (the layout in
// srv_screen.cpp, the panels in srv_panels.cpp); nothing else includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "srv_screen.h"

namespace zepa::srv::scr {

// Attribute roles; the table holds colour and monochrome.
enum Role {
    A_HEADER, A_MARKER, A_VALUE, A_FRAME, A_TITLE, A_CELL, A_HIGHLIGHT, A_ERROR, A_BACK, A_KIND1, A_KIND2, A_ROLES
};

enum class Panel { Main, Help, Resources, Files, Log, Ack, Info, Stop, Saver };

struct State {
    uint8_t cells[kScrRows * kScrCols * 2];
    bool open = false;
    bool off = false;
    bool mono = false;
    Panel panel = Panel::Main;
    // Popup: rows 0 = none; 0-based top left.
    int pop_rows = 0, pop_cols = 0, pop_top = 0, pop_left = 0;
    std::vector<uint8_t> saved;
    int first_visible = 0, highlight = 0;
    int esc_count = 0;
    int res_first = 0, file_first = 0, log_count = 0, ack_count = 0, help_count = 0, saver_count = 0;
    int stop_choice = 0;  // 0 Yes, 1 No
    uint64_t last_refresh = 0;
    bool refresh_started = false;
};

State& st();
uint8_t attr(Role r);
int max_clients();
// The visible client rows of the grid, and those that can hold a slot.
int grid_rows();
int visible_slots();

// The main panel's handler (panels hand keys on to it).
void main_key(int key);
// Opens a panel: popup, fixed lines, handler made current, then the refresh
// code at once.
void open_panel(Panel p);
void close_panel(int esc_count);
void panel_key(int key);
void redraw_rows();
void put_cell(int row0, int col0, uint8_t ch, uint8_t a);

// The converted frame lines of a panel: kind 't' top, 's' separator, 'b'
// bottom, 'h' table head over the titles, 'H' under them, 'p' plain,
// 'q' the stop question's double frame.
std::string frame(char kind, const std::string& ascii);

}  // namespace zepa::srv::scr
