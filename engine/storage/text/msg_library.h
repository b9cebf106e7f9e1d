// The message library reader: numbered texts of the engine and the tools.
// The library format (MSGLIB_HEADER, MSGLIB_DIR, MSGFILE_HEADER, MSG_IDEN) is
// documented at the top of msg_library.cpp, which owns it.
//
// Message file names: "member", "library\member" or "dir\library\member"
// ('/' also separates); without a library part the library is "ZPMSG". The
// library file is [dir/]LIBRARY.ML<language letter>, found along the search
// path. With engine flag 0x20 (no message library) every text of a name
// without a library part (the system's own library) reads as
// "Message #<n> file '<file>'" and no file is opened.
#pragma once

#include <cstddef>

#include "msg_format.h"
#include "os_layer.h"
#include "trace_sink.h"

namespace zepa {

// The message language letter, 'E' or 'R'. The first call reads "zp.cfg"
// along the search path unless engine parameter 14 set the letter before.
int msg_read_cfg();

// Message n of `file` as a text without its final LF. kind 'f' or 'm'. A null
// buffer returns a block from os_zalloc that the caller frees with os_free;
// otherwise the text goes to `buf` (`size` bytes) and `buf` is returned. Null
// when the text is missing: the reason is printed on "DEBUG" (messages of
// "q7msg": 3 position, 6 read, 9 kind, 10 number, 18 buffer) or, for a library
// that cannot be opened or is damaged, shown once in the fatal box. The text
// is a message format: use it through msg_format.h, never as a printf format.
char* q7getmsg(int kind, const char* file, int n, char* buf, int size);

// Formats message n of `file` with `args` (checked, msg_format.h) into `out`.
// A missing text or one whose conversions do not match the arguments gives
// the no-library form "Message #<n> file '<file>'". Returns 0 when the
// library's text was used, -1 for the fallback.
int msg_text_v(char* out, size_t size, const char* file, int n, const FmtArg* args, size_t nargs);
template <class... A>
int msg_text(char* out, size_t size, const char* file, int n, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return msg_text_v(out, size, file, n, list, sizeof...(A));
}

// q7prmsg: prints message n of `file` formatted with `args` on `channel`.
// 0, or -1 when the text is missing ("Can't print message %d file %s\n" is
// printed instead and msg_show(null, 'a', 'e') is called).
int q7prmsg_v(const char* channel, const char* file, int n, const FmtArg* args, size_t nargs);
template <class... A>
int q7prmsg(const char* channel, const char* file, int n, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return q7prmsg_v(channel, file, n, list, sizeof...(A));
}

// msg_show_fmt: message n formatted (at most 160 characters) to msg_show.
int msg_show_fmt_v(const char* file, int n, char kind, char colour, const FmtArg* args, size_t nargs);
template <class... A>
int msg_show_fmt(const char* file, int n, char kind, char colour, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return msg_show_fmt_v(file, n, kind, colour, list, sizeof...(A));
}

// msg_open: checks that `file` exists and 0 <= first <= last <= its last
// message (negative first: 0; negative last: its last message). A handle, or
// null after message 8 of "q7msg". msg_close does nothing.
struct MsgHandle;
MsgHandle* msg_open(int first, int last, const char* file);
int msg_close(MsgHandle* h);

// A message file name split into its parts. `dir` keeps its final
// separator ("" without one); `library` and `member` are cut at their first
// '.', to 8 characters, and upper case.
struct MsgName {
    char dir[OS_PATH_BUF];
    char library[9];
    char member[9];
    bool has_library;  // the name had a library part
};
// False for a null name, an empty library or member, or a directory too long
// for a file name.
bool msg_split_name(const char* name, MsgName* out);
// The library's file name for a language letter: dir + LIBRARY + ".ML" + letter.
void msg_library_file(const MsgName& name, char language, char* out /* OS_PATH_BUF */);

// The last message number of a message file, or -1 when it cannot be read.
int msg_last_number(const char* file);

// The library cache (five slots).
constexpr int MSG_SLOTS = 5;
struct MsgLibrary;
MsgLibrary* msg_open_by_name(const char* name);
void msg_free_library(MsgLibrary* slot);  // null: every slot
void msg_free_all();                      // last library detach

// The built-in date of the system's own library (9 Jan 2012 19:19:08).
constexpr unsigned MSG_SYSTEM_IDEN = 0x44C51D2Cu;
unsigned msg_iden(int year, int month, int day, int hour, int minute, int second);

}  // namespace zepa
