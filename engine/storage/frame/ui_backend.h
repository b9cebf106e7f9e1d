// The user-interface back end: the four ways the engine talks to a person.
// The library installs its default (text to stderr, questions on /dev/tty);
// the console programs, the trace replayer and the tests install their own.
//
// Library default:
// - print: channel "TRACE" appends to the trace file "zepa.trc"; any other
//   channel writes "ZEPA Message: <text>" to stderr.
// - message_box: shows nothing (returns 0).
// - fatal_box: writes "ZEPA ERROR: <text>" to stderr and answers OK.
// - yes_no: asks on the controlling terminal when there is one; without one
//   the crash-recovery question answers Yes and any other question No.
#pragma once

namespace zepa {

enum class UiQuestion { Recovery, Other };

struct UiOps {
    // Text already formatted (at most 255 characters). 0, or -1.
    int (*print)(const char* channel, const char* text);
    // msg_show: a message box; kind and colour letters as the caller gives.
    int (*message_box)(const char* text, char kind, char colour);
    // The fatal box "ZEPA ERROR" with OK and Cancel: 1 for OK, 0 for Cancel.
    int (*fatal_box)(const char* text);
    // A Yes/No question with a title: 1 for Yes, 0 for No.
    int (*yes_no)(UiQuestion kind, const char* title, const char* text);
};

const UiOps& ui_default_ops();
const UiOps& ui();
// Installs a back end (null restores the default); returns the previous one.
const UiOps* ui_install(const UiOps* ops);

// msg_show(text, kind, colour) -> 0: hands the text to the back end's box.
int msg_show(const char* text, char kind, char colour);

// The fatal-error function. flag != 0: msg_show(text, 'a', 'e') and 0.
// flag == 0: the fatal box with the text ("q7trouble: MSG IS ABSENT" for a
// null text); Cancel flushes the trace file and ends the process with exit
// code -1 (255); OK returns 0.
int q7trouble(int flag, const char* text);

}  // namespace zepa
