// Rerun, the replayer of operation traces: the state its parts share.
//
// A run interprets lines: the command line's option lines and command files
// first, then the lines of up to four input traces taken in turn from a
// ring of readers. "TREE:" lines become the Tree calls that wrote them; the
// engine's own trace of the replay goes to the reader's output trace.
//
// A trace is data, not a script: lines that come from a trace may not run
// commands, add traces, open connections or register a network name (those
// options are honoured from the command line and command files only).
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "q7zepa32.h"

namespace zepa::rerun {

// ---- settings ----------------------------------------------------------------

struct Settings {
    bool skip_reads = false;   // -r: reads (ops 29-31) are not replayed
    int ignored_error = -36;   // -i: a result that counts as success
    int attention_error = -9999;  // -a: reported with "ATTENTION!!!"
    bool order_mode = false;   // -#: transactions begin at once, no ordering
    bool skip_mode = false;    // -#t: transaction lines are not replayed
    bool tracing = true;       // -t+ / -t-: the output trace
    char language = 'E';       // -l: message language letter
};
Settings& settings();

// Where a line comes from: the command line and command files may use every
// option; a trace may not (see above).
enum class Origin { Command, Trace };

// ---- identifiers ---------------------------------------------------------------

constexpr int kIdentCount = 200;
struct Ident {
    char name[12] = "?";           // "?" marks a free entry
    TREECB* handle = nullptr;
    int link = -1;                 // for a duplicate: the identifier it came from
    bool compare = false;          // compare the cursor after every op
    std::string compare_format;    // file-name format of those compares
};
Ident* idents();
void idents_reset();
// The entry named `name` (exact); with `take_free`, a free entry takes the
// name when none has it. Null when none.
Ident* ident_find(const char* name, bool take_free);
int ident_index(const Ident* id);

// ---- readers and the ring -------------------------------------------------------

constexpr int kLineMax = 768;
constexpr int kMaxReaders = 4;

struct Reader {
    int state = 0;        // 0 failed to open, 1 open, 2 at end
    bool hold = false;    // deliver the current line again
    int pending_serial = 0;   // INT_MAX at end of file
    FILE* input = nullptr;
    int output = -1;      // output trace descriptor, -1 when none
    std::string line;     // current line, with its newline
    std::string input_path, output_path;
    long line_number = 0;
    bool delivered = false;   // has delivered a line yet
};

// Adds an input trace with an optional output trace: 0, -50 four readers
// exist, -51 no memory, -52 a file cannot be opened or created.
int ring_add(const std::string& input, const std::string& output);
// The next line of the ring into `line`: 0, or -60 when no reader has one.
int ring_next(std::string& line);
Reader* ring_current();
int ring_reader_count();
Reader* ring_reader(int i);
void ring_set_current(int i);
int ring_current_index();
void ring_free();

// Where the line being interpreted came from, for messages.
struct LinePlace {
    long number = 0;
    std::string path;
};
LinePlace& place();

// ---- output (the engine's print interface) ----------------------------------

// Installs the channel writer and the password prompt into the engine.
void output_install();
// Prints on a channel as the engine does: "TRACE" goes to the output trace,
// any other channel to the console as "%s: %s\n".
void rerun_print(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Console text of Rerun itself (usage, errors): standard output.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Makes `fd` the current output trace (-1: none), writing out the buffer.
void output_switch(int fd);
// Writes the buffer out and flushes the current output trace.
void output_flush();
// Writes the buffer out, frees it and removes the error hook.
void output_close();
// The next text on channel "TRACE" up to its newline is dropped.
void output_drop_one_line();
int rerun_err_hook(const char* module, int code);
int rerun_ask_password(const char* file_name, char* buffer, int size);

// ---- the interpreter ---------------------------------------------------------

// Interprets one line: 0 to go on, 1 when the line is held back for later
// (a transaction waiting for its turn), negative to end the run.
int rerun_line(const std::string& line, Origin origin);
int rerun_replay(const std::string& line);
// PAUSE with the rest of its line: 0 go on, -1 end.
int rerun_pause(const char* rest);
// Compares the identifier's cursor with a compare file (or writes one).
int rerun_compare(Ident& id, const char* file_name);
// A compare file-name format from a trace may hold one number conversion
// (%d, %ld, with a width) and "%%", nothing else: it is never a free format.
bool compare_format_ok(const std::string& format);

// ---- transaction order across readers and processes -----------------------------

// -s server,n: joins the multi-client mode. 0 or -40..-43.
int multi_join(const std::string& server, int clients);
bool multi_joined();
// Whether the transaction with serial s may begin now. 1 yes; 0 the current
// reader holds its line (another one goes first); negative an error.
int multi_may_begin(int serial);
// This client has finished (state 2, pending serial INT_MAX).
void multi_leave();

// ---- child commands ---------------------------------------------------------------

// Runs a command line split into words (blanks; double quotes group), with
// no shell: the exit status, or -1 when it cannot run.
int run_command(const std::string& command);

}  // namespace zepa::rerun
