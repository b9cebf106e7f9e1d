// The capturing back end. UiOps holds plain function pointers, so the live
// capture is found through one pointer; a nested capture takes over until it
// ends and then hands back to the outer one (captures end in reverse order).
#include "capture_ui.h"

#include <strings.h>

#include "trace_sink.h"

namespace zepa::testing {
namespace {

CaptureUi* g_active = nullptr;

bool same_channel(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b ? b : "") == 0; }

int capture_print(const char* channel, const char* text) {
    g_active->records.push_back({"print", channel ? channel : "", text ? text : ""});
    if (g_active->pass_trace && same_channel("TRACE", channel)) return trc_file_write(text);
    return 0;
}

int capture_box(const char* text, char kind, char colour) {
    g_active->records.push_back({"box", std::string{kind} + colour, text ? text : ""});
    return 0;
}

int capture_fatal(const char* text) {
    g_active->records.push_back({"fatal", "", text ? text : ""});
    return g_active->fatal_answer;
}

int capture_ask(UiQuestion, const char* title, const char* text) {
    g_active->records.push_back({"ask", title ? title : "", text ? text : ""});
    return g_active->yes_no_answer;
}

const UiOps kCaptureOps{capture_print, capture_box, capture_fatal, capture_ask};

}  // namespace

CaptureUi::CaptureUi() : previous_(ui_install(&kCaptureOps)), outer_(g_active) { g_active = this; }

CaptureUi::~CaptureUi() {
    g_active = outer_;
    ui_install(previous_);
}

std::string CaptureUi::printed(const std::string& channel) const {
    std::string out;
    for (const UiRecord& r : records)
        if (r.op == "print" && same_channel(channel, r.channel.c_str())) out += r.text;
    return out;
}

int CaptureUi::count(const std::string& op) const {
    int n = 0;
    for (const UiRecord& r : records) n += r.op == op ? 1 : 0;
    return n;
}

}  // namespace zepa::testing
