/*
 * Builds the report lines, prints them on SCR and counts them against the error budget.
 * Reporter::report makes a new CHK_REPORT for each finding and calls start, then element for each
 * path part, then finish.
 */
#include "chk_report.h"

#include "chk_console.h"

#include "print_channels.h"
#include "msg_library.h"

namespace zepa::chk {

namespace {
constexpr size_t kLineWidth = 60;
}

void CHK_REPORT::start(const std::string& text) { line_ = " " + text + "  "; }

void CHK_REPORT::element(const std::string& text) {
    line_ += text;
    flush_if_long();
}

void CHK_REPORT::flush_if_long() {
    // The line goes out whole, not cut at the limit: 58 characters plus an element of 5 print as
    // 63, and the next element begins a new line.
    if (line_.size() <= kLineWidth) return;
    prn_printf(SCR, dod_ ? " %s\n" : "%s\n", line_.c_str());
    line_.clear();
    printed_ = true;
}

void CHK_REPORT::finish() {
    // Prints no blank line when the last element has just flushed everything.
    if (!line_.empty() || !printed_) prn_printf(SCR, "%s\n", line_.c_str());
    line_.clear();
}

void Reporter::report(int n, const std::vector<std::string>& path, bool mark, bool dod, long arg) {
    chk_status_hide();
    CHK_REPORT line(dod);
    line.start(message_text(n, arg));
    for (const std::string& e : path) line.element(e);
    line.finish();
    if (mark) error_mark = true;
    // Tested after printing: with a limit of 3, two reports lower the budget to 1, and the third
    // is still printed before the stop.
    if (budget_ <= 1) {
        prn_printf(SCR, "\nToo many errors\n");
        throw ChkStop{EXIT_FOUND};
    }
    --budget_;
}

// zpChk's messages of "q7tr" by the arguments they take; the build checks
// each set against the messages' declarations.
std::string message_text(int n, long arg) {
    char out[512];
    if (arg >= 0) msg_text(out, sizeof out, {MSG_FILE, {{193, 194}, {235, 235}}}, n, arg);
    else msg_text(out, sizeof out, {MSG_FILE, {{157, 165}, {169, 192}, {195, 200}, {202, 234}}}, n);
    return out;
}

void print_message(int n) { q7prmsg(SCR, {MSG_FILE, {{157, 165}, {169, 192}, {195, 200}, {202, 234}}}, n); }
void print_message(int n, long arg) { q7prmsg(SCR, {MSG_FILE, {{193, 194}, {235, 235}}}, n, arg); }
void print_message(int n, const char* a) { q7prmsg(SCR, {MSG_FILE, 166, 167}, n, a); }
void print_message(int n, const char* a, const char* b) { q7prmsg(SCR, {MSG_FILE, {{168, 168}, {201, 201}}}, n, a, b); }

}  // namespace zepa::chk
