// The console back end of the engine's user interface.
#include "console_ui.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "message_box.h"
#include "print_channels.h"
#include "msg_library.h"
#include "text_window.h"

namespace zepa {
namespace {

// "Восстанавливать файл '%s'? (ESC=Нет)" in code page 866.
constexpr char kRecoverRussian[] =
    "\x82\xae\xe1\xe1\xe2\xa0\xad\xa0\xa2\xab\xa8\xa2\xa0\xe2\xec \xe4\xa0\xa9\xab '%s'? (ESC=\x8d\xa5\xe2)";
constexpr char kRecoverEnglish[] = "Recover file '%s'? (ESC=NO)";

int ui_print(const char* channel, const char* text) { return prn_printf(channel, "%s", text ? text : ""); }

int ui_box(const char* text, char kind, char colour) { return cmsg_show(text, kind, colour); }

// OK (1) goes on; Cancel (0) lets the engine end the process, so the console
// is given back first.
int ui_fatal(const char* text) {
    int k = tv_alert_line(text ? text : "q7trouble: MSG IS ABSENT");
    if (k == key::Esc) {
        tv_close();
        return 0;
    }
    return 1;
}

// The engine's recovery question names the file between the first and the
// last quote.
std::string quoted_name(const char* text) {
    const char* a = text ? std::strchr(text, '\'') : nullptr;
    const char* b = text ? std::strrchr(text, '\'') : nullptr;
    if (!a || b <= a) return {};
    return std::string(a + 1, b);
}

int ui_yes_no(UiQuestion kind, const char* /*title*/, const char* text) {
    if (kind == UiQuestion::Recovery) {
        std::string name = quoted_name(text);
        return con_ask_recovery(name.empty() ? (text ? text : "") : name.c_str()) ? 1 : 0;
    }
    return cmsg_show(text, 'c', 'q') == 0 ? 1 : 0;
}

const UiOps kConsoleOps = {ui_print, ui_box, ui_fatal, ui_yes_no};

}  // namespace

const UiOps& con_ui_ops() { return kConsoleOps; }
const UiOps* con_install_ui() { return ui_install(&kConsoleOps); }

bool con_ask_recovery(const char* file_name) {
    char text[260];
    const char* format = msg_read_cfg() == 'R' ? kRecoverRussian : kRecoverEnglish;
    std::snprintf(text, sizeof text, format, file_name ? file_name : "");
    int k = tv_show_line(text, -2, -1, 0, -1, 0x402, -1);
    // Esc declines; the Esc that end of input reads as does not: without
    // anyone to answer, the roll-back goes ahead.
    return !(k == key::Esc && !con_input_ended());
}

}  // namespace zepa
