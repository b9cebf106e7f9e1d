// Server transactions (see srv_trans.h).
#include "srv_trans.h"

#include <algorithm>
#include <cstring>

#include "byte_io.h"

namespace zepa::srv {

namespace {

// Runs the server side of client transactions: requests wait in a queue, a pass over that queue
// grants or refuses one of them, and a commit or break later gives the locks back. `enqueue` only
// stores a pointer to the request; `schedule` parses it again on each pass, tests its files
// against a snapshot of the locks, and lets `grant` build the reply over the request in the same
// buffer. `commit` and `abort` end what `grant` began, using the file, process and block lists
// kept per client. `dirty_` links the steps: it is set when a waiting client may have become
// answerable, and a pass clears it first.
constexpr char kFreeMark = 'F';      // snapshot: a free entry of the table
constexpr char kReservedMark = 'X';  // snapshot: kept for an earlier waiting client
// Each size is the last field's offset plus its width: a header record ends with an i32 at 33,
// giving 37, a block record with an i32 at 7, giving 11, and a stack head with an i16 at 9, giving
// 11.
constexpr size_t kHeaderRecord = 37, kBlockRecord = 11, kStackHead = 11, kNodeSize = 10;

// File indexes arrive in client requests as signed 16-bit values, so they need this test before
// they subscript `locks_` or a snapshot.
bool valid_index(int index) { return index >= 0 && index < kTransDaEntries; }

}  // namespace

// Converts seconds to clock ticks at 18.2 per second in integer arithmetic, the added 2 rounding
// to the nearest tick: 10 seconds give (910 + 2) / 5 = 182, and 1 second gives 93 / 5 = 18. The
// largest i16 times 91 stays far below the 32-bit limit.
int32_t srv_trans_wait_limit(int16_t seconds, int default_ticks) {
    if (seconds == 0) return default_ticks;
    // -1 asks for the longest wait; other negative values mean the same.
    if (seconds < 0) return 32767;
    return static_cast<int32_t>((static_cast<uint32_t>(seconds) * 91u + 2u) / 5u);
}

// `files` is kept by reference and not owned, so it must outlive this object. `ticks` must count
// in the unit that `srv_trans_wait_limit` returns.
SrvTrans::SrvTrans(SrvTransFiles& files, std::function<uint64_t()> ticks, int default_wait_ticks)
    : files_(files), ticks_(std::move(ticks)), default_wait_(default_wait_ticks) {}

int SrvTrans::enqueue(int slot, uint8_t* buffer, size_t size, size_t received) {
    // A slot is either queued or in a transaction, not both, so its single `Client` record can
    // serve both phases.
    if (slot < 0 || slot >= kTransSlots || queued(slot) || clients_[slot].held) return -183;
    if (queue_.size() >= static_cast<size_t>(kTransMaxQueue)) return -183;
    Client& c = clients_[slot];
    // The request is not copied. The buffer must stay valid and unchanged until the slot is
    // answered or dequeued, and the reply is written into it too.
    c.buffer = buffer;
    c.size = size;
    // Parsing is bounded by `received` and the reply by `size`, so the first must not exceed the
    // second.
    c.received = std::min(received, size);
    c.queued_tick = ticks_();
    ByteReader r(buffer, c.received);
    c.wait_limit = srv_trans_wait_limit(r.i16(11), default_wait_);
    queue_.push_back(slot);
    dirty_ = true;
    return 0;
}

void SrvTrans::dequeue(int slot) {
    const auto it = std::find(queue_.begin(), queue_.end(), slot);
    if (it == queue_.end()) return;
    queue_.erase(it);
    clients_[slot].buffer = nullptr;
    // The slot that left may have been reserving files ahead of later clients, so those get a new
    // pass.
    if (!queue_.empty()) dirty_ = true;
}

bool SrvTrans::queued(int slot) const { return std::find(queue_.begin(), queue_.end(), slot) != queue_.end(); }

// Turns the request into local lists and changes no state, which is why a waiting request can be
// parsed on every pass. The first bad item ends the parse with `error` set, and the lists are then
// incomplete and must not be used.
SrvTrans::Begin SrvTrans::parse_begin(const Client& c) const {
    Begin b;
    ByteReader r(c.buffer, c.received);
    b.file_count = r.i16(6);
    b.tree_count = r.i16(8);
    b.mode = static_cast<char>(r.u8(10));
    size_t at = kTransItemsAt;
    for (;;) {
        if (at >= c.received) {
            b.error = -183;  // the list has no end item
            return b;
        }
        const uint8_t type = r.u8(at);
        if (type == 17) break;
        // Type 1 is 7 bytes long and takes the access letter of the whole transaction; type 7 has
        // one more byte with a letter of its own.
        if (type == 1 || type == 7) {
            SrvTransFile f;
            f.id = r.i32(at + 1);
            f.index = r.i16(at + 5);
            f.access = type == 7 ? static_cast<char>(r.u8(at + 7)) : b.mode;
            at += type == 7 ? 8 : 7;
            // A file may be named once only. The snapshot in `schedule` does not change between
            // the items of one request, so a read and a write of the same free file would both
            // look available.
            const bool twice = std::any_of(b.files.begin(), b.files.end(),
                                           [&](const SrvTransFile& o) { return o.index == f.index; });
            if (twice || b.files.size() >= static_cast<size_t>(kTransMaxFiles)) {
                b.error = -183;
                return b;
            }
            b.files.push_back(f);
        } else if (type == 2) {
            // A type 2 item is a zero-terminated string that is skipped and only counted. The
            // search stops at the received bytes, so a string without its zero is refused and not
            // followed into old buffer contents.
            const void* end = std::memchr(c.buffer + at + 1, 0, c.received - at - 1);
            if (end == nullptr) {
                b.error = -183;
                return b;
            }
            at = static_cast<size_t>(static_cast<const uint8_t*>(end) - c.buffer) + 1;
            ++b.local_count;
        } else if (type == 3) {
            if (b.trees.size() >= static_cast<size_t>(kTransMaxProcs)) {
                b.error = -183;
                return b;
            }
            b.trees.emplace_back(r.i32(at + 1), r.i32(at + 5));
            at += 9;
        } else {
            b.error = -183;
            return b;
        }
        if (!r.ok()) {
            b.error = -183;  // an item cut by the end of the request
            return b;
        }
    }
    // The letters are tested after the loop so that one test covers both those taken from `mode`
    // and those carried by type 7 items.
    for (const SrvTransFile& f : b.files)
        if (f.access != 'r' && f.access != 'w') b.error = -183;
    return b;
}

// The caller must have found the lock compatible: this takes it without a test. For an 'r' lock
// the count is the number of transactions reading the file.
void SrvTrans::take_lock(int index, char access) {
    Lock& l = locks_[index];
    if (l.letter == 0) {
        l.letter = access;
        l.count = 1;
    } else {
        ++l.count;  // necessarily a read lock
    }
}

void SrvTrans::release_lock(int index) {
    Lock& l = locks_[index];
    // While other readers remain, only the count drops: with three readers the first two releases
    // leave 'r' with 2 and then 1, and the third frees the file. A write lock is freed at once.
    if (l.letter == 'r' && l.count > 1) {
        --l.count;
        return;
    }
    l.letter = 0;
    l.count = 0;
}

// Builds the grant reply and takes the locks in two phases: all that can fail comes first, then
// the state changes. It relies on `schedule` having checked that each file index is valid, open
// and available. On success `*length` is the reply size including the head and the end item; with
// one file, no changed blocks and no process it is 13 + 37 + 1 = 51.
int SrvTrans::grant(int slot, const Begin& b, size_t* length) {
    Client& c = clients_[slot];
    // `file_count` includes the type 2 items, which need no lock here: a count of 3 with one such
    // item requires exactly two parsed files.
    if (static_cast<int>(b.files.size()) != b.file_count - b.local_count ||
        static_cast<int>(b.trees.size()) != b.tree_count)
        return -183;
    std::vector<int32_t> procs;
    for (const auto& [tree, handle] : b.trees) {
        // A zero handle counts as a tree but has no process, so it gets no stack record. A handle
        // given twice is refused, which keeps each stack to one saved copy per grant.
        if (handle == 0) continue;
        if (!files_.process_live(slot, handle) ||
            std::find(procs.begin(), procs.end(), handle) != procs.end())
            return -183;
        procs.push_back(handle);
    }
    // Every record has to fit the buffer behind the 13-byte head, and the
    // stack nodes also the budget of the reply.
    const size_t limit = std::min(c.size, kTransItemsAt + kTransBudget);
    ByteWriter w(c.buffer, limit);
    size_t at = kTransItemsAt;
    // The extra byte keeps room for the end item 17, which is written at the end without a test of
    // its own.
    const auto fits = [&](size_t n) { return at + n + 1 <= limit; };
    std::vector<int32_t> saved;
    const auto fail = [&](int rc) {
        // Stacks saved so far are put back on failure; locks and client lists need no undoing
        // because they have not been touched yet.
        for (int32_t h : saved) files_.stack_restore_saved(h);
        return rc;
    };

    for (const SrvTransFile& f : b.files) {
        if (!fits(kHeaderRecord)) return fail(-177);
        const SrvTransHeader h = files_.header(f.index);
        w.zero(at, kHeaderRecord);
        w.u8(at, 4);
        w.i32(at + 3, f.id);
        w.bytes(at + 7, h.cordt, sizeof h.cordt);
        w.i32(at + 19, h.fcounter);
        w.u16(at + 23, static_cast<uint16_t>(h.flags | kTransRemote));
        w.i32(at + 25, h.freelist);
        w.i32(at + 29, h.notused);
        w.i32(at + 33, h.space);
        at += kHeaderRecord;
    }
    const auto in_trans = [&](int index) {
        return std::any_of(b.files.begin(), b.files.end(), [&](const SrvTransFile& f) { return f.index == index; });
    };
    std::vector<SrvBlockEntry> kept;
    std::vector<SrvBlockEntry> dropped;
    for (const SrvBlockEntry& e : c.blocks) {
        // A changed block is reported and leaves the client's list. An unchanged one stays only if
        // its file is outside this transaction; for files inside it, the block records sent with
        // the end of the transaction build the list anew.
        if (e.changed) {
            if (!fits(kBlockRecord)) return fail(-177);
            w.zero(at, kBlockRecord);
            w.u8(at, 5);
            w.i32(at + 1, e.file_id);
            w.i32(at + 7, e.block);
            at += kBlockRecord;
        } else if (!in_trans(e.index)) {
            kept.push_back(e);
        }
    }
    for (int32_t h : procs) {
        std::vector<SrvTransNode> nodes;
        if (files_.stack_save(h, &nodes) != 0) return fail(-182);
        // Recorded right after the save and before the next test, so that a full buffer also
        // restores this stack.
        saved.push_back(h);
        if (!fits(kStackHead)) return fail(-177);
        w.zero(at, kStackHead);
        w.u8(at, 6);
        w.i32(at + 1, files_.process_tree(h));
        w.i16(at + 9, static_cast<int16_t>(nodes.size()));
        at += kStackHead;
        for (const SrvTransNode& n : nodes) {
            // A node takes 10 bytes but 20 must be free, so at least 10 are left after the last
            // one, enough for the end item.
            if (limit - at < 20) return fail(-177);
            wire::encode_cursor_node(c.buffer, limit, at, n);
            at += kNodeSize;
        }
    }
    w.u8(at++, 17);
    // Nothing can fail any more: take the locks and the lists.
    for (const SrvTransFile& f : b.files) take_lock(f.index, f.access);
    c.blocks = std::move(kept);
    c.files = b.files;
    c.procs = procs;
    c.held = true;
    *length = at;
    return 0;
}

// Writes the reply head, takes the client out of the queue and returns what the caller needs to
// send it. `position` is stale afterwards because the queue has shifted, so `schedule` returns at
// once after calling this.
SrvTransAnswer SrvTrans::answer(size_t position, int result, size_t length, char mode) {
    const int slot = queue_[position];
    Client& c = clients_[slot];
    // Refusals pass 0 and still get the full 13-byte head.
    if (length < kTransItemsAt) length = kTransItemsAt;
    ByteWriter w(c.buffer, c.size);
    w.u8(1, 0x42);
    w.i16(2, static_cast<int16_t>(length));
    w.i16(4, static_cast<int16_t>(result));
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(position));
    c.buffer = nullptr;
    // A pass answers one client only, so those left in the queue need another.
    if (!queue_.empty()) dirty_ = true;
    SrvTransAnswer a;
    a.slot = slot;
    a.result = result;
    a.length = length;
    a.mode = result == 0 ? mode : 0;
    return a;
}

