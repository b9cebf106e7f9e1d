// The model of the randomized tree tests: a tree of std::maps that the
// workload changes in step with the engine, and the workload generator.
//
// Levels alternate between text keys (odd levels) and integer keys (even
// levels), so that one level never mixes key classes. A vertex carries data
// of any type or, once it has children, a subtree. The generator draws every
// random number from one seeded stream and looks only at the model, so a
// replay of the same seed without the engine yields the same operations and
// the same model states (the crash test relies on it).
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "q7zepa32.h"

namespace tree_model {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint32_t>(hi - lo + 1))); }
    bool chance(int percent) { return below(100) < static_cast<uint32_t>(percent); }

private:
    uint64_t s_;
};

constexpr int kMaxDepth = 4;
inline bool text_level(size_t depth) { return depth % 2 == 1; }   // depth of the keys: 1, 3 text

struct MKey {
    bool is_text = false;
    std::string text;
    int32_t num = 0;
    // The engine's order: text bytes unsigned, a prefix first; integers by value.
    bool operator<(const MKey& o) const { return is_text ? text < o.text : num < o.num; }
    bool operator==(const MKey& o) const { return is_text == o.is_text && text == o.text && num == o.num; }
    std::string show() const { return is_text ? "\"" + text + "\"" : std::to_string(num); }
};

struct MValue {
    int type = TREE_T_NONE;   // TREE_T_NONE, _TEXT, _INT, _FLOAT, _DOUBLE or _BYTES
    std::string text;
    int32_t num = 0;
    float f = 0;
    double d = 0;
    std::vector<uint8_t> bytes;

    bool operator==(const MValue& o) const {
        if (type != o.type) return false;
        switch (type) {
        case TREE_T_TEXT: return text == o.text;
        case TREE_T_INT: return num == o.num;
        case TREE_T_FLOAT: return std::memcmp(&f, &o.f, sizeof f) == 0;
        case TREE_T_DOUBLE: return std::memcmp(&d, &o.d, sizeof d) == 0;
        case TREE_T_BYTES: return bytes == o.bytes;
        default: return true;
        }
    }
    std::string show() const {
        switch (type) {
        case TREE_T_TEXT: return "text(" + std::to_string(text.size()) + ")";
        case TREE_T_INT: return "int " + std::to_string(num);
        case TREE_T_FLOAT: return "float " + std::to_string(static_cast<double>(f));
        case TREE_T_DOUBLE: return "double " + std::to_string(d);
        case TREE_T_BYTES: return "bytes(" + std::to_string(bytes.size()) + ")";
        default: return "none";
        }
    }
};

// A vertex: its data, or (with children) its subtree.
struct MNode {
    MValue data;
    std::map<MKey, MNode> kids;
    // The value type the engine reports for the vertex's data.
    int reported_type() const { return kids.empty() ? data.type : TREE_T_TREE; }
};

using Path = std::vector<MKey>;

inline std::string show(const Path& p) {
    std::string s;
    for (const MKey& k : p) s += "/" + k.show();
    return s.empty() ? "/" : s;
}

inline MNode* find(MNode& root, const Path& p) {
    MNode* n = &root;
    for (const MKey& k : p) {
        auto it = n->kids.find(k);
        if (it == n->kids.end()) return nullptr;
        n = &it->second;
    }
    return n;
}

inline int64_t count_vertices(const MNode& n) {
    int64_t c = 0;
    for (const auto& [k, kid] : n.kids) c += 1 + count_vertices(kid);
    return c;
}

enum class OpKind {
    Insert,        // a new vertex (key and data, or the key alone)
    Rewrite,       // new data for an existing vertex (a subtree goes)
    WriteExisting, // Wrt_Vrt on an existing key: -36, nothing changes
    Delete,        // the vertex with its subtree
    DeleteData,    // its data or subtree
    Read,          // key and data compared
    Miss,          // a key search for a missing key
};

