// Server processes and the stack corrections of CStk (srv_process.h).
#include "srv_process.h"

#include <cstring>
#include <new>

#include "byte_io.h"
#include "srv_clients.h"
#include "srv_dafile.h"
#include "srv_log.h"
#include "srv_screen.h"

namespace zepa::srv {

namespace {

// Keeps the cursor stacks of client processes on DA files and corrects them when another client
// reports a change. An open takes the first free record of g_procs and returns a handle made from
// its index and generation; later calls turn the handle back into an index and fail once the
// record is closed. A CStk record names a file through one of the caller's own handles, and its
// correction runs over the stacks that other clients hold on that file. srv_proc_init must run
// first, since an empty table has no record to give out.
constexpr int kProcsPerClient = 20;

struct SRV_PROCESS {
    bool live = false;
    // Outlives the process: close_index resets the other fields but moves this one on, so a handle
    // from before the close no longer matches.
    uint16_t generation = 0;
    int32_t tree_id = 0;
    int owner = -1;
    int file = -1;
    std::vector<StackNode> stack;  // index 0 is the top
    std::vector<StackNode> saved;
};

std::vector<SRV_PROCESS> g_procs;
int g_used = 0;

// The first record in its first generation gives 0x00010001. Generations stay within 1 to 0x7FFF,
// so the sign bit stays clear and a handle is a positive number.
int32_t handle_of(int i) { return static_cast<int32_t>((static_cast<uint32_t>(g_procs[static_cast<size_t>(i)].generation) << 16) | static_cast<uint32_t>(i + 1)); }

// The index of a live process of the current client, or -1.
int own_process(int32_t handle) {
    const uint32_t u = static_cast<uint32_t>(handle);
    const int i = static_cast<int>(u & 0xFFFF) - 1;
    if (i < 0 || i >= static_cast<int>(g_procs.size())) return -1;
    const SRV_PROCESS& p = g_procs[static_cast<size_t>(i)];
    if (!p.live || p.generation != (u >> 16) || p.owner != srv_current_slot()) return -1;
    if (srv_da_entry(p.file) == nullptr) return -1;
    return i;
}

void close_index(int i) {
    SRV_PROCESS& p = g_procs[static_cast<size_t>(i)];
    const uint16_t gen = p.generation;
    p = SRV_PROCESS{};
    p.generation = static_cast<uint16_t>(gen == 0x7FFF ? 1 : gen + 1);
    --g_used;
    srv_hdr_processes();
}

StackNode wire_node(ByteReader& r, size_t at) {
    StackNode n;
    n.level = r.u16(at);
    n.kind = r.u8(at + 2);
    n.state = r.u8(at + 3);
    n.block = r.i32(at + 4);
    n.offset = r.i16(at + 8);
    return n;
}

// Nodes of block b between lo1 and hi1 move to b2 and shift by d1; those between lo2 and hi2 stay
// in b and shift back by d2. With b 5, b2 9, lo1 10, hi1 20 and d1 -10, a node at offset 12 of
// block 5 becomes offset 2 of block 9.
void split(std::vector<StackNode>& s, ByteReader& r) {
    const int32_t b = r.i32(0), b2 = r.i32(4);
    const int lo1 = r.i16(8), hi1 = r.i16(10), lo2 = r.i16(12), hi2 = r.i16(14), d1 = r.i16(16), d2 = r.i16(18);
    for (StackNode& n : s) {
        if (n.block != b) continue;
        if (n.offset >= lo1 && n.offset <= hi1) {
            if (n.state == 1 && n.offset == lo1) continue;
            n.block = b2;
            n.offset += d1;
        } else if (n.offset >= lo2 && n.offset <= hi2) {
            n.offset -= d2;
        }
    }
}

// Puts a reference hop to b2 after each run of neighbouring nodes in block b, which means deeper
// in the stack, as index 0 is the top. A hop already standing there is redirected instead of
// getting a second one beside it.
void continued(std::vector<StackNode>& s, ByteReader& r) {
    const int32_t b = r.i32(0), b2 = r.i32(4);
    const int off2 = r.i16(8);
    size_t i = 0;
    while (i < s.size()) {
        if (s[i].block != b) {
            ++i;
            continue;
        }
        while (i < s.size() && s[i].block == b) ++i;
        if (i < s.size() && s[i].kind == 2) {
            s[i].block = b2;
            s[i].offset = off2;
        } else {
            StackNode hop;
            hop.level = i > 0 ? s[i - 1].level : 0;
            hop.kind = 2;
            hop.block = b2;
            hop.offset = off2;
            s.insert(s.begin() + static_cast<long>(i), hop);
        }
        // Stopping on the hop would be endless for b2 equal to b: the hop would count as a new run
        // and get a hop of its own, again and again.
        ++i;  // the search goes on below the hop, even when b2 equals b
    }
}

// Shifts the nodes from o to hi by d. With o 10 and d 6, a node at 10 moves to 16, but one in
// state 1 at 10 stays put when flag is 0 and otherwise goes to 15 in state 4.
void inserted(std::vector<StackNode>& s, ByteReader& r) {
    const int32_t b = r.i32(0);
    const int o = r.i16(4), hi = r.i16(6), flag = r.i16(8), d = r.i16(10);
    for (StackNode& n : s) {
        if (n.block != b) continue;
        if (n.offset == o && n.state == 1) {
            if (flag != 0) {
                n.state = 4;
                n.offset = o + d - 1;
            }
        } else if (n.offset >= o && n.offset <= hi) {
            n.offset += d;
        }
    }
}

// Nodes outside lo to hi keep their place. Inside, those past x close up by e, one at m survives,
// and the others become invalid. With lo 10, x 15, hi 40, e 6, m 10 and f 0, a node at 20 moves to
// 14, one at 10 in state 0 gets state 2, and one at 12 gets state 6.
void deleted(std::vector<StackNode>& s, ByteReader& r) {
    const int32_t b = r.i32(0);
    const int lo = r.i16(4), x = r.i16(6), hi = r.i16(10), f = r.i16(12), e = r.i16(14), m = r.i16(16);
    for (StackNode& n : s) {
        if (n.block != b || n.offset < lo || n.offset > hi) continue;
        if (n.offset > x) {
            n.offset -= e;
        } else if (n.offset == m) {
            if (f != 0) {
                n.state = 1;
                n.offset -= f;
            } else if (n.state == 0) {
                n.state = 2;
            }
        } else {
            n.state = 6;
        }
    }
}

void freed(std::vector<StackNode>& s, ByteReader& r) {
    const int32_t b = r.i32(0);
    for (StackNode& n : s) if (n.block == b) n.state = 6;
}

bool same(const StackNode& a, const StackNode& b) {
    return a.block == b.block && a.offset == b.offset && a.kind == b.kind;
}

// Replaces each occurrence of match by repl. The nodes above it, back to the nearest node with
// block 0 or to the previous replacement, become invalid: with match M1 M2 and repl R, the stack A
// B M1 M2 C ends as A B R C with A and B in state 6.
void rewrite(std::vector<StackNode>& s, const std::vector<StackNode>& match, const std::vector<StackNode>& repl) {
    // An empty match would hit at every position and the loop would not end.
    if (match.empty()) return;
    size_t stretch = 0, i = 0;
    while (i + match.size() <= s.size()) {
        bool hit = true;
        for (size_t k = 0; k < match.size() && hit; ++k) hit = same(s[i + k], match[k]);
        if (!hit) {
            if (s[i].block == 0) stretch = i + 1;
            ++i;
            continue;
        }
        for (size_t k = stretch; k < i; ++k) s[k].state = 6;
        s.erase(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(i + match.size()));
        s.insert(s.begin() + static_cast<long>(i), repl.begin(), repl.end());
        i += repl.size();
        stretch = i;
    }
}

}  // namespace

int srv_proc_init(int max_clients) {
    const int clients = max_clients < 1 ? 1 : max_clients > kMaxSlots ? kMaxSlots : max_clients;
    g_used = 0;
    try {
        g_procs.assign(static_cast<size_t>(clients * kProcsPerClient), SRV_PROCESS{});
    } catch (const std::bad_alloc&) {
        g_procs.clear();
        srv_log_write('e', "Not enough memory for process tables");
        return -1;
    }
    for (auto& p : g_procs) p.generation = 1;
    return 0;
}

void srv_proc_free() {
    g_procs.clear();
    g_used = 0;
}

int srv_proc_used() { return g_used; }
int srv_proc_slots() { return static_cast<int>(g_procs.size()); }

int srv_proc_open(int32_t tree_id, int32_t* handle, int da_index, int mode) {
    // Saved first, because *handle is cleared before the checks and mode 1 needs the handle that
    // came in.
    const int32_t from = *handle;
    *handle = 0;
    if (!srv_da_held(da_index)) return -180;
    int source = -1;
    if (mode == 1) {
        source = own_process(from);
        if (source < 0 || g_procs[static_cast<size_t>(source)].file != da_index) return -119;
    }
    int i = 0;
    while (i < static_cast<int>(g_procs.size()) && g_procs[static_cast<size_t>(i)].live) ++i;
    if (i == static_cast<int>(g_procs.size())) return -181;
    SRV_PROCESS& p = g_procs[static_cast<size_t>(i)];
    p.live = true;
    p.tree_id = tree_id;
    p.owner = srv_current_slot();
    p.file = da_index;
    if (source >= 0) {
        p.stack = g_procs[static_cast<size_t>(source)].stack;
    } else {
        StackNode base;
        base.kind = 3;
        base.block = 1;
        p.stack.assign(1, base);
    }
    ++g_used;
    srv_hdr_processes();
    *handle = handle_of(i);
    return 0;
}

int srv_proc_close(int32_t handle) {
    const int i = own_process(handle);
    if (i < 0) return -119;
    close_index(i);
    return 0;
}

const std::vector<StackNode>* srv_proc_stack(int32_t handle) {
    const int i = own_process(handle);
    return i < 0 ? nullptr : &g_procs[static_cast<size_t>(i)].stack;
}

// Each record is a type byte, a four-byte handle and a payload whose size depends on the type. A
// failure stops the batch at that record, and the corrections of the records before it stay in
// force.
int srv_proc_stacks_adjust(const uint8_t* records, size_t length) {
    static const size_t kPayload[7] = {0, 20, 10, 12, 18, 4, 0};
    size_t at = 0;
    while (at < length) {
        if (at + 5 > length) return -183;
        const int type = records[at];
        if (type < 1 || type > 6) return -183;
        ByteReader head(records + at, length - at);
        const int i = own_process(head.i32(1));
        if (i < 0) return -119;
        size_t payload = kPayload[type];
        std::vector<StackNode> match, repl;
        if (type == 6) {
            if (at + 9 > length) return -183;
            const int a = head.i16(5), b = head.i16(7);
            if (a < 0 || b < 0) return -183;
            // Two counts and then 10 bytes a node: with a 2 and b 1 the payload is 34 bytes and
            // the whole record 39.
            payload = 4 + 10 * static_cast<size_t>(a + b);
        }
        if (at + 5 + payload > length) return -183;
        ByteReader r(records + at + 5, payload);
        if (type == 6) {
            const int a = r.i16(0), b = r.i16(2);
            for (int k = 0; k < a; ++k) match.push_back(wire_node(r, 4 + 10 * static_cast<size_t>(k)));
            for (int k = 0; k < b; ++k) repl.push_back(wire_node(r, 4 + 10 * static_cast<size_t>(a + k)));
        }
        const int file = g_procs[static_cast<size_t>(i)].file;
        const int me = srv_current_slot();
        for (SRV_PROCESS& p : g_procs) {
            // All processes of the sender are passed over, not just the one its handle names.
            if (!p.live || p.file != file || p.owner == me) continue;
            ByteReader pr(records + at + 5, payload);
            switch (type) {
                case 1: split(p.stack, pr); break;
                case 2: continued(p.stack, pr); break;
                case 3: inserted(p.stack, pr); break;
                case 4: deleted(p.stack, pr); break;
                case 5: freed(p.stack, pr); break;
                default: rewrite(p.stack, match, repl); break;
            }
        }
        at += 5 + payload;
    }
    return 0;
}

int srv_proc_close_file(int da_index) {
    int n = 0;
    for (size_t i = 0; i < g_procs.size(); ++i) {
        if (g_procs[i].live && g_procs[i].file == da_index) {
            close_index(static_cast<int>(i));
            ++n;
        }
    }
    return n;
}

int srv_proc_close_client(int slot) {
    int n = 0;
    for (size_t i = 0; i < g_procs.size(); ++i) {
        if (g_procs[i].live && g_procs[i].owner == slot) {
            close_index(static_cast<int>(i));
            ++n;
        }
    }
    return n;
}

}  // namespace zepa::srv