SrvTransAnswer SrvTrans::schedule() {
    // Cleared before the work because `answer` may set it again for the clients still waiting.
    dirty_ = false;
    char snap[kTransDaEntries];
    // In the snapshot 0 means open and unlocked, 'r' and 'w' are current locks, and the two marks
    // stand for closed and reserved. Reservations go only into this copy, so they vanish with the
    // pass.
    for (int i = 0; i < kTransDaEntries; ++i) snap[i] = files_.is_open(i) ? locks_[i].letter : kFreeMark;
    const uint64_t now = ticks_();
    for (size_t p = 0; p < queue_.size(); ++p) {
        const int slot = queue_[p];
        const Client& c = clients_[slot];
        const Begin b = parse_begin(c);
        // A malformed request is answered when the pass reaches it, even if earlier clients are
        // still waiting.
        if (b.error != 0) return answer(p, b.error, 0, 0);
        bool available = true;
        for (const SrvTransFile& f : b.files) {
            if (!valid_index(f.index) || snap[f.index] == kFreeMark) return answer(p, -180, 0, 0);
            const char l = snap[f.index];
            // A writer needs an unlocked file; a reader also accepts one that is read-locked. The
            // reserved mark stops both.
            if (f.access == 'w' ? l != 0 : (l != 0 && l != 'r')) available = false;
        }
        if (available) {
            size_t length = 0;
            const int rc = grant(slot, b, &length);
            return answer(p, rc, rc == 0 ? length : 0, b.mode);
        }
        // Tested only after the files proved unavailable, so a client whose files are free is
        // granted even past its limit. With a limit of 182 it still waits at 182 ticks and is
        // refused from 183 on. The unsigned 32-bit difference stays right when the low half of the
        // counter wraps. Expiry is noticed only when a pass runs.
        if (static_cast<uint32_t>(now - c.queued_tick) > static_cast<uint32_t>(c.wait_limit))
            return answer(p, -142, 0, 0);
        // Files free now are kept for this client in this pass; a read-locked
        // one is not, so a later reader may pass an earlier writer on it.
        for (const SrvTransFile& f : b.files)
            if (snap[f.index] == 0) snap[f.index] = kReservedMark;
    }
    return {};
}

