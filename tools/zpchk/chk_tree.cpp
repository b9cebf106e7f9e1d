// The tree walk keeps one frame per run it stands in: the root run of block
// 1, each subtree level entered (sharing its block's bytes) and each run
// entered through a reference (with its own copy of that block). Each
// level keeps the last key met on it, so the order of a level is checked
// across all the blocks that hold it. Every read is bounded by the run's end,
// which never lies past the block: a damaged length is a finding, never a
// read outside the buffer.
#include "chk_tree.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "chk_console.h"
#include "chk_desc.h"
#include "chk_level.h"
#include "common/vertex_decode.h"
#include "print_channels.h"
#include "q7zepa32.h"
#include "attach.h"
#include "block_cache.h"
#include "tree_engine.h"

namespace zepa::chk {

using tools::DecodeStatus;
using tools::Vertex;
using tools::VertexKind;

namespace {

// A key as stored (for the path) and loaded as the engine's comparison takes it.
struct Key {
    bool present = false;
    int type = 0;
    uint8_t raw[256] = {};
    size_t raw_len = 0;
    char loaded[264] = {};
};

Key load_key(const uint8_t* buf, const Vertex& v) {
    Key k;
    k.present = true;
    k.type = v.key_type;
    k.raw_len = v.key_len;
    std::memcpy(k.raw, buf + v.key_pos, v.key_len);
    switch (v.key_type) {
    case tools::KEY_TEXT:
        std::memcpy(k.loaded, k.raw, k.raw_len);
        k.loaded[k.raw_len] = 0;
        break;
    case tools::KEY_CHAR:
    case tools::KEY_SHORT:
    case tools::KEY_LONG: {
        const int32_t i = tools::read_int_le(k.raw, k.raw_len);
        std::memcpy(k.loaded, &i, 4);
        break;
    }
    case tools::KEY_FLOAT:
    case tools::KEY_DOUBLE: std::memcpy(k.loaded, k.raw, k.raw_len); break;
    default: break;
    }
    return k;
}

// The engine's own order: +1 when `a` lies above the stored key `b`.
int compare_keys(const Key& a, const Key& b) {
    const void* stored = b.type == tools::KEY_TEXT ? static_cast<const void*>(b.loaded) : b.raw;
    return tree_compare_keys(a.loaded, stored, b.type);
}

std::string key_text(const Key& k) {
    char out[300];
    switch (k.type) {
    case tools::KEY_EMPTY: return "_";
    case tools::KEY_MINKEY: return "#$";
    case tools::KEY_TEXT: return std::string(k.loaded);
    case tools::KEY_CHAR:
    case tools::KEY_SHORT:
    case tools::KEY_LONG: {
        int32_t i;
        std::memcpy(&i, k.loaded, 4);
        std::snprintf(out, sizeof out, "%ld", static_cast<long>(i));
        return out;
    }
    case tools::KEY_FLOAT: {
        float f;
        std::memcpy(&f, k.loaded, 4);
        std::snprintf(out, sizeof out, "%f", static_cast<double>(f));
        return out;
    }
    default: {
        double d;
        std::memcpy(&d, k.loaded, 8);
        std::snprintf(out, sizeof out, "%lf", d);
        return out;
    }
    }
}

// The engine's limit on a stored text (its length byte included).
bool text_fits(size_t stored, int usable) {
    return stored <= 200 || (stored <= 255 && stored <= static_cast<size_t>(usable / 5));
}

enum class FrameKind { Root, Subtree, Run };

struct Frame {
    FrameKind kind = FrameKind::Root;
    int buf = 0;            // index of the block copy holding the run
    int32_t block = 0;
    size_t pos = 0;         // the vertex to check next
    size_t end = 0;         // where the run's end marker must stand
    size_t entry_next = 0;  // in the parent frame: the byte after the entering vertex
    std::string entry;      // path element of the entering vertex
    size_t level = 0;       // index of the level's order state
    bool first = false;     // a referenced run: its first vertex is next
    Key ref_key;            // a referenced run: the reference's key
    bool described = false; // combined check: the description checks this level
};

class TreeWalk {
public:
    TreeWalk(TREECB* h, const CHK_JOB& job, Reporter& reporter, DescCheck* desc)
        : h_(h), f_(tree_file(h)), job_(job), rep_(reporter), desc_(desc) {
        block_size_ = f_->hdr.block_size;
        usable_ = h->usable;
        blocks_ = f_->hdr.notused;
    }

