// Test back end for the user interface (ui_backend.h): captures every
// print, box, fatal box and question instead of showing it.
#pragma once

#include <string>
#include <vector>

#include "ui_backend.h"

namespace zepa::testing {

struct UiRecord {
    std::string op;       // "print", "box", "fatal", "ask"
    std::string channel;  // print: the channel; ask: the title
    std::string text;
};

class CaptureUi {
public:
    CaptureUi();   // installs itself (a nested capture takes over until it ends)
    ~CaptureUi();  // restores the previous back end
    // Not copyable: the back end points at this object while it lives.
    CaptureUi(const CaptureUi&) = delete;
    CaptureUi& operator=(const CaptureUi&) = delete;

    std::vector<UiRecord> records;
    int fatal_answer = 1;  // 1 OK, 0 Cancel
    int yes_no_answer = 1; // 1 Yes, 0 No
    bool pass_trace = true; // channel "TRACE" still reaches the trace file

    // Everything printed on `channel` (any case), joined.
    std::string printed(const std::string& channel) const;
    int count(const std::string& op) const;
    void clear() { records.clear(); }

private:
    const UiOps* previous_;
    CaptureUi* outer_;  // the capture this one took over from, if any
};

}  // namespace zepa::testing
