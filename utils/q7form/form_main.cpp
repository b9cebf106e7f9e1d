// Q7FORM's start-up and its input stack: the command line, the files, the
// control lines ('.' at the start of an input line) and the plain copy.
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "form_main.h"
#include "paragraph.h"
#include "paths.h"
#include "settings.h"
#include "text_out.h"

namespace q7form {

namespace {

constexpr size_t kMaxOpenInputs = 5;  // fileIn and four nested includes

// The result of fclose is lost here, which does no harm for inputs; run closes the output by hand
// for that reason.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct Input {
    File file;
    std::string name;
};

// Returns the code it was given, so a caller can print and leave in one statement, or drop the
// code and go on as handle_control does.
int error(int code, const std::string& message, const std::string& detail = {}) {
    zepa::utils::out("\nQ7FORM ERROR: " + message + detail + "\n");
    return code;
}

// Reads one line without its line end; false at the end of the file.
bool read_line(std::FILE* f, std::string& line) {
    line.clear();
    // An int, so that the byte 0xFF stays different from EOF.
    int c;
    while ((c = std::getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a line end still counts: "abc" at the end of the file gives true once,
    // and the next call gives false.
    if (c == EOF && line.empty()) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
}

// The prefix must be in upper case, because only the text is converted.
bool starts_nocase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// An argument is a switch when it begins with '-', or with '/' when it holds
// no second '/' and names no existing file (otherwise it is a path).
bool is_switch(const std::string& arg) {
    // A lone "-" or "/" is taken as a file name.
    if (arg.size() < 2) return false;
    if (arg[0] == '-') return true;
    struct stat st {};
    return arg[0] == '/' && arg.find('/', 1) == std::string::npos && stat(arg.c_str(), &st) != 0;
}

// Holds one run. The inputs form a stack whose top is read; process formats up to the next control
// line or end of file, acts on it and starts again with the settings then in force.
class Formatter {
public:
    int run(int argc, char** argv);

private:
    int process();
    int handle_control();
    int include(const std::string& text);
    // The get-line and put-line hooks.
    int get_line(std::string& line);
    int put_line(const std::string& line);

    FormState state_;
    // An including file stays below the included one with its read position kept, so it goes on
    // after its INCLUDE line.
    std::vector<Input> inputs_;
    File out_;
    std::string out_name_;
    std::string control_;
    // get_line returns -1 both for a control line and for the end of the file; this flag is what
    // tells process which it was.
    bool have_control_ = false;
    // Kept as a flag because the plain copy ignores the result of put_line; process checks it
    // after either mode.
    bool write_failed_ = false;
    // Remembers a bad control line while the work goes on. It becomes the exit code only when
    // nothing worse happens.
    int result_ = FORM_OK;
};

int Formatter::get_line(std::string& line) {
    if (!read_line(inputs_.back().file.get(), line)) return -1;
    // Only a dot in the first column counts; a dot after a blank is text.
    if (!line.empty() && line[0] == '.') {
        control_ = line;
        have_control_ = true;
        return -1;
    }
    return 1;
}

int Formatter::put_line(const std::string& line) {
    // With output off, lines are still read and formatted and report success, so a later control
    // line can turn output on again.
    if (!state_.cur.on) return 0;
    if (std::fwrite(line.data(), 1, line.size(), out_.get()) != line.size() || std::fputc('\n', out_.get()) == EOF) {
        write_failed_ = true;
        return -1;
    }
    return 0;
}

int Formatter::include(const std::string& text) {
    // The count includes the file that holds this line, so the fifth open input cannot include
    // another.
    if (inputs_.size() >= kMaxOpenInputs) return error(FORM_TOO_DEEP, "Too many nested INCLUDEs: ", control_);
    size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '"' || text[p] == '<')) ++p;
    // The name stops at a blank, a closing quote or '>': '<part.txt> rest' gives part.txt. The
    // cast keeps letters from 0x80 up in the name, since a signed char would compare as negative.
    size_t e = p;
    while (e < text.size() && static_cast<unsigned char>(text[e]) >= '!' && text[e] != '>' && text[e] != '"') ++e;
    const std::string name = text.substr(p, e - p);
    const auto full = zepa::utils::full_path(name);
    if (!full) return error(FORM_BAD_FILENAME, "Bad filename: ", name);
    File f(std::fopen(full->c_str(), "rb"));
    if (!f) return error(FORM_CANT_OPEN_IN, "Can't open file: ", name);
    // Reading the output back would feed the formatter its own text. The second test also looks at
    // the opened file, as the names alone may differ.
    if (*full == out_name_ || zepa::utils::same_file(fileno(f.get()), out_name_))
        return error(FORM_SAME_FILE, "fileIn can't be same as fileOut: ", name);
    inputs_.push_back({std::move(f), *full});
    return FORM_OK;
}

int Formatter::handle_control() {
    // Cleared before anything else, or process would handle the same line again after the next
    // stretch.
    have_control_ = false;
    const std::string text = control_.substr(1);
    // The blank belongs to the prefix, so the 8 characters removed match it. A failed INCLUDE ends
    // the run, while a bad switch below is only reported.
    if (starts_nocase(text, "INCLUDE ")) return include(text.substr(8));
    if (!form_switch(state_, text)) {
        error(FORM_BAD_CONTROL, "Bad contlol line: ", control_);
        result_ = FORM_BAD_CONTROL;
    }
    return FORM_OK;
}

int Formatter::process() {
    const GetLine get = [this](std::string& line) { return get_line(line); };
    const PutLine put = [this](const std::string& line) { return put_line(line); };
    while (!inputs_.empty()) {
        // A reference, so each round sees what the last control line changed. form_paragraph gets
        // the values by copy, and they hold for its whole stretch.
        const FormSettings& s = state_.cur;
        if (s.format) {
            const int rc = form_paragraph(s.flags, s.lm, s.rm, s.in, get, put);
            // With unusable margins form_paragraph returns before reading a line, so trying again
            // would never end. The rest of this input is dropped.
            if (rc == FORM_PARA_MARGINS && !have_control_) {
                inputs_.pop_back();
                continue;
            }
        } else {
            // Plain mode adds only the left margin: with lm at 5 every line, even an empty one,
            // gets 4 blanks in front.
            std::string line;
            while (get_line(line) > 0) put_line(std::string(static_cast<size_t>(s.lm - 1), ' ') + line);
        }
        if (write_failed_) return error(FORM_WRITE_ERROR, "Writing error");
        // After a control line the file is not finished and stays on the stack; otherwise popping
        // closes it and its including file continues.
        if (have_control_) {
            if (const int rc = handle_control()) return rc;
        } else {
            inputs_.pop_back();
        }
    }
    return FORM_OK;
}

int Formatter::run(int argc, char** argv) {
    // The save slots hold the built-in defaults before any switch is read.
    state_.slots.fill(FormSettings{});
    std::vector<std::string> names;
    // All arguments are read before a file is opened, so switches may stand before, between or
    // after the names.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (is_switch(arg)) {
            if (!form_switch(state_, arg.substr(1))) {
                error(FORM_BAD_SWITCH, "Bad switch: ", arg);
                zepa::utils::out(form_usage(false));
                return FORM_BAD_SWITCH;
            }
        } else {
            names.push_back(arg);
        }
    }
    if (names.size() != 2) {
        error(FORM_BAD_COMMAND_LINE, "Bad command line");
        zepa::utils::out(form_usage(false));
        return FORM_BAD_COMMAND_LINE;
    }
    const auto in = zepa::utils::full_path(names[0]);
    if (!in) return error(FORM_BAD_FILENAME, "Bad filename: ", names[0]);
    const auto out = zepa::utils::full_path(names[1]);
    if (!out) return error(FORM_BAD_FILENAME, "Bad filename: ", names[1]);
    // Checked before the output is created, which would empty the input.
    if (zepa::utils::same_file(*in, *out)) return error(FORM_SAME_FILE, "fileOut can't be same as fileIn");
    File f(std::fopen(in->c_str(), "rb"));
    if (!f) return error(FORM_CANT_OPEN_IN, "Can't open file: ", names[0]);
    inputs_.push_back({std::move(f), *in});
    // Opened after the input, so a missing input leaves an existing output file untouched.
    out_.reset(std::fopen(out->c_str(), "wb"));
    if (!out_) return error(FORM_CANT_OPEN_OUT, "Can't open file: ", names[1]);
    out_name_ = *out;

    const int rc = process();
    inputs_.clear();
    // Buffered text may fail to reach the disk only at this point, so the result of the close
    // counts as a write result. An earlier error is returned first and no second message is
    // printed.
    const bool closed = std::fclose(out_.release()) == 0;
    if (rc) return rc;
    if (!closed) return error(FORM_WRITE_ERROR, "Writing error");
    return result_;
}

}  // namespace

