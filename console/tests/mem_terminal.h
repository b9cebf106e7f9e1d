// An in-memory terminal for the console tests: records every byte drawn and
// serves typed input chunk by chunk. A blocking read with nothing left to
// serve is end of input (which reads as Esc), so a test never hangs.
#pragma once

#include <cstring>
#include <deque>
#include <string>

#include "con_io.h"
#include "q7zepa32.h"
#include "terminal.h"
#include "text_window.h"

namespace zepa::testing {

class MemTerminal final : public Terminal {
public:
    MemTerminal(int rows = 25, int cols = 80, bool present = true) : rows_(rows), cols_(cols), present_(present) {}
    bool open() override { return present_ ? (opened = true) : false; }
    void close() override { opened = false; }
    bool size(int* r, int* c) override {
        *r = rows_;
        *c = cols_;
        return true;
    }
    void write(const std::string& bytes) override { out += bytes; }
    int read(unsigned char* buf, int size, int timeout_ms) override {
        if (input.empty()) return timeout_ms < 0 ? -1 : 0;
        if (timeout_ms == 0 && typed_on_wait.size() == input.size() && typed_on_wait.front()) return 0;
        std::string& s = input.front();
        int n = static_cast<int>(std::min(s.size(), static_cast<size_t>(size)));
        std::memcpy(buf, s.data(), static_cast<size_t>(n));
        s.erase(0, static_cast<size_t>(n));
        if (s.empty()) {
            input.pop_front();
            typed_on_wait.pop_front();
        }
        return n;
    }
    // Typed before the program looks: a poll finds it.
    void type(const std::string& s) {
        input.push_back(s);
        typed_on_wait.push_back(false);
    }
    // Typed once the program waits: keys that were waiting before (and are
    // thrown away by a line that must not take type-ahead) do not include it.
    void type_on_wait(const std::string& s) {
        input.push_back(s);
        typed_on_wait.push_back(true);
    }

    std::string out;
    std::deque<std::string> input;
    std::deque<bool> typed_on_wait;
    bool opened = false;

private:
    int rows_, cols_;
    bool present_;
};

// A fresh 25 x 80 console on a MemTerminal, with the text windows reset to
// the whole screen.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library's texts read as "Message #<n> file '<file>'", whether
        // or not a message library lies on the search path.
        q7daPrm(DAPRM_SET_FLAGS, Q7FLAG_NO_MSGLIB);
        con_set_terminal(&term);
        con_open();
        tv_set_mode(3, 0);
        tv_set_viewport(0, tvpos(25, 80));
        term.out.clear();
    }
    void TearDown() override {
        con_set_tick_source(nullptr);
        // Never the real terminal: a test run from a shell must not take it.
        static MemTerminal absent(25, 80, false);
        con_set_terminal(&absent);
    }
    static std::string row_text(int row) {
        const uint8_t* c = con_screen_cells() + row * con_cols() * 2;
        std::string s;
        for (int i = 0; i < con_cols(); ++i) s += static_cast<char>(c[i * 2]);
        return s;
    }
    static int attr_at(int row, int col) { return con_screen_cells()[(row * con_cols() + col) * 2 + 1]; }
    static std::string screen_copy() {
        return std::string(reinterpret_cast<const char*>(con_screen_cells()),
                           static_cast<size_t>(con_rows() * con_cols() * 2));
    }

    MemTerminal term;
};

}  // namespace zepa::testing
