// Q7FORM, the text formatter:  Q7FORM [switches] fileIn fileOut
// A switch is '-' or '/' and a switch of the table in settings.h.
#pragma once

#include <string>

namespace q7form {

// Exit codes (FORM_EXIT).
enum FORM_EXIT {
    FORM_OK = 0,
    FORM_BAD_COMMAND_LINE = 1,
    FORM_BAD_SWITCH = 2,
    FORM_BAD_FILENAME = 3,
    FORM_BAD_CONTROL = 4,  // the line is skipped; the exit code at the end
    FORM_CANT_OPEN_IN = 5,
    FORM_CANT_OPEN_OUT = 6,
    FORM_WRITE_ERROR = 7,
    FORM_SAME_FILE = 9,
    FORM_TOO_DEEP = 10,
};

// The usage box; `full` also shows the lines of the less used switches.
std::string form_usage(bool full);

int form_main(int argc, char** argv);

}  // namespace q7form
