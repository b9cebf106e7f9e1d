/*
 * Checks a Tree file image held in memory and gathers what it finds as fault texts in a TreeCheck.
 * The header is read first because block size, block count and chunk size come from it. The free
 * chain is walked next, then the tree from block 1, and both record the blocks they meet in one
 * mark array, which a last pass searches for blocks nobody reached. The tree walk is recursive:
 * walk_run steps through vertices, visit judges each one, and follow and subtree go back into
 * walk_run. A Level object carries the key order and totals of one level across the blocks it
 * spans.
 */
#include "tree_check.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/vertex_decode.h"
#include "byte_io.h"
#include "da_format.h"

namespace zepa::testing {

namespace {

using tools::DecodeStatus;
using tools::Vertex;
using tools::VertexKind;

// Later faults are dropped once the list is full, while the walk and its counters go on.
constexpr size_t kMaxFaults = 40;
constexpr int kMaxDepth = 400;   // levels plus reference hops; far above any real tree
constexpr char kVersionPrefix[] = "ZEPA  Version ";

// A key as the level order sees it: its class and its value.
struct CheckKey {
    int cls = 0;
    std::string text;
    int64_t integer = 0;
    double real = 0;
};

// Strict order of one class, the engine's: text bytes unsigned with the
// shorter text first on a common prefix, numbers numerically, NaN equal to
// NaN and above every number.
int compare(const CheckKey& a, const CheckKey& b) {
    if (a.cls == tools::KEY_TEXT) return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
    if (a.cls == tools::KEY_LONG) return a.integer < b.integer ? -1 : (a.integer == b.integer ? 0 : 1);
    const bool an = std::isnan(a.real), bn = std::isnan(b.real);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return a.real < b.real ? -1 : (a.real == b.real ? 0 : 1);
}

// For messages only. std::to_string prints a real with six decimals, so two different keys such as
// 1e-7 and 2e-7 both show as 0.000000.
std::string show(const CheckKey& k) {
    if (k.cls == tools::KEY_TEXT) return "\"" + k.text + "\"";
    if (k.cls == tools::KEY_LONG) return std::to_string(k.integer);
    return std::to_string(k.real);
}

// Bytes needed for a signed integer: 127 takes 1, 128 and -129 take 2, 32768 takes 4.
int min_width(int64_t v) { return v >= -128 && v <= 127 ? 1 : (v >= -32768 && v <= 32767 ? 2 : 4); }

// The state of one level while its runs are walked, across blocks.
struct Level {
    std::string where;
    // The first key met, a reference's included, sets the class for the rest of the level.
    int cls = -2;                 // key class of the level; -2 before its first key
    bool have_last = false;       // a vertex key was seen
    CheckKey last;
    // Set by a reference key and cleared by the next vertex key, so only the first key of the
    // entered run is held against it.
    bool have_floor = false;      // the key of the reference being entered
    CheckKey floor;
    bool long_data = false;
    int64_t items = 0;            // vertices (no references, no placeholders)
    int64_t total = -1;           // long data: the length vertex's value
    int64_t sum = 0;
    bool last_chunk_seen = false;
};

// Keeps references to the image and the result, so both must outlive it. One object is meant for
// one run, as the marks and counters are not reset between the steps.
class Checker {
public:
    Checker(const std::vector<uint8_t>& img, TreeCheck& out) : img_(img), out_(out) {}

    void run() {
        if (!read_header()) return;
        mark_.assign(static_cast<size_t>(notused_), 0);
        // Must come before the tree walk: a nonzero mark on the free chain then means a repeat,
        // and a tree reference to a free block can be told from a second reference by its mark of
        // 2.
        walk_free_chain();
        walk_root();
        // A walk abandoned at a fault leaves the blocks behind it unmarked, so one broken
        // reference can bring further faults here.
        for (int32_t b = 1; b < notused_; ++b) {
            if (mark_[static_cast<size_t>(b)] == 0) fault(b, 0, "block neither in the tree nor on the free chain");
        }
    }

private:
    void fault(int32_t block, size_t off, const std::string& what) {
        if (out_.faults.size() >= kMaxFaults) return;
        out_.faults.push_back("block " + std::to_string(block) + " offset " + std::to_string(off) + ": " + what);
    }

    // The caller must have b in 0..notused-1; read_header has made sure that those blocks lie
    // inside the image.
    const uint8_t* block_bytes(int32_t b) const { return img_.data() + static_cast<size_t>(b) * static_cast<size_t>(bs_); }
    const uint8_t* area(int32_t b) const { return block_bytes(b) + tools::TREE_VERTEX_AREA; }

