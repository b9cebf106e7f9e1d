// The report lines of zpChk and its error budget.
//
// A report line is a blank, the message text, two blanks and the path to the
// place of the finding; a line longer than 60 characters is printed and a
// new one begun, the rest printed at the end. Every report takes one from
// the error budget; the report that finds the budget at 1 or below ends the
// program ("Too many errors", exit code 2).
#pragma once

#include <string>
#include <vector>

namespace zepa::chk {

constexpr const char* MSG_FILE = "q7tr";
constexpr const char* SCR = "SCR";

// CHK_EXIT: the exit codes.
enum CHK_EXIT : int { EXIT_CLEAN = 0, EXIT_NO_FILE = 1, EXIT_FOUND = 2, EXIT_USER_BREAK = 3 };

// Thrown to end the program at once (error limit, Esc); main closes the
// output and gives the console back.
struct ChkStop {
    int exit_code;
};

// CHK_REPORT: the line being built.
class CHK_REPORT {
public:
    explicit CHK_REPORT(bool dod) : dod_(dod) {}
    void start(const std::string& text);
    void element(const std::string& text);
    void finish();

private:
    void flush_if_long();
    bool dod_;
    bool printed_ = false;  // a part of the line went out already
    std::string line_;
};

class Reporter {
public:
    void reset(long limit) {
        budget_ = limit;
        error_mark = false;
    }
    // Prints one report (message n of "q7tr" and the path elements); `mark`
    // sets the error mark. Throws ChkStop when the budget is used up.
    void report(int n, const std::vector<std::string>& path, bool mark, bool dod, long arg = -1);
    bool error_mark = false;

private:
    long budget_ = 100;
};

// Message n of "q7tr" without arguments (a number argument when arg >= 0).
std::string message_text(int n, long arg = -1);
// Prints message n on "SCR".
void print_message(int n);
void print_message(int n, long arg);
void print_message(int n, const char* a);
void print_message(int n, const char* a, const char* b);

}  // namespace zepa::chk