namespace {

// Holds the parsed records until the whole list has proved good, so that a bad record near the end
// leaves nothing half applied.
struct CommitRecords {
    std::vector<SrvBlockEntry> blocks;
    std::vector<std::pair<int32_t, std::vector<SrvTransNode>>> stacks;
    std::vector<std::pair<int, SrvTransHeader>> headers;  // index, the fields of record 3
};

}  // namespace

// Reads the records of a tEnd up to the end item, every one checked before
// any is applied: 0, -183 or -119.
static int parse_end_records(SrvTransFiles& files, int slot, const std::vector<SrvTransFile>& own,
                             const std::vector<SrvBlockEntry>& old, const uint8_t* records, size_t n,
                             bool blocks_only, CommitRecords* out) {
    // The end item must lie within this budget; a longer list without one there is refused.
    n = std::min(n, kTransBudget);
    ByteReader r(records, n);
    size_t at = 0;
    for (;;) {
        if (at >= n) return -183;
        const uint8_t type = r.u8(at);
        if (type == 17) return 0;
        if (type == 1) {
            SrvBlockEntry e;
            e.file_id = r.i32(at + 1);
            e.index = r.i16(at + 5);
            e.block = r.i32(at + 7);
            at += kBlockRecord;
            if (!r.ok() || !valid_index(e.index) || !files.is_open(e.index) || !files.held_by(e.index, slot) ||
                e.block < 0 || out->blocks.size() >= static_cast<size_t>(kTransMaxBlocks))
                return -183;
            for (const SrvBlockEntry& o : old)
                if (o.file_id == e.file_id && o.block == e.block) e.changed = o.changed;
            out->blocks.push_back(e);
        } else if (type == 2 && !blocks_only) {
            const int32_t handle = r.i32(at + 5);
            const int count = r.i16(at + 9);
            if (count < 0) return -183;
            std::vector<SrvTransNode> nodes;
            // A count larger than the data ends the loop at the first node that reaches past the
            // records. Two nodes make the record 11 + 20 = 31 bytes long.
            for (int i = 0; i < count && r.ok(); ++i)
                {
                const size_t node = at + kStackHead + kNodeSize * static_cast<size_t>(i);
                r.u16(node + kNodeSize - 2);  // the node lies inside the records
                nodes.push_back(wire::decode_cursor_node(records, n, node));
            }
            at += kStackHead + kNodeSize * static_cast<size_t>(count);
            if (!r.ok()) return -183;
            if (!files.process_live(slot, handle)) return -119;
            out->stacks.emplace_back(handle, std::move(nodes));
        } else if (type == 3 && !blocks_only) {
            const int index = r.i16(at + 1);
            SrvTransHeader h;
            h.flags = r.u16(at + 23);
            h.freelist = r.i32(at + 25);
            h.notused = r.i32(at + 29);
            h.space = r.i32(at + 33);
            at += kHeaderRecord;
            // Only a file this transaction holds for writing takes a header.
            const bool writes = std::any_of(own.begin(), own.end(), [&](const SrvTransFile& f) {
                return f.index == index && f.access == 'w';
            });
            // Requiring a write-held file also proves the index valid, because the grant checked
            // it before it entered the list.
            if (!r.ok() || !writes) return -183;
            out->headers.emplace_back(index, h);
        } else {
            return -183;
        }
    }
}