    bool read_header() {
        // The size test has to precede the decoding, which reads from the start of the image.
        if (img_.size() < static_cast<size_t>(DA_HEADER_SIZE)) {
            out_.faults.push_back("file shorter than its header");
            return false;
        }
        DA_HEADER h;
        da_header_decode(img_.data(), h);
        bs_ = h.block_size;
        out_.block_size = bs_;
        if (!da_block_size_valid(bs_) || h.user_size != bs_ - BLK_HEADER_SIZE) {
            out_.faults.push_back("header: block size " + std::to_string(bs_) + ", user size " + std::to_string(h.user_size));
            return false;
        }
        notused_ = h.notused;
        out_.notused = notused_;
        freelist_ = h.freelist;
        usable_ = bs_ - static_cast<int>(tools::TREE_VERTEX_AREA);
        // The largest piece of byte data kept in one vertex: a quarter of the usable area, at most
        // 255. A usable area of 1000 gives 250, one of 2000 gives 255 instead of 500.
        chunk_ = usable_ / 4 < 255 ? usable_ / 4 : 255;
        // Block 1, the root, must exist, hence at least 2. The product is taken in 64 bits so that
        // a large count cannot wrap and pass the test.
        if (notused_ < 2 || static_cast<uint64_t>(notused_) * static_cast<uint64_t>(bs_) > img_.size()) {
            out_.faults.push_back("header: notused " + std::to_string(notused_) + " against a file of " +
                                  std::to_string(img_.size()) + " bytes");
            return false;
        }
        return true;
    }

    void walk_free_chain() {
        int32_t b = freelist_;
        int32_t steps = 0;
        while (b != 0) {
            if (b < 1 || b >= notused_) {
                fault(b, 0, "free chain leads outside 1..notused-1");
                return;
            }
            if (mark_[static_cast<size_t>(b)] != 0) {
                fault(b, 0, "free chain meets a block twice");
                return;
            }
            if (++steps > notused_) return;
            ByteReader r(block_bytes(b), static_cast<size_t>(bs_));
            if ((r.u16(16) & BLK_FREE) == 0) fault(b, 0, "block on the free chain is not flagged free");
            // Marking each block as it is met ends the walk on a cycle, because the next visit
            // finds the mark set.
            mark_[static_cast<size_t>(b)] = 2;
            ++out_.free_blocks;
            b = r.i32(18);
        }
    }

    // Header of a tree block: its used count (false when it cannot be walked).
    bool tree_block(int32_t b, size_t& used) {
        ByteReader r(block_bytes(b), static_cast<size_t>(bs_));
        if ((r.u16(16) & BLK_FREE) != 0) fault(b, 0, "tree block flagged free");
        used = r.u16(tools::TREE_USED_AT);
        // The end marker sits at offset `used`, so that offset itself must still be inside the
        // usable area.
        if (used >= static_cast<size_t>(usable_)) {
            fault(b, 0, "used " + std::to_string(used) + " not below U " + std::to_string(usable_));
            return false;
        }
        if (r.u16(tools::TREE_USED_AT + 2) != 0) fault(b, 0, "tree block header bytes 2-3 not zero");
        const int32_t own = r.i32(tools::TREE_OWN_ADDRESS_AT);
        if (own != tools::block_to_ref(b, bs_)) fault(b, 0, "own address " + std::to_string(own) + " is not this block's");
        ++out_.tree_blocks;
        return true;
    }

    // Relies on the decoder having accepted the vertex, so that key_pos and key_len lie within the
    // run. Key types without a value, such as EMPTY, leave the zero defaults.
    CheckKey key_of(const uint8_t* a, const Vertex& v) const {
        CheckKey k;
        k.cls = tools::key_class(v.key_type);
        switch (v.key_type) {
        case tools::KEY_TEXT: k.text.assign(reinterpret_cast<const char*>(a + v.key_pos), v.key_len); break;
        case tools::KEY_CHAR:
        case tools::KEY_SHORT:
        case tools::KEY_LONG: k.integer = tools::read_int_le(a + v.key_pos, v.key_len); break;
        case tools::KEY_FLOAT: {
            // The bytes are put together as an integer first and then copied into the float, which
            // avoids an unaligned or aliased read.
            const uint32_t bits = static_cast<uint32_t>(tools::read_int_le(a + v.key_pos, 4));
            float f;
            std::memcpy(&f, &bits, 4);
            k.real = static_cast<double>(f);
            break;
        }
        case tools::KEY_DOUBLE: {
            uint64_t bits = 0;
            // Starts at the highest byte, so the stored little-endian order comes out right on any
            // host.
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | a[v.key_pos + static_cast<size_t>(i)];
            std::memcpy(&k.real, &bits, 8);
            break;
        }
        default: break;
        }
        return k;
    }