struct Op {
    OpKind kind = OpKind::Read;
    Path path;         // the vertex (for Insert and Miss: the new or missing key's path)
    MValue value;      // Insert, Rewrite, WriteExisting
    int variant = 0;   // which of the equivalent requests the engine gets
    int handle = 0;    // 0 the main handle, 1 the second handle of the file

    std::string show() const {
        static const char* const names[] = {"insert", "rewrite", "write-existing", "delete", "delete-data", "read", "miss"};
        return std::string(names[static_cast<int>(kind)]) + " " + tree_model::show(path) + " " + value.show() +
               " v" + std::to_string(variant) + " h" + std::to_string(handle);
    }
};

// Applies an operation to the model.
inline void apply(MNode& root, const Op& op) {
    const Path parent(op.path.begin(), op.path.end() - (op.path.empty() ? 0 : 1));
    MNode* up = find(root, parent);
    if (up == nullptr) return;
    switch (op.kind) {
    case OpKind::Insert: {
        MNode& n = up->kids[op.path.back()];
        n.data = op.value;
        up->data = MValue{};
        break;
    }
    case OpKind::Rewrite: {
        MNode& n = up->kids.at(op.path.back());
        n.kids.clear();
        n.data = op.value;
        break;
    }
    case OpKind::Delete: up->kids.erase(op.path.back()); break;
    case OpKind::DeleteData: {
        MNode& n = up->kids.at(op.path.back());
        n.kids.clear();
        n.data = MValue{};
        break;
    }
    default: break;
    }
}

// Sizes the generator keeps to for a block size.
struct Shape {
    int usable = 0;        // U
    int chunk = 0;         // C
    int max_text = 0;      // longest text key or text data (characters)
    int target = 0;        // vertices the tree hovers around

    explicit Shape(int block_size, int target_vertices = 1500)
        : usable(block_size - 26), chunk(usable / 4 < 255 ? usable / 4 : 255),
          max_text(usable / 5 >= 255 ? 254 : 199), target(target_vertices) {}
};

class Generator {
public:
    Generator(uint64_t seed, Shape shape) : rng_(seed), shape_(shape) {}

    // The next operations (usually one; a run of ascending integer inserts
    // now and then, which fills blocks in append order).
    std::vector<Op> next(MNode& root) {
        std::vector<Op> ops;
        const int64_t size = count_cached(root);
        const bool small = size < shape_.target;
        const uint32_t insert = small ? 50 : 20, rewrite = insert + 25, remove = rewrite + (small ? 18 : 30),
                       read = remove + (small ? 4 : 15), missing = read + (small ? 2 : 5);
        const uint32_t dice = rng_.below(100);
        if (dice < insert) {
            if (rng_.chance(4)) {
                insert_run(root, ops);
            } else {
                insert_one(root, ops);
            }
        } else if (dice < rewrite) {
            pick(root, OpKind::Rewrite, ops);
        } else if (dice < remove) {
            if (rng_.chance(6)) {
                delete_run(root, ops);
            } else {
                pick(root, rng_.chance(85) ? OpKind::Delete : OpKind::DeleteData, ops);
            }
        } else if (dice < read) {
            pick(root, OpKind::Read, ops);
        } else if (dice < missing) {
            miss(root, ops);
        } else {
            pick(root, OpKind::WriteExisting, ops);
        }
        for (Op& op : ops) op.handle = rng_.chance(10) ? 1 : 0;
        size_ = -1;
        return ops;
    }

private:
    int64_t count_cached(const MNode& root) {
        if (size_ < 0) size_ = count_vertices(root);
        return size_;
    }