int SrvTrans::commit(int slot, const uint8_t* records, size_t n) {
    Client& c = clients_[slot];
    if (!c.held) return -183;
    CommitRecords recs;
    const int parsed = parse_end_records(files_, slot, c.files, c.blocks, records, n, false, &recs);
    if (parsed != 0) {
        // A bad list commits nothing: the transaction is broken instead, so
        // no lock outlives it.
        abort(slot, nullptr, 0, false);
        return parsed;
    }
    // Replaced only now because the parser read the old list for its changed marks.
    c.blocks = std::move(recs.blocks);
    // Stacks are set before any header is touched, so a failure here can still be undone by
    // `abort` from the saved copies.
    for (const auto& [handle, nodes] : recs.stacks)
        if (files_.stack_set(handle, nodes) != 0) {
            abort(slot, nullptr, 0, false);
            return -182;
        }
    for (const auto& [index, fields] : recs.headers) {
        SrvTransHeader h = files_.header(index);
        const uint16_t keep = kTransUncomplete | kTransResetSj;
        // The two kept bits together are 0x1040. With 0x0203 from the client and 0x0041 on the
        // server the result is 0x0203 plus 0x0040, that is 0x0243.
        h.flags = static_cast<uint16_t>((fields.flags & ~keep) | (h.flags & keep));
        h.freelist = fields.freelist;
        h.notused = fields.notused;
        h.space = fields.space;
        files_.set_header(index, h);
    }
    for (int32_t handle : c.procs) files_.stack_drop_saved(handle);
    c.procs.clear();
    int rc = 0;
    for (const SrvTransFile& f : c.files) {
        if (rc == 0 && f.access == 'w') rc = files_.commit_file(f.index);
        // After a failed write-back this file and the later ones go back to
        // their last commit; the earlier ones stay committed.
        else if (rc != 0 && f.access == 'w') files_.roll_back(f.index);
        // Released for read files as well and whatever `rc` is, so that no lock stays behind after
        // a failed commit.
        release_lock(f.index);
    }
    c.files.clear();
    c.held = false;
    // The freed locks may let a waiting client through.
    dirty_ = !queue_.empty();
    return rc;
}