    // The key class and order of a vertex or reference key on its level.
    void check_key(int32_t b, const uint8_t* a, const Vertex& v, Level& lvl, bool is_ref) {
        const CheckKey k = key_of(a, v);
        if (lvl.cls == -2) lvl.cls = k.cls;
        // A key of a foreign class is not compared and does not become the last key, so the
        // following keys are still judged against the last good one.
        if (k.cls != lvl.cls) {
            fault(b, v.pos, lvl.where + ": key class " + std::to_string(k.cls) + " on a level of class " + std::to_string(lvl.cls));
            return;
        }
        if (v.key_type >= tools::KEY_CHAR && v.key_type <= tools::KEY_LONG &&
            static_cast<size_t>(min_width(k.integer)) != v.key_len) {
            fault(b, v.pos, lvl.where + ": integer key " + show(k) + " not in its smallest width");
        }
        if (lvl.cls == tools::KEY_EMPTY) return;   // EMPTY keys are all equal
        if (lvl.have_last && compare(lvl.last, k) >= 0) {
            fault(b, v.pos, lvl.where + ": key " + show(k) + (is_ref ? " of a reference" : "") + " not above " + show(lvl.last));
        }
        // A reference key does not become the last key, because the first key of its run may equal
        // it. After key 10, a reference 20 may lead to a run starting at 20, while a start at 19
        // is a fault.
        if (is_ref) {
            lvl.have_floor = true;
            lvl.floor = k;
            return;
        }
        if (lvl.have_floor && compare(k, lvl.floor) < 0) {
            fault(b, v.pos, lvl.where + ": first key " + show(k) + " of a run below its reference key " + show(lvl.floor));
        }
        lvl.have_floor = false;
        lvl.have_last = true;
        // Stored even after an order fault, so 5, 9, 7, 8 reports only the 7.
        lvl.last = k;
    }

    void check_long_item(int32_t b, const Vertex& v, Level& lvl, const uint8_t* a) {
        // visit raises items after this call, so zero means the first vertex of the long data.
        if (lvl.items == 0) {
            if (v.code != 0x20) {
                fault(b, v.pos, lvl.where + ": long data does not start with its length vertex");
                return;
            }
            lvl.total = tools::read_int_le(a + v.data_pos, 4);
            // Data that fits one chunk belongs in short form. With a chunk size of 250, a total of
            // 250 is a fault and 251 is not.
            if (lvl.total <= chunk_) fault(b, v.pos, lvl.where + ": long data of " + std::to_string(lvl.total) + " bytes would be short data");
            return;
        }
        if (v.code != 0x80) {
            fault(b, v.pos, lvl.where + ": long data holds a vertex that is not a chunk");
            return;
        }
        if (lvl.last_chunk_seen) fault(b, v.pos, lvl.where + ": a chunk after the short last chunk");
        if (v.data_len == 0 || v.data_len > static_cast<size_t>(chunk_)) {
            fault(b, v.pos, lvl.where + ": chunk of " + std::to_string(v.data_len) + " bytes");
        }
        // A chunk below full size can only be the last. With a chunk size of 250, 600 bytes are
        // stored as 250, 250 and 100; 500 bytes end on a full chunk and never set this flag.
        if (v.data_len < static_cast<size_t>(chunk_)) lvl.last_chunk_seen = true;
        lvl.sum += static_cast<int64_t>(v.data_len);
    }

    void check_plain(int32_t b, const Vertex& v, const Level& lvl, const uint8_t* a) {
        if (v.data_code == tools::DATA_LOG_S && v.data_len > static_cast<size_t>(chunk_)) {
            fault(b, v.pos, lvl.where + ": short byte data of " + std::to_string(v.data_len) + " bytes");
        }
        // Long data is left out because its length vertex takes four bytes whatever the value.
        if (!lvl.long_data && v.data_code >= tools::DATA_CHAR && v.data_code <= tools::DATA_LONG &&
            static_cast<size_t>(min_width(tools::read_int_le(a + v.data_pos, v.data_len))) != v.data_len) {
            fault(b, v.pos, lvl.where + ": integer data not in its smallest width");
        }
    }

