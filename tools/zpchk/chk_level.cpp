/*
 * Tracks, for each level of the walk, at which depth of reference hops its vertices lie, and
 * reports when that depth changes in a way not allowed. LEVEL_ENTER and LEVEL_FOLLOW push a node;
 * LEVEL_LEAVE and LEVEL_RETURN must pop them in reverse order. LEVEL_VERTEX tests the top node,
 * and LEVEL_RETURN merges what a run found into the node below.
 */
#include "chk_level.h"

namespace zepa::chk {

namespace {
// Flags of a level node.
constexpr uint8_t SEEN = 0x01;      // a vertex of the level was met (last holds its depth)
constexpr uint8_t MARKED = 0x02;    // a vertex was met since the last hop
constexpr uint8_t DEEPER = 0x04;    // the level went one hop deeper
constexpr uint8_t PENDING = 0x08;   // a hop ended below a level that went deeper
}  // namespace

bool LevelStack::apply(LevelOp op) {
    bool ok = true;
    switch (op) {
    case LEVEL_START:
        nodes_.assign(1, Node{});
        break;
    case LEVEL_END:
        nodes_.clear();
        break;
    case LEVEL_ENTER:
        nodes_.push_back(Node{});
        break;
    case LEVEL_LEAVE:
        if (nodes_.size() > 1) nodes_.pop_back();
        break;
    // The run inherits SEEN and last, so its vertices are compared with those met before the hop.
    // MARKED and DEEPER start clear to record this run alone.
    case LEVEL_FOLLOW: {
        if (nodes_.empty()) nodes_.push_back(Node{});
        Node& top = nodes_.back();
        Node copy = top;
        copy.ref_depth = static_cast<uint16_t>(top.ref_depth + 1);
        copy.flags = static_cast<uint8_t>(top.flags & ~(MARKED | DEEPER | PENDING));
        if (top.flags & PENDING) {
            ok = false;
            top.flags = static_cast<uint8_t>(top.flags & ~PENDING);
        }
        nodes_.push_back(copy);
        break;
    }
    case LEVEL_RETURN: {
        if (nodes_.size() < 2) break;
        const Node p = nodes_.back();
        nodes_.pop_back();
        Node& t = nodes_.back();
        uint8_t f = p.flags;
        // Only a node that met something since its own hop has a depth to compare; otherwise the
        // run's result is simply taken over.
        if (t.flags & MARKED) {
            bool skip = false;
            if (p.last != t.last) {
                if (p.last - t.last != 1) {
                    ok = false;
                    skip = true;
                } else {
                    f |= DEEPER;
                }
            }
            if (!skip && (f & DEEPER)) {
                if (t.flags & DEEPER) {
                    ok = false;
                } else if (t.ref_depth != 0) {
                    const bool below_seen = nodes_.size() >= 2 && (nodes_[nodes_.size() - 2].flags & SEEN);
                    if (t.ref_depth > 1 || below_seen) ok = false;
                    else if (nodes_.size() >= 2) nodes_[nodes_.size() - 2].flags |= PENDING;
                }
            }
        }
        t.last = p.last;
        t.saved = p.saved;
        t.flags = static_cast<uint8_t>((t.flags & PENDING) | (f & DEEPER) | SEEN | MARKED);
        break;
    }
    case LEVEL_VERTEX: {
        if (nodes_.empty()) nodes_.push_back(Node{});
        Node& t = nodes_.back();
        const int32_t r = t.ref_depth;
        if (!(t.flags & SEEN)) {
            t.flags |= SEEN;
            t.last = r;
        } else if (t.last != r) {
            // One step deeper is allowed once. After a vertex at depth 0, one at depth 1 passes
            // and sets DEEPER; another at depth 0 then gives 0 - 1 = -1 and fails.
            if (r - t.last != 1 || (t.flags & DEEPER)) ok = false;
            t.last = r;
            t.flags |= DEEPER;
        }
        t.flags |= MARKED;
        break;
    }
    }
    return ok;
}

}  // namespace zepa::chk