    MKey new_key(size_t depth) {
        MKey k;
        k.is_text = text_level(depth);
        if (k.is_text) {
            const int len = rng_.chance(3) ? shape_.max_text : (rng_.chance(2) ? 0 : rng_.between(1, 12));
            for (int i = 0; i < len; ++i) {
                // Mostly letters, now and then a byte above 0x7F (the order is unsigned).
                k.text.push_back(static_cast<char>(rng_.chance(8) ? rng_.between(0x80, 0xFF) : rng_.between('a', 'z')));
            }
        } else {
            switch (rng_.below(3)) {
            case 0: k.num = rng_.between(-128, 127); break;
            case 1: k.num = rng_.between(-32768, 32767); break;
            default: k.num = static_cast<int32_t>(rng_.next());
            }
        }
        return k;
    }

    MValue new_value(bool big) {
        MValue v;
        const uint32_t dice = rng_.below(100);
        if (big && rng_.chance(50)) {
            // The largest short byte data behind the longest key: the
            // largest vertex without a subtree.
            v.type = TREE_T_BYTES;
            v.bytes.assign(static_cast<size_t>(shape_.chunk), 0xA5);
        } else if (big || dice < 15) {
            v.type = TREE_T_TEXT;
            const int len = big ? shape_.max_text : rng_.between(0, 40);
            for (int i = 0; i < len; ++i) v.text.push_back(static_cast<char>(rng_.between(0x20, 0xFF)));
        } else if (dice < 35) {
            v.type = TREE_T_INT;
            v.num = rng_.chance(50) ? rng_.between(-200, 200) : static_cast<int32_t>(rng_.next());
        } else if (dice < 45) {
            v.type = TREE_T_FLOAT;
            v.f = static_cast<float>(rng_.between(-100000, 100000)) / 7.0f;
        } else if (dice < 55) {
            v.type = TREE_T_DOUBLE;
            v.d = static_cast<double>(static_cast<int64_t>(rng_.next())) / 3.0;
        } else if (dice < 80) {
            v.type = TREE_T_BYTES;
            const int c = shape_.chunk;
            const int sizes[] = {0, 1, c - 1, c, c + 1, 2 * c, 2 * c + 1, rng_.between(2, c),
                                 rng_.between(c, 3 * shape_.usable), rng_.between(0, 40)};
            int n = sizes[rng_.below(sizeof sizes / sizeof sizes[0])];
            if (rng_.chance(2)) n = rng_.between(6 * shape_.usable, 12 * shape_.usable);
            v.bytes.resize(static_cast<size_t>(n));
            for (uint8_t& b : v.bytes) b = static_cast<uint8_t>(rng_.next());
        }
        return v;
    }

    // A random vertex by a random descent: each level stops with a third's
    // chance (or when there is nothing below). Null path when the tree is empty.
    bool random_vertex(MNode& root, Path& p) {
        MNode* n = &root;
        p.clear();
        while (!n->kids.empty()) {
            auto it = std::next(n->kids.begin(), static_cast<long>(rng_.below(static_cast<uint32_t>(n->kids.size()))));
            p.push_back(it->first);
            n = &it->second;
            if (n->kids.empty() || rng_.chance(35)) break;
        }
        return !p.empty();
    }

    // A vertex that may get children: the root, or one without data or
    // with a subtree, above the deepest level.
    void random_parent(MNode& root, Path& p) {
        MNode* n = &root;
        p.clear();
        while (!n->kids.empty() && p.size() + 1 < kMaxDepth && rng_.chance(60)) {
            auto it = std::next(n->kids.begin(), static_cast<long>(rng_.below(static_cast<uint32_t>(n->kids.size()))));
            if (!it->second.kids.empty() || it->second.data.type == TREE_T_NONE) {
                p.push_back(it->first);
                n = &it->second;
            } else {
                break;
            }
        }
    }