    // Enters the block a reference names and walks its run as part of `lvl`.
    void follow(int32_t b, const Vertex& v, Level& lvl, bool more, int depth) {
        const int32_t target = tools::ref_to_block(v.ref, bs_);
        if (target < 1 || target >= notused_) {
            fault(b, v.pos, lvl.where + ": reference " + std::to_string(v.ref) + " names no block of the file");
            return;
        }
        const uint8_t seen = mark_[static_cast<size_t>(target)];
        if (seen != 0) {
            fault(b, v.pos, lvl.where + ": reference to block " + std::to_string(target) +
                                (seen == 1 ? ", which is referenced twice" : ", which is free"));
            return;
        }
        // Marked before the run is walked, so a reference leading back to this block from inside
        // it is reported instead of recursing without end.
        mark_[static_cast<size_t>(target)] = 1;
        size_t used = 0;
        if (!tree_block(target, used)) return;
        // The same level goes on in the target. `more` tells the target's run which end marker to
        // expect, and the depth grows because a chain of references recurses too.
        walk_run(target, 0, used, lvl, true, more, depth + 1);
    }

    // Walks the run of `lvl` from `pos` to its end marker at `end`. A block's
    // run (block_run) ends in END_L while `more` of its level follows it,
    // else in END_G; a subtree's run always ends in END_G.
    void walk_run(int32_t b, size_t pos, size_t end, Level& lvl, bool block_run, bool more, int depth) {
        if (depth > kMaxDepth) {
            fault(b, pos, lvl.where + ": nesting too deep");
            return;
        }
        const uint8_t* a = area(b);
        for (int index = 0;; ++index) {
            Vertex v;
            // The limit is end + 1 so that the marker byte at `end` can be decoded as well.
            const DecodeStatus st = tools::decode_vertex(a, end + 1, pos, v);
            if (st != DecodeStatus::Ok) {
                fault(b, pos, lvl.where + (st == DecodeStatus::BadData ? ": invalid data code" : ": vertex crosses the end of its run"));
                return;
            }
            if (v.kind == VertexKind::End) {
                if (pos != end) {
                    fault(b, pos, lvl.where + ": end marker inside the run");
                    return;
                }
                const bool end_g = v.data_code == tools::DATA_END_G;
                // END_L is right only for a block's run with more of the level to come. Equality
                // of the two flags therefore means the wrong marker, in either direction.
                if (end_g == (block_run && more)) {
                    fault(b, pos, lvl.where + (end_g ? ": END_G though the level goes on" : ": END_L at the end of the level"));
                }
                return;
            }
            // A vertex could still swallow the marker byte within the decoder's limit. Stopping
            // here also keeps the look at a[v.next] in visit inside the run.
            if (v.next > end) {
                fault(b, pos, lvl.where + ": vertex crosses the end of its run");
                return;
            }
            visit(b, a, v, index, lvl, block_run, end, more, depth);
            pos = v.next;
        }
    }

    void visit(int32_t b, const uint8_t* a, const Vertex& v, int index, Level& lvl, bool block_run, size_t end,
               bool more, int depth) {
        // Something of the level follows a reference when its run goes on
        // after it, or when the run itself is followed.
        const bool followed = a[v.next] >> 3 != tools::DATA_END_G && a[v.next] >> 3 != tools::DATA_END_L;
        // MinKEY entries return before check_key and the item count, so they neither set the
        // level's class nor take part in its order.
        if (v.key_type == tools::KEY_MINKEY) {
            if (index != 0) fault(b, v.pos, lvl.where + ": MinKEY inside a run");
            if (v.kind == VertexKind::Reference) {
                follow(b, v, lvl, followed || (block_run && more), depth);
            } else if (v.data_code != tools::DATA_EMPTY) {
                fault(b, v.pos, lvl.where + ": MinKEY vertex with data");
            } else if (!block_run || b == 1 || v.pos != 0) {
                fault(b, v.pos, lvl.where + ": MinKEY placeholder outside the start of a continuation block");
            }
            return;
        }
        if (v.kind == VertexKind::Reference) {
            check_key(b, a, v, lvl, true);
            follow(b, v, lvl, followed || (block_run && more), depth);
            return;
        }
        check_key(b, a, v, lvl, false);
        if (lvl.long_data) {
            check_long_item(b, v, lvl, a);
        } else {
            ++out_.vertices;
        }
        ++lvl.items;
        if (v.kind == VertexKind::Plain) {
            check_plain(b, v, lvl, a);
            return;
        }
        subtree(b, a, v, lvl, end, depth);
    }

