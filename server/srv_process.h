// Server processes: the server's copy of the cursor stack of each remote
// tree, opened by OPrc, closed by CPrc, and corrected by the CStk records
// that other clients send after their changes.
//
// A process handle is opaque to the client: the table index plus one in its
// low 16 bits and the record's generation above them. A handle names a
// process only while that record is live with the same generation, and only
// for the client that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zepa::srv {

struct StackNode {
    int32_t level = 0;
    uint8_t kind = 0;   // 1 level, 2 reference hop, 3 frame base
    uint8_t state = 0;  // 6: invalid
    int32_t block = 0;
    int32_t offset = 0;
};

// The process table: MAXCLIENTS x 20 records. 0, or -1 when it cannot be
// allocated (logged "Not enough memory for process tables").
int srv_proc_init(int max_clients);
void srv_proc_free();
int srv_proc_used();
int srv_proc_slots();
// OPrc: mode 1 duplicates *handle; the new handle goes to *handle (0 on
// failure). 0 or a negative code.
int srv_proc_open(int32_t tree_id, int32_t* handle, int da_index, int mode);
int srv_proc_close(int32_t handle);  // CPrc: 0 or -119
// CStk: the records of `length` bytes. 0 or the code that stopped the batch.
int srv_proc_stacks_adjust(const uint8_t* records, size_t length);
// The stack of a live process of the current client, or null (for tests
// of the wire through Info-free paths and for the transaction layer).
const std::vector<StackNode>* srv_proc_stack(int32_t handle);
// The transaction service's view of the processes of `slot`: liveness,
// tree identity, and the copy of the stack kept for a break.
bool srv_proc_live(int slot, int32_t handle);
int32_t srv_proc_tree(int32_t handle);
std::vector<StackNode>* srv_proc_stack_of(int32_t handle);
void srv_proc_save(int32_t handle);
void srv_proc_drop_saved(int32_t handle);
void srv_proc_restore_saved(int32_t handle);
// Closes the processes of a DA file (its last close) or of a client (its
// connection's end): the number closed.
int srv_proc_close_file(int da_index);
int srv_proc_close_client(int slot);

}  // namespace zepa::srv
