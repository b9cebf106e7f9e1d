// The viewer's buffer and its lines: bringing parts of the file in, walking
// lines forwards, going back through the line index, and the page.
#include <algorithm>
#include <cstring>

#include "viewer.h"

namespace zepa {
namespace {

// A read result below this is not one of the hooks' error codes: it is taken
// as a read error.
constexpr int kLowestReadError = -200;

}  // namespace

bool Viewer::ensure(int64_t pos, size_t need) {
    if (error) return false;
    int64_t end = std::min(pos + static_cast<int64_t>(need), length);
    if (pos >= buf_off && end <= buf_off + static_cast<int64_t>(buf_len)) return true;

    int64_t target = 0;
    if (static_cast<int64_t>(buf_cap) < length) {
        target = pos / half * half;
        // Going back, the wanted part goes to the second half, so that going
        // on back reads only one half at a time.
        if (pos < buf_off && target >= half && end <= target - half + 2 * static_cast<int64_t>(half))
            target -= half;
    }
    size_t want = static_cast<size_t>(std::min(static_cast<int64_t>(buf_cap), length - target));
    size_t keep = 0, at = 0;  // bytes kept from the old buffer, and where reading goes
    if (buf_len > half && target == buf_off + half) {
        keep = buf_len - half;
        std::memmove(buf, buf + half, keep);
        at = keep;
    } else if (buf_len > 0 && target + half == buf_off && want > half) {
        keep = std::min(buf_len, want - half);
        std::memmove(buf + half, buf, keep);
        want = half;  // only the first half is read
    }
    int64_t seek_to = target + static_cast<int64_t>(at);
    int64_t r = s.seek(handle, seek_to, 0);
    if (r != seek_to) {
        error = r < 0 ? static_cast<int>(r) : -113;
        return false;
    }
    size_t got = 0;
    size_t to_read = at ? want - at : want;
    while (got < to_read) {
        size_t n = std::min<size_t>(to_read - got, 1u << 30);
        int rr = s.read(handle, buf + at + got, static_cast<int>(n));
        if (rr < 0) {
            error = rr < kLowestReadError ? -111 : rr;
            return false;
        }
        if (rr == 0) break;  // the file became shorter: show what is there
        got += static_cast<size_t>(rr);
    }
    buf_off = target;
    if (at) {
        buf_len = at + got;
    } else if (keep && got == want) {
        buf_len = half + keep;
    } else {
        buf_len = got;
    }
    if (got < to_read) length = buf_off + static_cast<int64_t>(buf_len);
    return true;
}

bool Viewer::line_at(int64_t pos, PageLine* out) {
    if (pos >= length || !ensure(pos, max_len + 2)) return false;
    size_t from = static_cast<size_t>(pos - buf_off);
    bool at_end = buf_off + static_cast<int64_t>(buf_len) >= length;
    LineSpan span;
    if (!scan_line(buf + from, buf_len - from, at_end, max_len, &span)) return false;
    *out = {pos, span.length, pos + static_cast<int64_t>(span.next)};
    index.passed(pos, out->next);
    return true;
}

void Viewer::build_page() {
    page.clear();
    ensure(top, page_bytes());
    int64_t p = top;
    PageLine l;
    while (static_cast<int>(page.size()) < rows && line_at(p, &l)) {
        page.push_back(l);
        p = l.next;
    }
    bottom = p;
}

int64_t Viewer::view_scroll(int64_t n) {
    if (n < 0) return scroll_back(-n);
    int64_t moved = 0;
    if (page.empty() || page.front().pos != top) build_page();
    while (moved < n && bottom < length && !error) {
        // Both ends of the page stay in the buffer while it slides on.
        ensure(top, page_bytes());
        PageLine first, after;
        if (!line_at(top, &first) || !line_at(bottom, &after)) break;
        top = first.next;
        bottom = after.next;
        ++top_line;
        ++moved;
    }
    build_page();
    return moved;
}

bool Viewer::lines_before(int64_t pos, int64_t n, std::vector<int64_t>* out) {
    out->clear();
    if (pos <= 0 || n <= 0) return true;
    std::vector<int64_t> starts;
    for (int64_t c = index.chunk_of(pos); c >= 0; --c) {
        int64_t s0 = index.first_start(c);
        if (s0 < 0 || (s0 >= pos && c > 0)) continue;
        starts.clear();
        PageLine l;
        for (int64_t p = s0; p < pos; p = l.next) {
            starts.push_back(p);
            if (!line_at(p, &l)) return false;
        }
        if (static_cast<int64_t>(starts.size()) >= n || s0 == 0) break;
    }
    size_t take = std::min(starts.size(), static_cast<size_t>(n));
    out->assign(starts.end() - static_cast<std::ptrdiff_t>(take), starts.end());
    return true;
}

int64_t Viewer::scroll_back(int64_t n) {
    if (top_line == 0 || n <= 0) return 0;
    std::vector<int64_t> starts;
    if (!lines_before(top, n, &starts) || starts.empty()) {
        build_page();
        return 0;
    }
    top = starts.front();
    int64_t moved = static_cast<int64_t>(starts.size());
    top_line -= moved;
    if (top == 0) top_line = 0;
    build_page();
    return moved;
}

void Viewer::view_goto_line(int64_t pos, int64_t line_no) {
    top = pos;
    top_line = line_no;
    build_page();
    // The last page is always a full one.
    if (static_cast<int>(page.size()) < rows && top_line > 0) scroll_back(rows - static_cast<int>(page.size()));
}

void Viewer::go_top() {
    top = 0;
    top_line = 0;
    build_page();
}

void Viewer::go_end() {
    if (end_known) {
        view_goto_line(end_top, end_line);
        return;
    }
    view_scroll(INT64_MAX);
    if (error) return;
    end_known = true;
    end_top = top;
    end_line = top_line;
}

}  // namespace zepa
