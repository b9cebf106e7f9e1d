// The console as the engine's user-interface back end (ui_backend.h): print
// goes to the named channels, the message box and the fatal report to the
// bottom row, and the crash-recovery question is asked on the bottom line.
#pragma once

#include "ui_backend.h"

namespace zepa {

// The console back end, and its installation (the previous back end is
// returned, as ui_install does).
const UiOps& con_ui_ops();
const UiOps* con_install_ui();

// The recovery question: "Recover file '%s'? (ESC=NO)" (its Russian twin
// when the message language is 'R') on the bottom row; Esc declines. True to
// roll back. Without a terminal, end of input answers yes, as the engine
// does on its own without anyone to ask.
bool con_ask_recovery(const char* file_name);

}  // namespace zepa
