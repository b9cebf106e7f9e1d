// Directories of vertex offsets for the runs of cached blocks (run_index.h).
//
// Up to kSlotsPerBuffer runs are kept per cache buffer, each with the
// buffer's generation at the time it was built. The generation moves
// whenever the block access fills, updates or frees the buffer, and every
// change of a tree block takes the block for update first; no directory is
// used or built while an op that may change blocks runs, since such an op
// goes on changing bytes after taking the block for update. So a directory
// is only ever used on the bytes it was built from, and one of a block that
// no op changed stays good across changes of other blocks.
#include "run_index.h"

#include <algorithm>
#include <initializer_list>
#include <cstdlib>
#include <vector>

#include "block_cache.h"
#include "trace_sink.h"

namespace zepa {
namespace {

constexpr int kSlotsPerBuffer = 4;
// The most vertices a run of one block can hold (two bytes each at least).
constexpr size_t kMaxVertices = DA_MAX_BLOCK / 2 + 1;

struct Slot {
    uint32_t generation = 0;
    int start = -1;
    RunIndex index;
};

std::vector<Slot> g_slots;            // kSlotsPerBuffer per cache buffer
std::vector<uint8_t> g_next_victim;   // per buffer: the slot to reuse next
int g_changes_running = 0;

// The run from `start` to its end marker, or false for a damaged one.
bool build(const TreeBlock& b, int start, std::vector<uint16_t>& out) {
    out.clear();
    for (int p = start;;) {
        Vtx v;
        if (vtx_decode(b, p, v) < 0 || out.size() >= kMaxVertices) return false;
        out.push_back(static_cast<uint16_t>(p));
        if (v.is_end()) return true;
        p += v.size;
    }
}

#ifndef NDEBUG
// Debug builds compare every directory they use with a walk of the bytes.
void check_against_walk(const TreeBlock& b, const Slot& s) {
    std::vector<uint16_t> fresh;
    if (!build(b, s.start, fresh) || fresh != s.index.offsets) {
        trc_print("DEBUG", "run index of a changed block used: start %d\n", s.start);
        std::abort();
    }
}
#endif

}  // namespace

void run_index_changes_begin() { ++g_changes_running; }

void run_index_changes_end() {
    if (g_changes_running > 0) --g_changes_running;
}

const RunIndex* run_index(const TreeBlock& b, int start, bool build_new) {
    if (g_changes_running > 0 || start < 0) return nullptr;
    int32_t buffer = 0;
    uint32_t generation = 0;
    if (!dio_buffer_of(b.user, &buffer, &generation)) return nullptr;
    const size_t need = static_cast<size_t>(dio_cache_buffer_count()) * kSlotsPerBuffer;
    if (g_slots.size() < need) {
        g_slots.resize(need);
        g_next_victim.resize(need / kSlotsPerBuffer);
    }
    Slot* slots = &g_slots[static_cast<size_t>(buffer) * kSlotsPerBuffer];
    for (int i = 0; i < kSlotsPerBuffer; ++i) {
        Slot& s = slots[i];
        if (s.start == start && s.generation == generation) {
#ifndef NDEBUG
            check_against_walk(b, s);
#endif
            return &s.index;
        }
    }
    if (!build_new) return nullptr;
    uint8_t& victim = g_next_victim[static_cast<size_t>(buffer)];
    Slot& s = slots[victim];
    victim = static_cast<uint8_t>((victim + 1) % kSlotsPerBuffer);
    s.start = -1;
    if (!build(b, start, s.index.offsets)) return nullptr;
    s.start = start;
    s.generation = generation;
    return &s.index;
}

int run_index_find(const RunIndex& r, int off) {
    const auto& o = r.offsets;
    if (off < 0 || o.empty()) return -1;
    // A walk asks for the position beside the last one: looked at first.
    for (const size_t at : {r.last, r.last - 1, r.last + 1}) {
        if (at < o.size() && o[at] == off) return static_cast<int>(r.last = at);
    }
    const auto it = std::lower_bound(o.begin(), o.end(), static_cast<uint16_t>(off));
    if (it == o.end() || *it != off) return -1;
    r.last = static_cast<size_t>(it - o.begin());
    return static_cast<int>(r.last);
}

}  // namespace zepa