    void insert_one(MNode& root, std::vector<Op>& ops) {
        Op op;
        op.kind = OpKind::Insert;
        random_parent(root, op.path);
        MNode* parent = find(root, op.path);
        MKey k;
        for (int tries = 0; tries < 20; ++tries) {
            k = new_key(op.path.size() + 1);
            if (parent->kids.count(k) == 0) break;
        }
        if (parent->kids.count(k) != 0) return;
        op.path.push_back(k);
        const bool big = k.is_text && k.text.size() == static_cast<size_t>(shape_.max_text);
        // Vertices that stay without data get children later.
        if (!big && op.path.size() < kMaxDepth && rng_.chance(30)) {
            op.value = MValue{};
        } else {
            op.value = new_value(big);
        }
        op.variant = static_cast<int>(rng_.below(2));
        ops.push_back(op);
    }

    // Ascending integer keys under one parent of an integer level.
    void insert_run(MNode& root, std::vector<Op>& ops) {
        Path parent;
        random_parent(root, parent);
        if (text_level(parent.size() + 1)) {
            MNode* n = find(root, parent);
            if (n->kids.empty()) return;
            auto it = std::next(n->kids.begin(), static_cast<long>(rng_.below(static_cast<uint32_t>(n->kids.size()))));
            if (!it->second.kids.empty() || it->second.data.type != TREE_T_NONE || parent.size() + 2 > kMaxDepth) return;
            parent.push_back(it->first);
        }
        MNode* n = find(root, parent);
        const int count = rng_.between(20, 150);
        int32_t key = rng_.between(-40000, 40000);
        for (int i = 0; i < count; ++i, ++key) {
            MKey k;
            k.num = key;
            if (n->kids.count(k) != 0) continue;
            Op op;
            op.kind = OpKind::Insert;
            op.path = parent;
            op.path.push_back(k);
            op.value.type = TREE_T_INT;
            op.value.num = key * 3;
            ops.push_back(op);
        }
    }

    // Consecutive siblings deleted one after the other: whole blocks of a
    // level empty out and leave it.
    void delete_run(MNode& root, std::vector<Op>& ops) {
        Path parent;
        random_parent(root, parent);
        const MNode* n = find(root, parent);
        if (n->kids.size() < 10) return;
        auto it = std::next(n->kids.begin(), static_cast<long>(rng_.below(static_cast<uint32_t>(n->kids.size()))));
        const bool backwards = rng_.chance(30);
        for (int count = rng_.between(10, 150); count > 0; --count) {
            if (!it->second.kids.empty()) break;   // subtrees go one by one elsewhere
            Op op;
            op.kind = OpKind::Delete;
            op.path = parent;
            op.path.push_back(it->first);
            op.variant = static_cast<int>(rng_.below(2));
            ops.push_back(op);
            if (backwards) {
                if (it == n->kids.begin()) break;
                --it;
            } else if (++it == n->kids.end()) {
                break;
            }
        }
    }

    void pick(MNode& root, OpKind kind, std::vector<Op>& ops) {
        Op op;
        op.kind = kind;
        if (!random_vertex(root, op.path)) return;
        const MNode* n = find(root, op.path);
        // Whole subtrees go seldom, or the tree would never grow deep.
        if ((kind == OpKind::Delete || kind == OpKind::Rewrite || kind == OpKind::DeleteData) && n->kids.size() > 3 &&
            !rng_.chance(15)) {
            kind = OpKind::Read;
            op.kind = kind;
        }
        if (kind == OpKind::Rewrite || kind == OpKind::WriteExisting) op.value = new_value(false);
        if (kind == OpKind::DeleteData && n->kids.empty() && n->data.type == TREE_T_NONE) op.kind = OpKind::Read;
        op.variant = static_cast<int>(rng_.below(3));
        ops.push_back(op);
    }

    void miss(MNode& root, std::vector<Op>& ops) {
        Op op;
        op.kind = OpKind::Miss;
        random_parent(root, op.path);
        const MNode* parent = find(root, op.path);
        const MKey k = new_key(op.path.size() + 1);
        if (parent->kids.count(k) != 0) return;
        op.path.push_back(k);
        ops.push_back(op);
    }

    Rng rng_;
    Shape shape_;
    int64_t size_ = -1;
};

}  // namespace tree_model
