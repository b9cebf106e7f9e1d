// The pop-up panels of the status screen: help, resources, files, log tail,
// unfinished transactions, client information, the stop question and the
// switched-off screen.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "srv_clients.h"
#include "srv_config.h"
#include "srv_handlers.h"
#include "srv_log.h"
#include "srv_screen.h"
#include "srv_screen_state.h"
#include "srv_screen_views.h"
#include "srv_userlist.h"
#include "wire_codec.h"

namespace zepa::srv {

namespace scr {

namespace {

// Draws the pop-up panels of the status screen and acts on the keys pressed in them. A key,
// refresh, notice or mouse code reaches panel_key as one int and is routed by the panel held in
// the shared State of st(). For the table, tail and client panels common_key takes the shared keys
// first, then the panel's own key function redraws from srv_screen_views, the log or the client
// slots. open_panel draws the fixed frame, and the refresh it sends itself fills in the contents.
// Text is composed in plain ASCII, which frame turns into line-drawing bytes.
constexpr uint8_t kPanelAttr = 0x07, kStopAttr = 0x70;
constexpr int kEsc = 0x011B, kSpace = 0x3920, kEnter = 0x1C0D;
constexpr int kUp = 0x4800, kDown = 0x5000, kPgUp = 0x4900, kPgDn = 0x5100, kCtrlPgUp = 0x8400, kCtrlPgDn = 0x7600;
constexpr int kTab = 0x0F09, kLeft = 0x4B00, kRight = 0x4D00;
constexpr int kCtrlN = 0x310E, kCtrlD = 0x2004, kCtrlA = 0x1E01;
constexpr int kTableRows = 8, kTailRows = 12;
constexpr int kResourceLast = kResourceEntries - kTableRows;  // 1016

// draw_resources depends on these columns: name at 1 to 15, open count at 17, lock at 22 and 32
// data bytes at 27 to 58, 60 characters in all. Moving a bar here means changing those offsets
// too.
const char kResHead[] = "| Resource Name |Open|Lock|         Resource Data          |";
const char kFileHead[] = "|           Name of File            |Ty|Mode|LocH|RemH|Open|";
// Must keep the bars where kFileHead has them, since draw_files overwrites the blanks at the fixed
// offsets 1, 37, 40, 45, 50 and 55.
const char kFileRow[] = "|                                   |  |    |    |    |    |";

const char* const kHelp[] = {
    "[=-===========+=========================]", "| F1, Alt-H   | This Help               |",
    "| <Space>     | Switch off the screen   |", "| Esc+Esc+Esc | Stop Server             |",
    "| Alt-R       | Show Resources          |", "| Alt-F       | Show Files              |",
    "| Alt-L       | Show Tail of LOG File   |", "| Alt-K       | Unfinished Transactions |",
    "| Up, Down    | Scroll by Line          |", "| PgUp, PgDn  | Scroll by Page          |",
    "| Ctrl-PgUp   | Go to Top               |", "| Ctrl-PgDn   | Go to Bottom            |",
    "| Enter       | Client Information      |", "[===-=========+=========================]",
};

// Row 3 fixes the button places: draw_stop_buttons paints over it from columns 17 and 23, and
// key_stop tests the same columns for the mouse.
const char* const kStop[] = {
    "                                             ", "   #=-===================================#   ",
    "   # Do you want to stop the ZEPA Server #   ", "   #              Yes   No               #   ",
    "   #===-=================================#   ", "                                             ",
};

bool is_movement(int key) {
    return key == kUp || key == kDown || key == kPgUp || key == kPgDn || key == kCtrlPgUp || key == kCtrlPgDn;
}

// common_key hands these keys to main_key even while a pop-up is shown, except Enter in the client
// information panel.
bool opens_panel(int key) {
    return key == 0x3B00 || key == 0x2300 || key == 0x1300 || key == 0x2100 || key == 0x2600 || key == 0x2500 ||
           key == kEnter;
}

// The test goes by value, so a new key code has to stay below SCR_NOTE_RESOURCES or the help panel
// will ignore it.
bool is_notice_or_mouse(int key) { return key >= SCR_NOTE_RESOURCES || key == SCR_REFRESH; }

// A rule line under or over a table head: its bars become junctions.
std::string rule_of(const std::string& head, char fill, char join) {
    // With fill '-' and join '+', "|Ty|Mode|" becomes "[--+----]". The end bars turn into brackets
    // so that frame can tell corners from junctions. The head must not be empty.
    std::string out = head;
    for (size_t i = 0; i < out.size(); ++i) out[i] = out[i] == '|' ? join : fill;
    out.front() = '[';
    out.back() = ']';
    return out;
}

// Three characters in front, width - 4 fills and the closing bracket add up to exactly the width.
std::string top_rule(int width) { return "[=-" + std::string(static_cast<size_t>(width - 4), '=') + "]"; }
std::string plain_rule(int width) { return "[===-" + std::string(static_cast<size_t>(width - 6), '=') + "]"; }

void line(int row, char kind, const std::string& ascii, uint8_t a = kPanelAttr) {
    srv_popup_line(row, 0, frame(kind, ascii), a);
}

// "|" + text over the inner width + "|".
void inner(int row, int width, const std::string& text) {
    // Cutting and padding to the inner width lets a short text wipe what a longer one left in the
    // row, and keeps the right bar in place.
    std::string body = text.substr(0, static_cast<size_t>(width - 2));
    body.resize(static_cast<size_t>(width - 2), ' ');
    line(row, 'p', "|" + body + "|");
}

std::string num3(int v, int max = 254) {
    // A value out of range gives blanks, not a clipped number, so a handle of -1 or 255 shows as
    // an empty field. Callers overwrite exactly three characters, which holds as long as max is at
    // most 999.
    if (v < 0 || v > max) return "   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%3d", v);
    return buf;
}

std::string short_name(const std::string& name) {
    if (name.size() <= 35) return name;
    // 10 + 3 + 22 is 35, the width of the name column, so a long path cannot push the bars of its
    // row to the right.
    return name.substr(0, 10) + "..." + name.substr(name.size() - 22);
}

// Movement keys on a scrolled list: the new first row.
int scrolled(int key, int first, int last_first, int down_limit) {
    switch (key) {
        case kUp: return std::max(0, first - 1);
        // The limit for single steps is separate from last_first because the two tables differ:
        // files pass the same value for both, resources pass one less.
        case kDown: return first < down_limit ? first + 1 : first;
        // The page steps may run below 0 or past the end; both callers clamp the result.
        case kPgUp: return first - kTableRows;
        case kPgDn: return first + kTableRows;
        case kCtrlPgUp: return 0;
        default: return last_first;
    }
}

// The frame of a table panel (resources, files) around its head.
void open_table(const char* head) {
    // Of the 14 rows, the head takes 0 to 4, the data 5 to 12 and the bottom rule 13. Row 1 is
    // left to the draw functions, which put the current counts there.
    srv_popup_open(kTableRows + 6, 60);
    line(0, 't', top_rule(60));
    line(2, 'h', rule_of(head, '-', '+'));
    line(3, 'p', head);
    line(4, 'H', rule_of(head, '-', '+'));
    line(kTableRows + 5, 'b', rule_of(head, '=', '+'));
}

// ---- Resources ----

void draw_resources() {
    State& s = st();
    const ScrViews& v = srv_screen_views();
    // A view that is not set counts as zero and its rows stay blank, so the panel can be drawn
    // without a provider.
    const int used = v.resources_used ? v.resources_used() : 0;
    char title[96];
    std::snprintf(title, sizeof title, "| RESOURCES  Avail: %-4d  Active: %-4d  Visible: %04d-%04d |", kResourceEntries,
                  used, s.res_first + 1, s.res_first + kTableRows);
    line(1, 'p', title);
    for (int i = 0; i < kTableRows; ++i) {
        // The head serves as the pattern of a blank row. rule_of leaves brackets at both ends, so
        // the outer bars are put back afterwards.
        std::string row = rule_of(kResHead, ' ', '|');
        row.front() = row.back() = '|';
        const ScrResource r = v.resource ? v.resource(s.res_first + i) : ScrResource {};
        if (r.used) {
            row.replace(1, 15, (r.name.substr(0, 15) + std::string(15, ' ')).substr(0, 15));
            // A permanent resource shows FX in place of its count. Other counts stop at 999,
            // because num3 would show a larger one as blanks.
            row.replace(17, 3, r.permanent ? " FX" : num3(std::min(r.open_count, 999), 999));
            // Slots count from 0 but are shown from 1; a negative slot means no lock and leaves
            // the field blank.
            if (r.lock_slot >= 0) row.replace(22, 3, num3(r.lock_slot + 1, 999));
            for (int b = 0; b < 32; ++b) row[27 + static_cast<size_t>(b)] = r.data[b] == 0 ? ' ' : static_cast<char>(r.data[b]);
        }
        line(5 + i, 'p', row);
    }
}


void key_resources(int key) {
    State& s = st();
    if (key == SCR_REFRESH || key == SCR_NOTE_RESOURCES) return draw_resources();
    if (is_movement(key)) {
        // Single steps down end at 1015, while PgDn and Ctrl-PgDn reach 1016. The clamp turns a
        // PgUp from row 3, which gives -5, into 0.
        s.res_first = std::clamp(scrolled(key, s.res_first, kResourceLast, kResourceLast - 1), 0, kResourceLast);
        draw_resources();
    }
}

// ---- Files ----

std::vector<ScrFile> file_list() {
    const ScrViews& v = srv_screen_views();
    return v.files ? v.files() : std::vector<ScrFile> {};
}

void draw_files() {
    State& s = st();
    const ScrViews& v = srv_screen_views();
    const std::vector<ScrFile> files = file_list();
    char title[96];
    std::snprintf(title, sizeof title, "| FILES    Available: %-4d  Open: %-4d  Visible: %04d-%04d |",
                  v.file_table_size ? v.file_table_size() : 0, v.open_file_count ? v.open_file_count() : 0,
                  s.file_first + 1, s.file_first + kTableRows);
    line(1, 'p', title);
    for (int i = 0; i < kTableRows; ++i) {
        std::string row = kFileRow;
        // The list may have become shorter since file_first was set. Rows past its end stay blank
        // until a movement key clamps the position again.
        const size_t at = static_cast<size_t>(s.file_first + i);
        if (at < files.size()) {
            const ScrFile& f = files[at];
            const std::string name = short_name(f.name);
            row.replace(1, name.size(), name);
            // As many characters are removed as are put in, so a type or mode shorter than its
            // column leaves the row at 60 characters.
            row.replace(37, std::min<size_t>(2, f.type.size()), f.type.substr(0, 2));
            row.replace(40, std::min<size_t>(4, f.mode.size()), f.mode.substr(0, 4));
            row.replace(45, 3, num3(f.local_handle));
            row.replace(50, 3, num3(f.remote_handle));
            row.replace(55, 3, num3(f.opens, 99));
        }
        line(5 + i, 'p', row);
    }
}


void key_files(int key) {
    State& s = st();
    if (key == SCR_REFRESH || key == SCR_NOTE_FILES) return draw_files();
    if (!is_movement(key)) return;
    // Fewer than eight rows leave the list at its top: the last first row
    // is never below 0.
    const int last_first = std::max(0, static_cast<int>(file_list().size()) - kTableRows);
    // With 20 files last_first is 12, so PgDn from row 8 gives 16 and is clamped to 12.
    s.file_first = std::clamp(scrolled(key, s.file_first, last_first, last_first), 0, last_first);
    draw_files();
}

// ---- Log tail and unfinished transactions ----

void open_tail(int width, const char* title) {
    srv_popup_open(kTailRows + 4, width);
    line(0, 't', top_rule(width));
    line(1, 'p', title);
    line(2, 's', plain_rule(width));
    for (int i = 0; i < kTailRows; ++i) inner(3 + i, width, "");
    line(kTailRows + 3, 'b', plain_rule(width));
}

void draw_log() {
    const std::string tail = srv_log_tail(1023);
    std::vector<std::string> lines;
    std::string cur;
    for (char ch : tail) {
        // Any control character ends a line and empty lines are dropped, so a CR LF pair makes one
        // break. Without the cast, bytes from 0x80 up would be negative where char is signed and
        // would count as control characters.
        if (static_cast<unsigned char>(ch) < 0x20) {
            if (!cur.empty()) lines.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    // Only the last twelve lines are shown; with 15 lines, from is 3. A shorter list starts at the
    // top and leaves the lower rows blank.
    const size_t from = lines.size() > kTailRows ? lines.size() - kTailRows : 0;
    for (int i = 0; i < kTailRows; ++i) {
        const size_t at = from + static_cast<size_t>(i);
        inner(3 + i, 60, at < lines.size() ? lines[at].substr(0, 58) : "");
    }
}

void draw_acks() {
    const ScrViews& v = srv_screen_views();
    const std::vector<ScrAck> acks = v.acks ? v.acks() : std::vector<ScrAck> {};
    const size_t from = acks.size() > kTailRows ? acks.size() - kTailRows : 0;
    for (int i = 0; i < kTailRows; ++i) {
        std::string text(36, ' ');
        const size_t at = from + static_cast<size_t>(i);
        if (at < acks.size()) {
            const uint32_t t = acks[at].time;
            char when[32];
            // The time counts seconds in a calendar where each month has 31 days (2678400 s) and
            // each year 12 such months (32140800 s). So 166842061 is year 5, month 3, day 10 and
            // 01:01:01, shown as "05/03/10 01:01:01". An ordinary Unix time conversion would give
            // another date.
            std::snprintf(when, sizeof when, "%02u/%02u/%02u %02u:%02u:%02u", t / 32140800u % 100u,
                          t / 2678400u % 12u + 1u, t / 86400u % 31u + 1u, t / 3600u % 24u, t / 60u % 60u, t % 60u);
            text.replace(1, std::min<size_t>(16, acks[at].client.size()), acks[at].client.substr(0, 16));
            text.replace(18, 17, when);
        }
        inner(3 + i, 38, text);
    }
}

// Draws on its notice at once, and on every fourth refresh.
void key_tail(int key, int notice, void (*draw)(), int* count) {
    // A notice draws without touching the count, so the rhythm of the refreshes goes on as before.
    if (key == notice) return draw();
    if (key == SCR_REFRESH && ++*count >= 4) {
        *count = 0;
        draw();
    }
}

// ---- Client information ----

std::string with_at(std::string text, const char* mark, const std::string& value) {
    const size_t at = text.find(mark);
    // Overwrites as many characters as the value has, not as the mark has. That is why "ON "
    // carries a blank to cover "N/A", while a longer value may run past the end of the text, which
    // inner then pads or cuts.
    if (at != std::string::npos) text.replace(at, value.size(), value);
    return text;
}

void draw_info() {
    const State& s = st();
    const int slot = s.highlight;
    // Worked out anew on each draw, since the highlighted client can leave while the panel is
    // shown. For a free slot c is null and the N/A texts stay.
    const bool used = slot >= 0 && slot < srv_slot_count() && (srv_client(slot).flags & CF_IN_USE) != 0;
    const SRV_CLIENT* c = used ? &srv_client(slot) : nullptr;
    inner(3, 44, cfg().new_connections ? " <Ctrl-N> - New Connections Enabled" : " <Ctrl-N> - New Connections Disabled");
    std::string disc = " <Ctrl-D> - ask for Disconnect - N/A";
    if (c != nullptr) disc = with_at(disc, "N/A", (c->flags & CF_ASK_DISCONNECT) != 0 ? "ON " : "OFF");
    inner(4, 44, disc);
    inner(5, 44, " <Ctrl-A> - Abort highlighted client");
    char number[16];
    std::snprintf(number, sizeof number, "#%03d", slot + 1);
    std::string client = with_at(" Client ####        card id: N/A", "####", number);
    std::string idle = " Idling time = N/A";
    if (c != nullptr) {
        char card[16];
        const uint8_t* k = c->station;
        std::snprintf(card, sizeof card, "%02X%02X%02X%02X%02X%02X", k[0], k[1], k[2], k[3], k[4], k[5]);
        client = with_at(client, "N/A", card);
        // idle_overflow counts blocks of 0x4000 ticks that the difference to last_activity does
        // not include, so both parts are needed for a long idle time.
        const uint64_t ticks = static_cast<uint64_t>(c->idle_overflow) * 0x4000u + (srv_ticks() - c->last_activity);
        // An hour is 65536 ticks, a minute 1092 and a second 91/5. 70000 ticks leave 4464 after
        // one hour, then 96 after four minutes, and 96 * 5 / 91 is 5: "01:04:05". The last ticks
        // of an hour would give minute 60, hence the limit of 59.
        const uint64_t hours = ticks / 65536u, minutes = std::min<uint64_t>((ticks % 65536u) / 1092u, 59);
        const uint64_t seconds = std::min<uint64_t>((ticks % 65536u % 1092u) * 5u / 91u, 59);
        char when[32];
        std::snprintf(when, sizeof when, "%02u:%02u:%02u", static_cast<unsigned>(hours % 100u),
                      static_cast<unsigned>(minutes), static_cast<unsigned>(seconds));
        idle = with_at(idle, "N/A", when);
    }
    inner(7, 44, client);
    inner(8, 44, idle);
    std::string rows[3];
    // With a user list loaded, the rows show the user's entry or UNKNOWN CLIENT. The IP address
    // appears only when that list is empty and the transport is 2.
    if (c != nullptr && !srv_users().empty()) {
        if (c->user_index >= 0 && c->user_index < static_cast<int>(srv_users().size())) {
            const SRV_USER& u = srv_users()[static_cast<size_t>(c->user_index)];
            // The fields have a fixed size, so their length is given explicitly and no closing NUL
            // is needed.
            rows[0] = " Name: " + std::string(u.name, sizeof u.name);
            rows[1] = " Room: " + std::string(u.room, sizeof u.room) + "   Phone: " + std::string(u.phone, sizeof u.phone) +
                      "  phone: " + std::string(u.phone0, sizeof u.phone0);
            rows[2] = " " + std::string(u.dep, sizeof u.dep);
        } else {
            rows[1] = " UNKNOWN CLIENT";
        }
    } else if (c != nullptr && c->transport == 2) {
        // In host order the first address byte is the highest, so the shifts print the address
        // from left to right on any machine.
        const uint32_t a = ntohl(c->peer.sin_addr.s_addr);
        char ip[64];
        std::snprintf(ip, sizeof ip, " IP address = %u.%u.%u.%u:%hu", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                      a & 0xFF, ntohs(c->peer.sin_port));
        rows[1] = ip;
    }
    for (int i = 0; i < 3; ++i) inner(9 + i, 44, rows[i]);
}

void open_info() {
    // Rows 3 to 5 and 7 to 11 are left to draw_info, between the rules at 2, 6 and 12.
    srv_popup_open(13, 44);
    line(0, 't', top_rule(44));
    inner(1, 44, " CLIENT INFORMATION");
    line(2, 's', plain_rule(44));
    line(6, 's', plain_rule(44));
    line(12, 'b', "[=======-" + std::string(34, '=') + "]");
}

void key_info(int key) {
    State& s = st();
    const int slot = s.highlight;
    const bool used = slot >= 0 && slot < srv_slot_count() && (srv_client(slot).flags & CF_IN_USE) != 0;
    switch (key) {
        case SCR_REFRESH:
        case SCR_NOTE_CLIENTS:
            break;
        case kCtrlN:
            cfg().new_connections = cfg().new_connections ? 0 : 1;
            break;
        case kCtrlD:
            // Toggles, so a second Ctrl-D takes the request back. On a free slot the key changes
            // nothing.
            if (used) srv_client(slot).flags ^= CF_ASK_DISCONNECT;
            break;
        case kCtrlA:
            if (used) srv_session_end(slot, END_OPER);
            break;
        default:
            if (!is_movement(key)) return;
            main_key(key);
            break;
    }
    // main_key or the end of the session may have changed the panel, and the client rows must not
    // be drawn over another one.
    if (s.panel == Panel::Info) draw_info();
}

// ---- Stop question ----

void draw_stop_buttons() {
    const int choice = st().stop_choice;
    // The chosen button gets the normal panel attribute and so stands out from the box, which is
    // drawn in kStopAttr.
    srv_popup_line(3, 17, " Yes ", choice == 0 ? kPanelAttr : kStopAttr);
    srv_popup_line(3, 23, " No ", choice == 1 ? kPanelAttr : kStopAttr);
}

void open_stop() {
    State& s = st();
    srv_popup_open(6, 45);
    const char kinds[] = {'p', 'T', 'M', 'M', 'B', 'p'};
    for (int i = 0; i < 6; ++i) line(i, kinds[i], kStop[i], kStopAttr);
    // Yes is preselected, so Enter straight after opening stops the server. The choice is set
    // before open_panel sends the refresh that paints the buttons.
    s.stop_choice = 0;
    srv_set_show_flags(srv_show_flags() & ~wire::kStatusMinimised);
}

void stop_act() {
    if (st().stop_choice == 0) srv_stop();
    close_panel(0);
}

void key_stop(int key) {
    State& s = st();
    if (key == kTab || key == kLeft || key == kRight) {
        s.stop_choice ^= 1;
        return draw_stop_buttons();
    }
    if (key == kEnter) return stop_act();
    if (key == kEsc || key == kSpace) return close_panel(0);
    if (key == SCR_REFRESH) return draw_stop_buttons();
    // A mouse code holds its kind above bit 16, the row in bits 8 to 15 and the column in bits 0
    // to 7. With the pop-up at row 10, column 17, the code 0x10D22 is kind 1 at row 13, column 34,
    // the first cell of Yes.
    const int kind = key >> 16;
    if (kind != 1 && kind != 2) return;
    const int row = (key >> 8) & 0xFF, col = key & 0xFF;
    if (row != s.pop_top + 3) return;
    int button = -1;
    if (col >= s.pop_left + 17 && col < s.pop_left + 22) button = 0;
    if (col >= s.pop_left + 23 && col < s.pop_left + 27) button = 1;
    if (button < 0) return;
    // Kind 1 on the other button only selects it; on the button already chosen it acts. Kind 2
    // selects and acts at once.
    if (kind == 1 && button != s.stop_choice) {
        s.stop_choice = button;
        return draw_stop_buttons();
    }
    s.stop_choice = button;
    stop_act();
}

// ---- Help ----

void open_help() {
    srv_popup_open(14, 41);
    for (int i = 0; i < 14; ++i) line(i, i == 0 ? 't' : (i == 13 ? 'b' : 'p'), kHelp[i]);
}

void key_help(int key) {
    State& s = st();
    if (key == SCR_REFRESH) {
        // The refresh sent by open_panel counts as the first, so the help closes by itself on the
        // eleventh after it.
        if (++s.help_count >= 12) close_panel(0);
        return;
    }
    // A notice or a mouse code is no key: the help stays.
    if (is_notice_or_mouse(key)) return;
    close_panel(0);
}

// Keys every pop-up panel shares; true when the key was taken.
bool common_key(int key, bool scrolls) {
    if (key == kEsc) {
        // Passes on a count of 1, so that this Esc is already counted when the main screen takes
        // over.
        close_panel(1);
        return true;
    }
    if (key == kSpace) {
        close_panel(0);
        return true;
    }
    if (opens_panel(key) && !(key == kEnter && st().panel == Panel::Info)) {
        main_key(key);
        return true;
    }
    // In a panel that does not scroll, the movement keys go to the main screen behind it. The
    // client panel is left out because key_info passes them on itself and then redraws.
    if (is_movement(key) && !scrolls && st().panel != Panel::Info) {
        main_key(key);
        return true;
    }
    return false;
}

}  // namespace

std::string frame(char kind, const std::string& ascii) {
    std::string out = ascii;
    // The stop box has blanks around it, so its corners are found from the first and last
    // non-blank character. In a blank row both are npos and nothing matches.
    const size_t first = out.find_first_not_of(' '), last = out.find_last_not_of(' ');
    for (size_t i = 0; i < out.size(); ++i) {
        char& ch = out[i];
        const bool edge_l = i == first, edge_r = i == last;
        auto set = [&](int v) { ch = static_cast<char>(v); };
        if (ch == '|') { set(0xB3); continue; }
        switch (kind) {
            case 't':
                if (ch == '[') set(0xD5); else if (ch == ']') set(0xB8);
                else if (ch == '=' || ch == '-') set(0xCD); else if (ch == '+') set(0xD1);
                break;
            case 's':
                if (ch == '[') set(0xC6); else if (ch == ']') set(0xB5);
                else if (ch == '=' || ch == '-') set(0xCD);
                break;
            case 'b':
                if (ch == '[') set(0xD4); else if (ch == ']') set(0xBE);
                else if (ch == '=' || ch == '-') set(0xCD); else if (ch == '+') set(0xCF);
                break;
            // The two kinds differ only in '+': the rule above a head joins bars that go down, the
            // one below it crosses bars that go both ways.
            case 'h':
            case 'H':
                if (ch == '[') set(0xC3); else if (ch == ']') set(0xB4);
                else if (ch == '-') set(0xC4); else if (ch == '+') set(kind == 'h' ? 0xC2 : 0xC5);
                break;
            case 'T':
                if (ch == '#') set(edge_l ? 0xC9 : 0xBB); else if (ch == '=' || ch == '-') set(0xCD);
                break;
            case 'M':
                // Only the outer '#' characters become the sides of the box; one inside the text
                // would stay.
                if (ch == '#' && (edge_l || edge_r)) set(0xBA);
                break;
            case 'B':
                if (ch == '#') set(edge_l ? 0xC8 : 0xBC); else if (ch == '=' || ch == '-') set(0xCD);
                break;
            default:
                break;
        }
    }
    return out;
}

void open_panel(Panel p) {
    State& s = st();
    switch (p) {
        case Panel::Help: open_help(); s.help_count = 0; break;
        case Panel::Resources: open_table(kResHead); break;
        case Panel::Files: open_table(kFileHead); break;
        // Starting at 3 makes the refresh sent below the fourth, so the tail is drawn at once and
        // not three refreshes later.
        case Panel::Log: open_tail(60, "| Log File (last lines)                                    |"); s.log_count = 3; break;
        case Panel::Ack: open_tail(38, "| Unfinished Transactions            |"); s.ack_count = 3; break;
        case Panel::Info: open_info(); break;
        case Panel::Stop: open_stop(); break;
        default: return;
    }
    // Must be set before the refresh is sent, or panel_key would route it to the panel that was
    // open before. The scroll positions are not reset here.
    s.panel = p;
    panel_key(SCR_REFRESH);
}

void close_panel(int esc_count) {
    State& s = st();
    srv_popup_open(0, 0);
    s.panel = Panel::Main;
    s.esc_count = esc_count;
}

void panel_key(int key) {
    State& s = st();
    switch (s.panel) {
        case Panel::Main: return main_key(key);
        case Panel::Stop: return key_stop(key);
        case Panel::Saver:
            // While the screen is off, Space is the only key that acts; refreshes and notices are
            // dropped, so nothing is drawn.
            if (key == kSpace) {
                srv_scr_invalidate(false);
                s.panel = Panel::Main;
            }
            return;
        case Panel::Help:
            // Refreshes, notices and ordinary keys go straight to key_help. Only the shared keys
            // are offered to common_key, which lets Esc be counted and movement reach the main
            // screen with the help still open.
            if (key != kEsc && key != kSpace && !opens_panel(key) && !is_movement(key)) return key_help(key);
            if (common_key(key, false)) return;
            return key_help(key);
        default:
            break;
    }
    const bool scrolls = s.panel == Panel::Resources || s.panel == Panel::Files;
    if (common_key(key, scrolls)) return;
    switch (s.panel) {
        case Panel::Resources: return key_resources(key);
        case Panel::Files: return key_files(key);
        case Panel::Log: return key_tail(key, SCR_NOTE_LOG, draw_log, &s.log_count);
        case Panel::Ack: return key_tail(key, SCR_NOTE_ACK, draw_acks, &s.ack_count);
        case Panel::Info: return key_info(key);
        default: return;
    }
}

}  // namespace scr

}  // namespace zepa::srv
