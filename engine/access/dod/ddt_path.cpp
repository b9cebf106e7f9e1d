// The path stack of a description. Invariants: the bottom node holds the
// root 17; a frame node (vertex 0) starts every frame above the bottom one
// and keeps the local level of the frame below; the local level counts the
// vertex nodes of the top frame above its root, the global level every
// vertex node above the bottom one.
#include "ddt.h"
#include "os_layer.h"

namespace zepa {

namespace {

// Nodes come and go with every move down and up: a few freed ones are kept
// for the next pushes instead of going back to the heap each time. The
// spares are given back when the descriptions are freed at detach.
constexpr int kSpareMax = 64;
struct Spares {
    DDT_PATH* head = nullptr;
    int count = 0;
};
Spares& spares() {
    static Spares s;
    return s;
}

}  // namespace

DDT_PATH* ddt_node_new() {
    Spares& s = spares();
    if (s.head == nullptr) return static_cast<DDT_PATH*>(os_zalloc(sizeof(DDT_PATH)));
    DDT_PATH* n = s.head;
    s.head = n->next;
    --s.count;
    *n = DDT_PATH{};
    return n;
}

void ddt_node_free(DDT_PATH* n) {
    if (n == nullptr) return;
    Spares& s = spares();
    if (s.count >= kSpareMax) {
        os_free(n);
        return;
    }
    n->next = s.head;
    s.head = n;
    ++s.count;
}

void ddt_node_spares_free() {
    Spares& s = spares();
    while (DDT_PATH* n = s.head) {
        s.head = n->next;
        os_free(n);
    }
    s.count = 0;
}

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
