// Input traces and the ring that takes their lines in turn. A line longer
// than the reader's limit is never split into two lines: the reader reports
// it and the run fails (-11), so the tail of a long line is never executed.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "rerun.h"

namespace zepa::rerun {
namespace {

struct Ring {
    std::vector<std::unique_ptr<Reader>> readers;
    int current = 0;
};
Ring g_ring;
LinePlace g_place;

void free_reader(Reader& r, bool delete_output) {
    if (r.input != nullptr) std::fclose(r.input);
    r.input = nullptr;
    if (r.output >= 0) {
        ::fdatasync(r.output);
        ::close(r.output);
        if (delete_output) ::unlink(r.output_path.c_str());
    }
    r.output = -1;
}

// One line of the reader: 0, -1 not open, -2 at end, -11 over-long line.
int read_line(Reader& r, std::string& line) {
    if (r.state == 0) return -1;
    if (r.state == 2) return -2;
    if (r.hold) {
        r.hold = false;
        line = r.line;
        return 0;
    }
    char buf[kLineMax + 2];
    if (std::fgets(buf, sizeof buf, r.input) == nullptr) {
        r.state = 2;
        r.pending_serial = INT_MAX;
        r.line.clear();
        line.clear();
        return 0;
    }
    ++r.line_number;
    std::string got(buf);
    if (got.size() > kLineMax || (got.size() == kLineMax && got.back() != '\n' && !std::feof(r.input))) {
        // Drop the rest of the long line so nothing of it is ever interpreted.
        int c;
        while ((c = std::fgetc(r.input)) != EOF && c != '\n') {
        }
        g_place = {r.line_number, r.input_path};
        say("Line too long. Line #%ld in file: %s\n", r.line_number, r.input_path.c_str());
        return -11;
    }
    // Traces written on another system may end their lines with CRLF.
    if (got.size() >= 2 && got[got.size() - 2] == '\r' && got.back() == '\n') got.erase(got.size() - 2, 1);
    r.line = got;
    line = got;
    return 0;
}

}  // namespace

LinePlace& place() { return g_place; }

int ring_add(const std::string& input, const std::string& output) {
    if (g_ring.readers.size() >= static_cast<size_t>(kMaxReaders)) return -50;
    std::unique_ptr<Reader> r(new (std::nothrow) Reader);
    if (!r) return -51;
    r->input_path = input;
    r->output_path = output;
    r->input = std::fopen(input.c_str(), "r");
    if (r->input != nullptr && !output.empty()) {
        r->output = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (r->input == nullptr || (!output.empty() && r->output < 0)) {
        free_reader(*r, r->output >= 0);
        return -52;
    }
    r->state = 1;
    g_ring.readers.push_back(std::move(r));
    return 0;
}

int ring_next(std::string& line) {
    const int n = static_cast<int>(g_ring.readers.size());
    for (int k = 0; k < n; ++k) {
        const int i = (g_ring.current + k) % n;
        Reader& r = *g_ring.readers[static_cast<size_t>(i)];
        const int rc = read_line(r, line);
        if (rc == -1 || rc == -2) continue;
        if (rc < 0) return rc;
        if (i != g_ring.current || !r.delivered) {
            g_ring.current = i;
            output_switch(r.output);
        }
        r.delivered = true;
        g_place = {r.line_number, r.input_path};
        return 0;
    }
    return -60;
}

Reader* ring_current() {
    if (g_ring.readers.empty()) return nullptr;
    return g_ring.readers[static_cast<size_t>(g_ring.current)].get();
}

int ring_reader_count() { return static_cast<int>(g_ring.readers.size()); }
Reader* ring_reader(int i) { return g_ring.readers[static_cast<size_t>(i)].get(); }
int ring_current_index() { return g_ring.current; }

void ring_set_current(int i) {
    g_ring.current = i;
    output_switch(g_ring.readers[static_cast<size_t>(i)]->output);
}

void ring_free() {
    output_close();
    for (auto& r : g_ring.readers) free_reader(*r, false);
    g_ring.readers.clear();
    g_ring.current = 0;
    multi_leave();
}

}  // namespace zepa::rerun
