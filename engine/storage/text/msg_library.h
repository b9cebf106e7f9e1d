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
#include <initializer_list>
#include <type_traits>

#include "msg_declared.h"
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

// Messages of the system library are named at the call as {file, number}:
// the file and number must be constants, and the call compiles only when
// its argument types fit the conversions that the message's "#@" line in
// messages/src declares (msg_declared.h is generated from those lines).
// Where the number is known only at run time, the call names a range,
// {file, first, last}, or several, {file, {{first, last}, ...}}, every
// declaration of which must fit. The library's
// texts are still checked against the arguments when they are printed.
namespace msg_check {

constexpr bool same_text(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// Whether `declared` ("d s", "ld", "") takes arguments of these kinds.
constexpr bool fits(const char* declared, const FmtArg::Kind* kinds, size_t n) {
    size_t used = 0;
    for (const char* p = declared; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        const bool is_long = *p == 'l';
        if (is_long) ++p;
        if (used == n || !fmt_accepts(*p, is_long, kinds[used])) return false;
        ++used;
        ++p;
    }
    return used == n;
}

// Whether messages first..last of `file` all take arguments of these kinds.
constexpr bool declared_fit(const char* file, int first, int last, const FmtArg::Kind* kinds, size_t n) {
    for (const msgdecl::File& f : msgdecl::kFiles) {
        if (!same_text(f.name, file)) continue;
        if (first < 0 || first > last || last >= f.count) return false;
        for (int m = first; m <= last; ++m)
            if (!fits(f.conversions[m], kinds, n)) return false;
        return true;
    }
    return false;  // not a message file of the system library
}

template <class... A>
struct Kinds {
    static constexpr FmtArg::Kind list[sizeof...(A) + 1] = {fmt_kind_of<A>()..., FmtArg::Int};
};

}  // namespace msg_check

template <class... A>
struct MsgId {
    const char* file;
    int n;
    consteval MsgId(const char* f, int number) : file(f), n(number) {
        if (!msg_check::declared_fit(f, number, number, msg_check::Kinds<A...>::list, sizeof...(A)))
            throw "the arguments do not fit the message's #@ declaration";
    }
};

struct MsgSpan {
    int first, last;
};

template <class... A>
struct MsgRange {
    const char* file;
    consteval MsgRange(const char* f, int first, int last) : file(f) {
        if (!msg_check::declared_fit(f, first, last, msg_check::Kinds<A...>::list, sizeof...(A)))
            throw "the arguments do not fit the #@ declaration of every message in the range";
    }
    // Several ranges: {file, {{first, last}, ...}}.
    consteval MsgRange(const char* f, std::initializer_list<MsgSpan> spans) : file(f) {
        for (const MsgSpan& r : spans)
            if (!msg_check::declared_fit(f, r.first, r.last, msg_check::Kinds<A...>::list, sizeof...(A)))
                throw "the arguments do not fit the #@ declaration of every message in the ranges";
    }
};

// Formats message n of `file` with `args` (checked, msg_format.h) into `out`.
// A missing text or one whose conversions do not match the arguments gives
// the no-library form "Message #<n> file '<file>'". Returns 0 when the
// library's text was used, -1 for the fallback.
int msg_text_v(char* out, size_t size, const char* file, int n, const FmtArg* args, size_t nargs);
// q7prmsg: prints message n of `file` formatted with `args` on `channel`.
// 0, or -1 when the text is missing ("Can't print message %d file %s\n" is
// printed instead and msg_show(null, 'a', 'e') is called).
int q7prmsg_v(const char* channel, const char* file, int n, const FmtArg* args, size_t nargs);
// msg_show_fmt: message n formatted (at most 160 characters) to msg_show.
int msg_show_fmt_v(const char* file, int n, char kind, char colour, const FmtArg* args, size_t nargs);

// The forms for message files outside the system library, which have no
// declarations: their texts are checked only when they are printed.
template <class... A>
int msg_text_any(char* out, size_t size, const char* file, int n, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return msg_text_v(out, size, file, n, list, sizeof...(A));
}
template <class... A>
int q7prmsg_any(const char* channel, const char* file, int n, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return q7prmsg_v(channel, file, n, list, sizeof...(A));
}
template <class... A>
int msg_show_fmt_any(const char* file, int n, char kind, char colour, A... args) {
    const FmtArg list[sizeof...(A) + 1] = {fmt_arg(args)..., FmtArg{}};
    return msg_show_fmt_v(file, n, kind, colour, list, sizeof...(A));
}

// The forms for the system library, checked when they are compiled.
template <class... A>
int msg_text(char* out, size_t size, MsgId<std::type_identity_t<A>...> id, A... args) {
    return msg_text_any(out, size, id.file, id.n, args...);
}
template <class... A>
int msg_text(char* out, size_t size, MsgRange<std::type_identity_t<A>...> range, int n, A... args) {
    return msg_text_any(out, size, range.file, n, args...);
}

template <class... A>
int q7prmsg(const char* channel, MsgId<std::type_identity_t<A>...> id, A... args) {
    return q7prmsg_any(channel, id.file, id.n, args...);
}
template <class... A>
int q7prmsg(const char* channel, MsgRange<std::type_identity_t<A>...> range, int n, A... args) {
    return q7prmsg_any(channel, range.file, n, args...);
}

template <class... A>
int msg_show_fmt(MsgId<std::type_identity_t<A>...> id, char kind, char colour, A... args) {
    return msg_show_fmt_any(id.file, id.n, kind, colour, args...);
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
