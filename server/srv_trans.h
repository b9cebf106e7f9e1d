// Server transactions: the wait queue of tBeg requests, the scheduling pass
// with its reservations, the grant with its lock rules and grant records,
// and the lock side of commit and break.
//
// The service is written against SrvTransFiles, the part of the server's DA
// file table it needs (header copies, write-back, roll-back, the processes'
// stacks), so it runs on its own under a fake table in the tests. It keeps
// the locks ('r' with a count, or 'w') and each client's transaction lists
// and block list itself.
//
// Every item list is parsed into local lists before anything is written
// into the buffer, and every reply is bounded by the buffer it is written
// to. Only the server thread runs this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "wire_trans.h"

namespace zepa::srv {

constexpr int kTransMaxFiles = 30;
constexpr int kTransMaxProcs = 30;
constexpr int kTransMaxBlocks = 320;
constexpr int kTransMaxQueue = 240;
constexpr int kTransSlots = 240;
constexpr int kTransDaEntries = 240;
constexpr size_t kTransBudget = 8179;  // record bytes of a tBeg reply or a tEnd request
constexpr size_t kTransItemsAt = 13;   // tBeg items and grant records
constexpr size_t kTendRecordsAt = 11;

// State bits of a DA file that a client's header record never changes: a
// rollback still pending (UNCOMPLETE) and the journal reset.
constexpr uint16_t kTransUncomplete = 0x0040;
constexpr uint16_t kTransResetSj = 0x1000;
constexpr uint16_t kTransRemote = 0x0200;

// The header fields that travel in grant record 4 and commit record 3.
struct SrvTransHeader {
    uint8_t cordt[12] = {};
    int32_t fcounter = 0;
    uint16_t flags = 0;  // the server's state word of the file
    int32_t freelist = 0, notused = 0, space = 0;
};

// A cursor node as it travels.
using SrvTransNode = wire::CursorNode;

class SrvTransFiles {
public:
    virtual ~SrvTransFiles() = default;
    // A live entry of the DA table.
    virtual bool is_open(int index) const = 0;
    // The client's slot is in the entry's client list.
    virtual bool held_by(int index, int slot) const = 0;
    virtual SrvTransHeader header(int index) const = 0;
    // Replaces the header copy (the flags word is the state word).
    virtual void set_header(int index, const SrvTransHeader& h) = 0;
    // Commit of a write-locked file: writes its dirty buffers back and
    // finishes the commit period on disk. 0 or an error.
    virtual int commit_file(int index) = 0;
    // Break of a write-locked file: releases its dirty buffers unwritten and
    // rolls it back from its undo journal when blocks reached the disk. 0,
    // -132, -133 or -134.
    virtual int roll_back(int index) = 0;

    // The processes (server cursors) of a client. A live process of `slot`:
    virtual bool process_live(int slot, int32_t handle) const = 0;
    virtual int32_t process_tree(int32_t handle) const = 0;
    // The current stack from the top; taking it also saves a copy for a break.
    // 0, or -182 when the copy cannot be made.
    virtual int stack_save(int32_t handle, std::vector<SrvTransNode>* nodes) = 0;
    virtual void stack_drop_saved(int32_t handle) = 0;     // commit: the saved copy goes
    virtual void stack_restore_saved(int32_t handle) = 0;  // break: the saved copy returns
    // Commit record 2: the current stack becomes these nodes. 0 or -182.
    virtual int stack_set(int32_t handle, const std::vector<SrvTransNode>& nodes) = 0;
};

struct SrvTransFile {
    int32_t id = 0;
    int16_t index = 0;
    char access = 0;
};

struct SrvBlockEntry {
    int32_t file_id = 0;
    int16_t index = 0;
    int32_t block = 0;
    bool changed = false;
};

// A queued client answered by a scheduling pass.
struct SrvTransAnswer {
    int slot = -1;  // -1: nobody answered
    int result = 0;
    size_t length = 0;  // of the reply written into the client's buffer
    char mode = 0;      // the transaction's access letter on a grant
};

// The wait limit in ticks of the i16 at offset 11 of a tBeg.
int32_t srv_trans_wait_limit(int16_t seconds, int default_ticks);

class SrvTrans {
public:
    SrvTrans(SrvTransFiles& files, std::function<uint64_t()> ticks, int default_wait_ticks);

    // tBeg: queues `slot` with its request (which stays in `buffer` until
    // answered). 0, or -183 for a client already queued or in a transaction.
    int enqueue(int slot, uint8_t* buffer, size_t size, size_t received);
    // Takes a slot out of the queue without an answer (its connection ended).
    void dequeue(int slot);
    bool queued(int slot) const;
    size_t queue_length() const { return queue_.size(); }
    bool dirty() const { return dirty_; }
    void set_dirty() { dirty_ = true; }

    // One pass: at most one client answered.
    SrvTransAnswer schedule();

    // tEnd 'e': `records` are the bytes from offset 11 of the request.
    int commit(int slot, const uint8_t* records, size_t n);
    // tEnd 'b' (no records), 'B' (block records) and the end of a
    // connection. Every lock of the transaction is released even when a
    // file fails to roll back; the first error is returned.
    int abort(int slot, const uint8_t* records, size_t n, bool with_records);
    bool in_transaction(int slot) const { return clients_[slot].held; }

    char lock(int index) const { return locks_[index].letter; }
    int read_count(int index) const { return locks_[index].count; }
    // WrBl of `writer` on a block: every other client that keeps the block
    // learns at its next grant that it changed.
    void block_changed(int index, int32_t block, int writer);
    const std::vector<SrvBlockEntry>& blocks(int slot) const { return clients_[slot].blocks; }
    const std::vector<SrvTransFile>& files(int slot) const { return clients_[slot].files; }

private:
    struct Lock {
        char letter = 0;
        int count = 0;
    };
    struct Client {
        uint8_t* buffer = nullptr;
        size_t size = 0, received = 0;
        uint64_t queued_tick = 0;
        int32_t wait_limit = 0;
        bool held = false;
        std::vector<SrvTransFile> files;
        std::vector<int32_t> procs;
        std::vector<SrvBlockEntry> blocks;
    };
    struct Begin {
        int error = 0;
        char mode = 0;
        int file_count = 0, tree_count = 0, local_count = 0;
        std::vector<SrvTransFile> files;
        std::vector<std::pair<int32_t, int32_t>> trees;  // tree identity, process handle
    };

    Begin parse_begin(const Client& c) const;
    int grant(int slot, const Begin& b, size_t* length);
    SrvTransAnswer answer(size_t position, int result, size_t length, char mode);
    void take_lock(int index, char access);
    void release_lock(int index);

    SrvTransFiles& files_;
    std::function<uint64_t()> ticks_;
    int default_wait_;
    bool dirty_ = false;
    std::vector<int> queue_;
    Client clients_[kTransSlots];
    Lock locks_[kTransDaEntries];
};

}  // namespace zepa::srv
