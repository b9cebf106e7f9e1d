// SrvTransFiles over the DA table (srv_dafile) and the processes
// (srv_process): see srv_trans_files.h.
#include "srv_trans_files.h"

#include <cstring>

#include "da_format.h"
#include "srv_dafile.h"
#include "srv_process.h"

namespace zepa::srv {

namespace {

// Connects the transaction service to the server's real file table and process table by forwarding
// each call to them. Headers and stacks are converted on the way, because the service handles them
// in the form in which they travel to the client. The adapter keeps no state of its own, so one
// static object serves the whole server.
SrvTransNode to_wire(const StackNode& s) {
    SrvTransNode n;
    n.level = static_cast<uint16_t>(s.level);
    n.kind = s.kind;
    n.state = s.state;
    n.block = s.block;
    n.offset = static_cast<int16_t>(s.offset);
    return n;
}

// The reverse of `to_wire`, used when a commit sends a stack back. Level and offset were narrowed
// to 16 bits for the wire and are assigned here without a cast.
StackNode from_wire(const SrvTransNode& n) {
    StackNode s;
    s.level = n.level;
    s.kind = n.kind;
    s.state = n.state;
    s.block = n.block;
    s.offset = n.offset;
    return s;
}

class DaTransFiles : public SrvTransFiles {
public:
    bool is_open(int index) const override { return srv_da_entry(index) != nullptr; }
    bool held_by(int index, int slot) const override { return srv_da_held_by(index, slot); }

    SrvTransHeader header(int index) const override {
        SrvTransHeader t;
        // A closed entry gives an all-zero header, so the caller has to check `is_open` to tell
        // the two apart.
        if (!is_open(index)) return t;
        const DA_HEADER& h = srv_da_header(index);
        // The creation time travels as the header stores it.
        uint8_t bytes[DA_HEADER_SIZE];
        da_header_encode(h, bytes);
        // The creation time is taken as the first 12 bytes of the encoded header.
        std::memcpy(t.cordt, bytes, sizeof t.cordt);
        t.fcounter = h.fcounter;
        t.flags = h.flags;
        t.freelist = h.freelist;
        t.notused = h.notused;
        t.space = h.space;
        return t;
    }

    void set_header(int index, const SrvTransHeader& t) override {
        // Writes in place through the reference. The creation time and `fcounter` in `t` are
        // ignored, so a commit cannot alter them.
        if (!is_open(index)) return;
        DA_HEADER& h = srv_da_header(index);
        h.flags = t.flags;
        h.freelist = t.freelist;
        h.notused = t.notused;
        h.space = t.space;
    }

    int commit_file(int index) override { return srv_da_commit(index); }
    int roll_back(int index) override { return srv_da_roll_back(index); }

    bool process_live(int slot, int32_t handle) const override { return srv_proc_live(slot, handle); }
    int32_t process_tree(int32_t handle) const override { return srv_proc_tree(handle); }

    int stack_save(int32_t handle, std::vector<SrvTransNode>* nodes) override {
        const std::vector<StackNode>* s = srv_proc_stack_of(handle);
        // Without a stack nothing is saved and `nodes` is left as it was.
        if (s == nullptr) return -182;
        nodes->clear();
        for (const StackNode& n : *s) nodes->push_back(to_wire(n));
        // The saved copy is what `stack_restore_saved` brings back if the grant fails later or the
        // transaction is broken.
        srv_proc_save(handle);
        return 0;
    }
    void stack_drop_saved(int32_t handle) override { srv_proc_drop_saved(handle); }
    void stack_restore_saved(int32_t handle) override { srv_proc_restore_saved(handle); }

    int stack_set(int32_t handle, const std::vector<SrvTransNode>& nodes) override {
        std::vector<StackNode>* s = srv_proc_stack_of(handle);
        if (s == nullptr) return -182;
        // Replaces the current stack completely; an empty `nodes` leaves it empty.
        s->clear();
        for (const SrvTransNode& n : nodes) s->push_back(from_wire(n));
        return 0;
    }
};

DaTransFiles g_files;

}  // namespace

SrvTransFiles& srv_trans_da_files() { return g_files; }

}  // namespace zepa::srv
