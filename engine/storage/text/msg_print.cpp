// The printing front ends of the message library: every message text is
// formatted by the checked formatter (msg_format.h), and a text that is
// missing or does not match its arguments prints in the no-library form.
#include <cstdio>
#include <cstring>

#include "engine_params.h"
#include "msg_library.h"
#include "os_layer.h"
#include "ui_backend.h"

namespace zepa {

struct MsgHandle {
    char tag[8];
};

namespace {

MsgHandle g_nolib_handle{"NOLIB"};
MsgHandle g_file_handle{"MSGFILE"};

constexpr size_t kLine = 256;       // what a channel takes (255 and the NUL)
constexpr size_t kShowLimit = 161;  // msg_show_fmt: at most 160 characters

// The no-library form. It is produced here directly from n and the name, so
// the name is never read as a format.
void fallback_text(char* out, size_t size, const char* file, int n) {
    std::snprintf(out, size, "Message #%d file '%s'", n, file ? file : "");
}

// Formats message n; false (and the no-library form) when its text is missing
// or its conversions do not match. `missing` tells the two apart.
bool format_message(char* out, size_t size, const char* file, int n, const FmtArg* args, size_t nargs,
                    bool* missing) {
    char* text = q7getmsg('f', file, n, nullptr, 0);
    *missing = text == nullptr;
    const bool ok = text && fmt_checked(out, size, text, args, nargs) >= 0;
    os_free(text);
    if (!ok) fallback_text(out, size, file, n);
    return ok;
}

}  // namespace

int msg_text_v(char* out, size_t size, const char* file, int n, const FmtArg* args, size_t nargs) {
    if (!out || size == 0) return -1;
    bool missing = false;
    return format_message(out, size, file, n, args, nargs, &missing) ? 0 : -1;
}

int q7prmsg_v(const char* channel, const char* file, int n, const FmtArg* args, size_t nargs) {
    char line[kLine];
    bool missing = false;
    format_message(line, sizeof line, file, n, args, nargs, &missing);
    if (missing) {
        trc_print(channel, "Can't print message %d file %s\n", n, file ? file : "");
        msg_show(nullptr, 'a', 'e');
        return -1;
    }
    trc_put(channel, line);
    return 0;
}

int msg_show_fmt_v(const char* file, int n, char kind, char colour, const FmtArg* args, size_t nargs) {
    char text[kShowLimit];
    bool missing = false;
    format_message(text, sizeof text, file, n, args, nargs, &missing);
    return msg_show(missing ? nullptr : text, kind, colour);
}

MsgHandle* msg_open(int first, int last, const char* file) {
    MsgName nm;
    if (msg_split_name(file, &nm) && !nm.has_library && eng_flag(Q7FLAG_NO_MSGLIB)) return &g_nolib_handle;
    const int top = msg_last_number(file);
    if (first < 0) first = 0;
    if (last < 0) last = top;
    if (top < 0 || first > last || last > top) {
        q7prmsg("DEBUG", {"q7msg", 8}, file ? file : "", first, last);
        return nullptr;
    }
    return &g_file_handle;
}

int msg_close(MsgHandle*) { return 0; }

}  // namespace zepa