std::string form_usage(bool full) {
    static const char* const kLines[] = {
        "Usage: Q7FORM [switches] fileIn fileOut",
        "   switches:",
        "      /LM=nnn  -  set Left Margin",
        "      /RM=nnn  -  set Right Margin",
        "      /IN=nn   -  set INdent",
        "!     /PA=t    -  PAragraph begin (Auto, Disable, Make)",
        "      /ER=sw   -  Enable split for Russian words (ON/Off)",
        "      /EL=sw   -  Enable split for Latin words (OFF/On)",
        "!     /DM=sw   -  Delete last Minus sign (ON/Off)",
        "      /CO=sw   -  COmpress gaps (ON/Off)",
        "!     /DS=sw   -  Delete Spaces before delimiters (ON/Off)",
        "!     /IS=sw   -  Insert Space after delimiters (OFF/On)",
        "!     /1L=sw   -  (by 1 Line) no concatenate lines (OFF/On)",
        "      /JU=t    -  JUstify type (Left, Right, Center, Expand)",
        "   lines started by \".\" in <filein> allow to change any switch",
        "   for example:",
        "      line \".LM=10\" - set Left Margin to 10;",
        "      line \".JU=L\"  - start left justified mode;",
        "   besides \".FORMAT\" and \".PLAIN\" turn On/Off format activity",
        "           \".ON\" and \".OFF\" - Enable and Disable output",
        "           \".INCLUDE filename\" - insert nested files (up to 5)",
    };
    // 66 columns; code page 866 box characters.
    std::string box = "\n\xDA" + std::string(64, '\xC4') + "\xBF\n";
    for (const char* line : kLines) {
        std::string text = line;
        // '!' marks a row shown only in the full box. A blank replaces it, which keeps the columns
        // in line.
        if (text[0] == '!') {
            if (!full) continue;
            text[0] = ' ';
        }
        // Two edges, two blanks and 62 columns of text make 66; a longer row would push the right
        // edge out.
        box += zepa::utils::strf("\xB3 %-62s \xB3\n", text.c_str());
    }
    box += "\xC0" + std::string(64, '\xC4') + "\xD9\n";
    return box;
}

int form_main(int argc, char** argv) {
    // A file-size limit then shows as "Writing error", not a killed process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 1 || (argc == 2 && std::string(argv[1]) == "?")) {
        zepa::utils::out(form_usage(false));
        return FORM_OK;
    }
    if (argc == 2 && std::string(argv[1]) == "??") {
        zepa::utils::out(form_usage(true));
        return FORM_OK;
    }
    return Formatter().run(argc, argv);
}

}  // namespace q7form