    // false when block 1 cannot be read.
    bool run();
    void unreached();

private:
    int read_block(int32_t b, std::vector<uint8_t>& out);
    bool marked(int32_t b) const { return (bitmap_[static_cast<size_t>(b) >> 3] >> (b & 7)) & 1; }
    void mark(int32_t b) { bitmap_[static_cast<size_t>(b) >> 3] |= static_cast<uint8_t>(1 << (b & 7)); }
    int32_t decode_address(int32_t a) const { return a >= 0 ? (a >> h_->shift) : -a; }

    std::string element(const Frame& f, const Vertex& v, const std::string& described = "") const;
    // Combined check: the description vertex of v (0 when the check failed).
    int32_t describe(const Frame& f, const Vertex& v, const Key& k, std::string& name);
    // `name`: the description's form of the vertex in a combined check.
    void finding(int n, const Vertex* v, bool mark = true, long arg = -1, const std::string& name = "");
    void level_op(LevelOp op) {
        if (!levels_.apply(op)) finding(197, nullptr);
    }

    void step();
    void check_vertex(Frame& f, const Vertex& v);
    bool order(Frame& f, const Vertex& v, const Key& k);
    void first_of_run(Frame& f, const Vertex& v, const Key& k);
    void enter_subtree(Frame& f, const Vertex& v, bool described, const std::string& name);
    void follow(Frame& f, const Vertex& v);
    void end_level(bool check_marker);
    void skip_run() { frames_.back().pos = frames_.back().end; }