int SrvTrans::abort(int slot, const uint8_t* records, size_t n, bool with_records) {
    Client& c = clients_[slot];
    int rc = 0;
    if (with_records) {
        CommitRecords recs;
        // The records are parsed while the file and block lists are still intact. An error is kept
        // as the result but does not stop the break; the block list is then emptied.
        rc = parse_end_records(files_, slot, c.files, c.blocks, records, n, true, &recs);
        c.blocks = rc == 0 ? std::move(recs.blocks) : std::vector<SrvBlockEntry> {};
    } else {
        c.blocks.clear();
    }
    for (int32_t handle : c.procs) files_.stack_restore_saved(handle);
    c.procs.clear();
    for (const SrvTransFile& f : c.files) {
        if (f.access == 'w') {
            const int e = files_.roll_back(f.index);
            // The loop goes on after a failure so that the remaining files are also rolled back
            // and unlocked.
            if (rc == 0) rc = e;
        }
        release_lock(f.index);
    }
    c.files.clear();
    c.held = false;
    dirty_ = !queue_.empty();
    return rc;
}

// Only marks the entries; each stays listed until the next grant of its client reports it with a
// type 5 record and removes it.
void SrvTrans::block_changed(int index, int32_t block, int writer) {
    for (int s = 0; s < kTransSlots; ++s) {
        if (s == writer) continue;
        for (SrvBlockEntry& e : clients_[s].blocks)
            if (e.index == index && e.block == block) e.changed = true;
    }
}

}  // namespace zepa::srv
