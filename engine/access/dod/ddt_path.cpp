// The path stack of a description. Invariants: the bottom node holds the
// root 17; a frame node (vertex 0) starts every frame above the bottom one
// and keeps the local level of the frame below; the local level counts the
// vertex nodes of the top frame above its root, the global level every
// vertex node above the bottom one.
#include "ddt.h"
#include "os_layer.h"

namespace zepa {

DDT_PATH* ddt_node_new() { return static_cast<DDT_PATH*>(os_zalloc(sizeof(DDT_PATH))); }

void ddt_node_free(DDT_PATH* n) { os_free(n); }

int ddt_push(DDTCB* d, int32_t v, uint8_t state) {
    DDT_PATH* n = ddt_node_new();
    if (n == nullptr) return DE_MEMORY;
    n->vertex = v;
    n->state = state;
    n->next = d->top;
    d->top = n;
    ++d->local_level;
    ++d->global_level;
    return 0;
}

int ddt_push_frame(DDTCB* d, uint8_t mark) {
    DDT_PATH* n = ddt_node_new();
    if (n == nullptr) return DE_MEMORY;
    n->saved_level = static_cast<uint16_t>(d->local_level);
    n->mark = mark;
    n->next = d->top;
    d->top = n;
    return 0;
}

void ddt_pop(DDTCB* d) {
    DDT_PATH* n = d->top;
    if (n == nullptr) return;
    d->top = n->next;
    if (n->vertex != 0) {
        --d->local_level;
        --d->global_level;
    } else {
        d->local_level = static_cast<int16_t>(n->saved_level);
    }
    ddt_node_free(n);
}

void ddt_pop_all(DDTCB* d) {
    while (d->top != nullptr) {
        DDT_PATH* n = d->top;
        d->top = n->next;
        ddt_node_free(n);
    }
    d->local_level = d->global_level = 0;
}

const DDT_PATH* ddt_node_below(const DDTCB* d) {
    const DDT_PATH* t = d->top;
    if (t == nullptr) return nullptr;
    for (const DDT_PATH* n = t->next; n != nullptr && n->vertex != 0; n = n->next) {
        if (n->vertex != t->vertex) return n;
    }
    return nullptr;
}

int32_t ddt_parent_key(const DDTCB* d) {
    if (d->local_level <= 0) return 0;
    const DDT_PATH* n = ddt_node_below(d);
    return n != nullptr ? n->vertex : 0;
}

int ddt_top_slot(DDTCB* d, int16_t* out) {
    const int32_t v = d->top->vertex;
    if (d->current > 0 && d->slots[d->current].number == v) {
        *out = d->current;
        return 0;
    }
    const int rc = ddt_reach(d, v, ddt_parent_key(d), 21);
    if (rc < 0) return rc;
    *out = d->current;
    return 0;
}

}  // namespace zepa