namespace zepa::srv {

namespace {

// The index of a live process of `slot` (any slot when -1), or -1.
int process_of(int32_t handle, int slot) {
    const uint32_t u = static_cast<uint32_t>(handle);
    const int i = static_cast<int>(u & 0xFFFF) - 1;
    if (i < 0 || i >= static_cast<int>(g_procs.size())) return -1;
    const SRV_PROCESS& p = g_procs[static_cast<size_t>(i)];
    // Passing -1 as slot drops the owner test, which lets srv_proc_tree, srv_proc_stack_of and the
    // save functions reach a process of another client.
    if (!p.live || p.generation != (u >> 16) || (slot >= 0 && p.owner != slot)) return -1;
    if (srv_da_entry(p.file) == nullptr) return -1;
    return i;
}

}  // namespace

bool srv_proc_live(int slot, int32_t handle) { return process_of(handle, slot) >= 0; }

int32_t srv_proc_tree(int32_t handle) {
    const int i = process_of(handle, -1);
    return i < 0 ? 0 : g_procs[static_cast<size_t>(i)].tree_id;
}

std::vector<StackNode>* srv_proc_stack_of(int32_t handle) {
    const int i = process_of(handle, -1);
    return i < 0 ? nullptr : &g_procs[static_cast<size_t>(i)].stack;
}

void srv_proc_save(int32_t handle) {
    const int i = process_of(handle, -1);
    if (i >= 0) g_procs[static_cast<size_t>(i)].saved = g_procs[static_cast<size_t>(i)].stack;
}

void srv_proc_drop_saved(int32_t handle) {
    const int i = process_of(handle, -1);
    if (i >= 0) g_procs[static_cast<size_t>(i)].saved.clear();
}

void srv_proc_restore_saved(int32_t handle) {
    const int i = process_of(handle, -1);
    if (i < 0) return;
    SRV_PROCESS& p = g_procs[static_cast<size_t>(i)];
    // An empty copy means nothing was saved, and the stack is kept. After a swap, saved holds the
    // discarded stack, so the clear below both drops it and makes one save good for one restore.
    if (!p.saved.empty()) p.stack.swap(p.saved);
    p.saved.clear();
}

}  // namespace zepa::srv