    TREECB* h_;
    DAFILE* f_;
    const CHK_JOB& job_;
    Reporter& rep_;
    DescCheck* desc_;
    int block_size_ = 0;
    int usable_ = 0;
    int32_t blocks_ = 0;
    int64_t visited_ = 0;
    std::vector<uint8_t> bitmap_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<Frame> frames_;
    std::vector<Key> level_keys_;
    LevelStack levels_;
};

int TreeWalk::read_block(int32_t b, std::vector<uint8_t>& out) {
    int err = 0;
    int32_t block = b;
    const uint8_t* user = dio_get_block(&err, f_, &block);
    if (user == nullptr) return err < 0 ? err : -111;
    out.assign(static_cast<size_t>(block_size_), 0);
    std::memcpy(out.data() + BLK_HEADER_SIZE, user, static_cast<size_t>(block_size_ - BLK_HEADER_SIZE));
    dio_unpin(&err, f_, &block);
    return 0;
}

std::string TreeWalk::element(const Frame& f, const Vertex& v, const std::string& described) const {
    std::string e;
    if (job_.addresses) {
        char at[48];
        std::snprintf(at, sizeof at, "(%ld,%d)", static_cast<long>(f.block),
                      static_cast<int>(v.pos - tools::TREE_VERTEX_AREA));
        e = at;
    }
    const std::string key = key_text(load_key(buffers_[static_cast<size_t>(f.buf)].data(), v));
    if (described == "K=") return e + "K=" + key + ".";
    if (!described.empty()) return e + described;
    return e + key + (v.kind == VertexKind::Reference ? "->" : ".");
}

int32_t TreeWalk::describe(const Frame& f, const Vertex& v, const Key& k, std::string& name) {
    name.clear();
    if (!desc_ || !f.described || v.key_type == tools::KEY_MINKEY) return 0;
    TreeVertexView view;
    view.key_type = v.key_type;
    view.key_is_integer = v.key_type == tools::KEY_CHAR || v.key_type == tools::KEY_SHORT || v.key_type == tools::KEY_LONG;
    if (view.key_is_integer) std::memcpy(&view.key_value, k.loaded, 4);
    view.data_code = v.data_code;
    int32_t described = 0;
    DescFinding found = DescFinding::None;
    desc_->check(view, described, found, name);
    if (found == DescFinding::KeyClass || found == DescFinding::DataClass) finding(static_cast<int>(found), &v, true, -1, name);
    else if (found == DescFinding::Undescribed && job_.undescribed) finding(190, &v, false);
    return described;
}

void TreeWalk::finding(int n, const Vertex* v, bool mark, long arg, const std::string& name) {
    std::vector<std::string> path;
    for (size_t i = 2; i < frames_.size(); ++i) path.push_back(frames_[i].entry);
    // The vertex itself, when its key bytes could be read.
    if (v && !frames_.empty() && v->kind != VertexKind::End && v->kind != VertexKind::Bad &&
        v->key_pos + v->key_len <= frames_.back().end && v->key_pos > v->pos)
        path.push_back(element(frames_.back(), *v, name));
    rep_.report(n, path, mark, false, arg);
}

bool TreeWalk::run() {
    try {
        bitmap_.assign(static_cast<size_t>(blocks_) / 8 + 1, 0);
    } catch (const std::bad_alloc&) {
        print_message(170);
        rep_.error_mark = true;
        return true;
    }
    buffers_.emplace_back();
    if (read_block(1, buffers_[0]) != 0) return false;
    mark(0);
    mark(1);
    visited_ = 2;
    chk_progress(visited_, blocks_);

    Frame root;
    root.kind = FrameKind::Root;
    root.block = 1;
    root.pos = tools::TREE_VERTEX_AREA;
    size_t used = static_cast<size_t>(buffers_[0][tools::TREE_USED_AT] | (buffers_[0][tools::TREE_USED_AT + 1] << 8));
    if (used >= static_cast<size_t>(usable_)) {
        rep_.report(194, {}, true, false, 1);
        used = static_cast<size_t>(usable_ - 1);
    }
    root.end = tools::TREE_VERTEX_AREA + used;
    frames_.push_back(root);
    level_keys_.emplace_back();

    Vertex version;
    if (tools::decode_vertex(buffers_[0].data(), root.end, root.pos, version) == DecodeStatus::Ok &&
        version.data_code == tools::DATA_EMPTY)
        return true;  // an empty tree: nothing to walk

    print_message(157);
    levels_.apply(LEVEL_START);
    while (!frames_.empty()) step();
    levels_.apply(LEVEL_END);
    return true;
}

void TreeWalk::step() {
    Frame& f = frames_.back();
    if (f.pos >= f.end) {
        end_level(true);
        return;
    }
    const std::vector<uint8_t>& buf = buffers_[static_cast<size_t>(f.buf)];
    Vertex v;
    const DecodeStatus st = tools::decode_vertex(buf.data(), f.end, f.pos, v);
    if (st == DecodeStatus::Truncated) {
        finding(176, &v);
        end_level(false);
    } else if (st == DecodeStatus::BadData) {
        finding(172, &v);
        end_level(false);
    } else if (v.kind == VertexKind::End) {
        finding(188, &v);
        end_level(false);
    } else {
        check_vertex(f, v);
    }
}

void TreeWalk::check_vertex(Frame& f, const Vertex& v) {
    const uint8_t* buf = buffers_[static_cast<size_t>(f.buf)].data();
    const Key k = load_key(buf, v);
    const bool root_level = f.kind == FrameKind::Root;
    if (!root_level && v.key_type == tools::KEY_TEXT && !text_fits(v.key_len + 1, usable_)) {
        finding(174, &v);
        skip_run();
        return;
    }
    if (f.first) {
        first_of_run(f, v, k);
    } else if (!root_level) {
        order(f, v, k);
    }
    if (v.kind == VertexKind::Reference) {
        follow(f, v);
        return;
    }
    std::string name;
    const int32_t described = describe(f, v, k, name);
    if (v.kind == VertexKind::Subtree) {
        if (root_level) {
            enter_subtree(f, v, desc_ && desc_->start(), "");
            return;
        }
        level_op(LEVEL_VERTEX);
        if (!f.described || v.data_code == tools::DATA_LOG_L) {
            // Long data is not described: the description waits until the
            // walk is back on this level.
            enter_subtree(f, v, false, "");
            return;
        }
        // A vertex that fails its description is stepped over as a plain
        // one: its subtree is not walked.
        if (described != 0 && desc_->enter(described)) {
            enter_subtree(f, v, true, name);
            return;
        }
        f.pos = v.next;
        return;
    }
    level_op(LEVEL_VERTEX);
    const bool long_value = (v.data_code == tools::DATA_TEXT && !text_fits(v.data_len + 1, usable_)) ||
                            (v.data_code == tools::DATA_LOG_S && v.data_len > static_cast<size_t>(tree_chunk_size(usable_)));
    if (long_value) {
        finding(175, &v);
        skip_run();
        return;
    }
    f.pos = v.next;
}

// Compares the vertex with the last one of its level (in whatever block
// that stood): it must lie above it, in the same key class.
bool TreeWalk::order(Frame& f, const Vertex& v, const Key& k) {
    Key& last = level_keys_[f.level];
    bool ok = true;
    if (v.key_type == tools::KEY_EMPTY) return true;
    if (v.key_type == tools::KEY_MINKEY) {
        if (last.present) {
            finding(last.type == tools::KEY_MINKEY ? 179 : 173, &v);
            ok = false;
        }
    } else if (last.present && last.type != tools::KEY_MINKEY) {
        if (tools::key_class(v.key_type) != tools::key_class(last.type)) {
            finding(178, &v);
            ok = false;
        } else if (compare_keys(k, last) <= 0) {
            finding(173, &v);
            ok = false;
        }
    }
    last = k;
    return ok;
}

// The first vertex of a run entered through a reference, against the
// reference's key.
void TreeWalk::first_of_run(Frame& f, const Vertex& v, const Key& k) {
    f.first = false;
    const Key& ref = f.ref_key;
    if (ref.type == tools::KEY_MINKEY) {
        if (v.key_type != tools::KEY_MINKEY) finding(186, &v);
    } else if (v.key_type == tools::KEY_MINKEY) {
        finding(179, &v);
    } else if (v.key_type != tools::KEY_EMPTY && ref.type != tools::KEY_EMPTY) {
        if (tools::key_class(v.key_type) != tools::key_class(ref.type)) finding(185, &v);
        else if (compare_keys(k, ref) < 0) finding(184, &v);
    }
    if (v.key_type != tools::KEY_EMPTY) level_keys_[f.level] = k;
}

void TreeWalk::enter_subtree(Frame& f, const Vertex& v, bool described, const std::string& name) {
    // The subtree's END_G must stand inside the enclosing run.
    if (v.sub_len <= 0 || v.sub_pos + static_cast<size_t>(v.sub_len) >= f.end) {
        if (described && f.kind != FrameKind::Root) desc_->leave();
        finding(176, &v);
        skip_run();
        return;
    }
    Frame child;
    child.kind = FrameKind::Subtree;
    child.buf = f.buf;
    child.block = f.block;
    child.pos = v.sub_pos;
    child.end = v.sub_pos + static_cast<size_t>(v.sub_len);
    child.entry_next = v.next;
    child.entry = element(f, v, name);
    child.level = level_keys_.size();
    child.described = described;
    if (f.kind != FrameKind::Root) level_op(LEVEL_ENTER);
    level_keys_.emplace_back();
    frames_.push_back(std::move(child));
}

void TreeWalk::follow(Frame& f, const Vertex& v) {
    chk_poll_keys();
    if (chk_status_shown()) {
        std::vector<StatusEntry> descent;
        for (const Frame& fr : frames_)
            if (fr.kind != FrameKind::Subtree)
                descent.push_back(StatusEntry{static_cast<long>(fr.block),
                                              static_cast<int>(fr.pos - tools::TREE_VERTEX_AREA),
                                              static_cast<int>(fr.end - tools::TREE_VERTEX_AREA)});
        chk_status_update(descent);
    }
    const int32_t b = decode_address(v.ref);
    auto step_over = [&](void) {
        level_op(LEVEL_VERTEX);
        frames_.back().pos = v.next;
    };
    if (b < 1 || b >= blocks_) {
        finding(180, &v);
        step_over();
        return;
    }
    if (marked(b)) {
        finding(181, &v);
        step_over();
        return;
    }
    mark(b);
    std::vector<uint8_t> block;
    if (read_block(b, block) != 0) {
        finding(182, &v);
        step_over();
        return;
    }
    const size_t used = static_cast<size_t>(block[tools::TREE_USED_AT] | (block[tools::TREE_USED_AT + 1] << 8));
    const int32_t own = decode_address(tools::read_int_le(block.data() + tools::TREE_OWN_ADDRESS_AT, 4));
    if (own < 1) finding(183, &v, false);
    if ((own >= 1 && own != b) || used >= static_cast<size_t>(usable_)) {
        // The block is given back; the walk meets the reference again and
        // finds its block taken.
        finding(194, &v, true, b);
        finding(181, &v);
        step_over();
        return;
    }
    ++visited_;
    chk_progress(visited_, blocks_);

    Frame run;
    run.kind = FrameKind::Run;
    run.block = b;
    run.pos = tools::TREE_VERTEX_AREA;
    run.end = tools::TREE_VERTEX_AREA + used;
    run.entry_next = v.next;
    run.entry = element(f, v);
    run.level = f.level;
    run.first = true;
    run.described = f.described;
    run.ref_key = load_key(buffers_[static_cast<size_t>(f.buf)].data(), v);
    level_op(LEVEL_FOLLOW);
    buffers_.push_back(std::move(block));
    run.buf = static_cast<int>(buffers_.size() - 1);
    frames_.push_back(std::move(run));
    if (used == 0) {
        finding(187, nullptr);
        frames_.back().first = false;
    }
}

void TreeWalk::end_level(bool check_marker) {
    Frame& f = frames_.back();
    const std::vector<uint8_t>& buf = buffers_[static_cast<size_t>(f.buf)];
    if (check_marker) {
        Vertex marker;
        if (f.end >= buf.size() || tools::decode_vertex(buf.data(), buf.size(), f.end, marker) != DecodeStatus::Ok ||
            marker.kind != VertexKind::End) {
            marker = Vertex{};
            marker.pos = f.end;
            marker.kind = VertexKind::End;
            finding(176, &marker);
        }
    }
    const Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (done.kind == FrameKind::Root) return;
    if (done.kind == FrameKind::Subtree) {
        level_keys_.pop_back();
        if (done.described && frames_.back().kind != FrameKind::Root) desc_->leave();
        if (frames_.back().kind != FrameKind::Root) level_op(LEVEL_LEAVE);
    } else {
        buffers_.pop_back();
        level_op(LEVEL_RETURN);
    }
    frames_.back().pos = done.entry_next;
}

void TreeWalk::unreached() {
    print_message(158);
    const int64_t expected = q7daPrm(DAPRM_GET_EXPECTED, 0);
    q7daPrm(DAPRM_SET_LEVEL, -120);
    std::vector<uint8_t> block;
    for (int32_t b = 2; b < blocks_; ++b) {
        if (marked(b)) continue;
        if (read_block(b, block) == 0) print_message(193, static_cast<long>(b));
        ++visited_;
        chk_progress(visited_, blocks_);
    }
    q7daPrm(DAPRM_SET_EXPECTED, static_cast<int>(expected));
}

}  // namespace

bool chk_tree_file(const CHK_JOB& job, const CHK_OPTIONS& options, Reporter& reporter) {
    (void)options;
    if (job.kind == FileKind::Both) {
        print_message(166, job.tree.c_str());
        print_message(168, "", job.dod.c_str());
    } else {
        print_message(167, job.tree.c_str());
    }
    chk_status_file(job.tree);
    int err = 0;
    TREECB* h = TreeOpen(&err, job.tree.c_str(), 'o');
    if (h == nullptr) {
        print_message(169);
        reporter.error_mark = true;
        return true;
    }
    DodFile dod;
    if (job.kind == FileKind::Both && !dod.open(job.dod)) {
        TreeClose(h);
        print_message(169);
        reporter.error_mark = true;
        return true;
    }
    DescCheck desc(dod);
    bool readable = false;
    try {
        ApiLock lock;
        TreeWalk walk(h, job, reporter, job.kind == FileKind::Both ? &desc : nullptr);
        readable = walk.run();
        if (readable) walk.unreached();
    } catch (...) {
        TreeClose(h);
        throw;
    }
    TreeClose(h);
    dod.close();
    if (!readable) {
        // Block 1 cannot be read: the file is reported as one that cannot be
        // opened, and the next file is checked.
        print_message(169);
        reporter.error_mark = true;
        return true;
    }
    print_message(171);
    print_message(reporter.error_mark ? 199 : 198);
    return reporter.error_mark;
}

}  // namespace zepa::chk