    void subtree(int32_t b, const uint8_t* a, const Vertex& v, const Level& lvl, size_t end, int depth) {
        // The subtree's own end marker sits right after its sub_len bytes and must come before the
        // parent's marker. With sub_pos 20 and length 10 it is at 30, so `end` must be at least
        // 31. The test for less than 1 comes first because the length is cast to unsigned.
        if (v.sub_len < 1 || v.sub_pos + static_cast<size_t>(v.sub_len) >= end) {
            fault(b, v.pos, lvl.where + ": subtree length " + std::to_string(v.sub_len) + " outside its run");
            return;
        }
        const size_t sub_end = v.sub_pos + static_cast<size_t>(v.sub_len);
        Level child;
        child.long_data = v.data_code == tools::DATA_LOG_L;
        if (lvl.long_data) fault(b, v.pos, lvl.where + ": subtree inside long data");
        const CheckKey k = key_of(a, v);
        // Builds a path for the messages, for example level 1/"STAFF"/3.
        child.where = lvl.where + "/" + show(k);
        walk_run(b, v.sub_pos, sub_end, child, false, false, depth + 1);
        if (child.long_data) {
            // The total stays -1 when no length vertex was accepted, and there is then nothing to
            // compare the sum with.
            if (child.total >= 0 && child.sum != child.total) {
                fault(b, v.pos, child.where + ": long data of " + std::to_string(child.total) + " bytes holds " +
                                    std::to_string(child.sum));
            }
        } else if (child.items == 0) {
            fault(b, v.pos, child.where + ": subtree without vertices");
        }
    }

    void walk_root() {
        mark_[1] = 1;
        size_t used = 0;
        if (!tree_block(1, used)) return;
        const uint8_t* a = area(1);
        Vertex v;
        // The order of the tests matters: the key is looked at only after a successful decode, and
        // its length is checked before the bytes are compared. sizeof - 1 leaves out the closing
        // zero of the prefix.
        if (tools::decode_vertex(a, used + 1, 0, v) != DecodeStatus::Ok || v.key_type != tools::KEY_TEXT ||
            v.key_len < sizeof kVersionPrefix - 1 || std::memcmp(a + v.key_pos, kVersionPrefix, sizeof kVersionPrefix - 1) != 0 ||
            (v.data_code != tools::DATA_EMPTY && v.data_code != tools::DATA_STRUCT)) {
            fault(1, 0, "no version vertex");
            return;
        }
        if (v.next != used || a[used] >> 3 != tools::DATA_END_G) fault(1, v.next, "root level holds more than the version vertex");
        // A version vertex with EMPTY data is a tree without content, so there is no level to
        // walk.
        if (v.data_code != tools::DATA_STRUCT) return;
        Level top;
        top.where = "level 1";
        if (v.sub_len < 1 || v.sub_pos + static_cast<size_t>(v.sub_len) >= used) {
            fault(1, 0, "root subtree length " + std::to_string(v.sub_len) + " outside the block");
            return;
        }
        // Walked as a subtree run, not a block run, so it must end in END_G. The version vertex
        // itself is not in the vertex count.
        walk_run(1, v.sub_pos, v.sub_pos + static_cast<size_t>(v.sub_len), top, false, false, 1);
        if (top.items == 0) fault(1, 0, "root subtree without vertices");
    }

    const std::vector<uint8_t>& img_;
    TreeCheck& out_;
    int bs_ = 0;
    int usable_ = 0;
    int chunk_ = 0;
    int32_t notused_ = 0;
    int32_t freelist_ = 0;
    // One entry per block up to notused, sized in run once the header has been accepted.
    std::vector<uint8_t> mark_;   // 0 not met, 1 in the tree, 2 free
};

}  // namespace

// Gives an empty string when there are no faults.
std::string TreeCheck::text() const {
    std::string s;
    for (const std::string& f : faults) s += f + "\n";
    return s;
}

TreeCheck tree_check_image(const std::vector<uint8_t>& bytes) {
    TreeCheck out;
    Checker(bytes, out).run();
    return out;
}

TreeCheck tree_check_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        TreeCheck out;
        out.faults.push_back("cannot read " + path);
        return out;
    }
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. An empty file gives an empty vector, which is then reported as shorter than its
    // header.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return tree_check_image(bytes);
}

}  // namespace zepa::testing
