// Cursor nodes: taken from chunks of one link slot and 127 nodes, threaded
// onto one engine-wide free list. A node taken is zero-filled; popped nodes
// go back to the list. Chunks are freed only when no node is in use (no
// handle, released duplicate or transaction copy still holds one).
#include <cstring>

#include "os_layer.h"
#include "tree_engine.h"

namespace zepa {
namespace {

constexpr int kNodesPerChunk = 127;

struct NodePool {
    STACK* chunks = nullptr;  // first slot of each chunk links the chunks
    STACK* free = nullptr;
    size_t in_use = 0;
};
NodePool g_nodes;

bool new_chunk() {
    auto* chunk = static_cast<STACK*>(os_zalloc(sizeof(STACK) * (kNodesPerChunk + 1)));
    if (chunk == nullptr) return false;
    chunk[0].next = g_nodes.chunks;
    g_nodes.chunks = chunk;
    for (int i = 1; i <= kNodesPerChunk; ++i) {
        chunk[i].next = g_nodes.free;
        g_nodes.free = &chunk[i];
    }
    return true;
}

}  // namespace

STACK* node_alloc() {
    if (g_nodes.free == nullptr && !new_chunk()) return nullptr;
    STACK* n = g_nodes.free;
    g_nodes.free = n->next;
    std::memset(n, 0, sizeof *n);
    ++g_nodes.in_use;
    return n;
}

void node_free(STACK* n) {
    if (n == nullptr) return;
    n->next = g_nodes.free;
    g_nodes.free = n;
    --g_nodes.in_use;
}

void node_free_chain(STACK* n) {
    while (n != nullptr) {
        STACK* next = n->next;
        node_free(n);
        n = next;
    }
}

int node_push(STACK** top, uint8_t kind, uint8_t state, int32_t block, int32_t offset) {
    STACK* n = node_alloc();
    if (n == nullptr) return TE_NO_MEMORY;
    n->kind = kind;
    n->state = state;
    n->block = block;
    n->offset = offset;
    n->next = *top;
    *top = n;
    return 0;
}

int node_copy_to_base(const STACK* src, STACK** out) {
    STACK* head = nullptr;
    STACK** tail = &head;
    for (const STACK* s = src; s != nullptr; s = s->next) {
        STACK* n = node_alloc();
        if (n == nullptr) {
            node_free_chain(head);
            *out = nullptr;
            return TE_NO_MEMORY;
        }
        n->saved_level = s->saved_level;
        n->kind = s->kind;
        n->state = s->state;
        n->block = s->block;
        n->offset = s->offset;
        *tail = n;
        tail = &n->next;
        if (s->kind == NK_BASE) break;
    }
    *out = head;
    return 0;
}

size_t node_in_use() { return g_nodes.in_use; }

void node_release_chunks(bool force) {
    if (g_nodes.in_use != 0 && !force) return;
    STACK* c = g_nodes.chunks;
    while (c != nullptr) {
        STACK* next = c[0].next;
        os_free(c);
        c = next;
    }
    g_nodes = NodePool{};
}

}  // namespace zepa
