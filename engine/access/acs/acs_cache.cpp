// The cursor cache of an Acs: nine slots, each holding the compiled chain
// of one followed path (a list vertex's, or a jump's) and its own duplicate
// of the data tree. Slots are found through 19 hash chains keyed by
// (vertex, code) and kept in a use list from the oldest to the newest; the
// oldest is evicted when a slot or a field item is needed. The fifty field
// items (item 0 unused) are shared by all chains.
#include <cstring>

#include "acs.h"
#include "os_layer.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// The lists here are threaded through array indexes with 0 as the end mark, so slot, item and
// bucket 0 stay out of use; acs_cache_init must build them first. acs_slot_find yields a slot and
// makes it the newest, acs_slot_store fills its chain and acs_slot_items reads it back. Eviction
// returns slots and items to their free lists. A bucket comes from the vertex taken as unsigned,
// so negative numbers also land in 1 to 19: 20 gives 2 and -1 gives 6.
int bucket_of(int32_t v) { return static_cast<int>(static_cast<uint32_t>(v) % 19u) + 1; }

// Works at either end or in the middle: taking 3 out of 3, 5, 7 makes 5 the oldest. Taking out the
// only slot sets both ends to 0.
void unlink_use(ACSCB* a, int s) {
    ACS_SLOT& slot = a->slots[s];
    if (slot.use_older != 0) a->slots[slot.use_older].use_newer = slot.use_newer;
    if (slot.use_newer != 0) a->slots[slot.use_newer].use_older = slot.use_older;
    if (a->oldest == s) a->oldest = static_cast<uint8_t>(slot.use_newer);
    if (a->newest == s) a->newest = static_cast<uint8_t>(slot.use_older);
    slot.use_newer = slot.use_older = 0;
}

// The slot must not be in the use list already, or it could be linked to itself; acs_slot_find
// therefore unlinks a hit before it comes here.
void append_newest(ACSCB* a, int s) {
    ACS_SLOT& slot = a->slots[s];
    slot.use_older = a->newest;
    slot.use_newer = 0;
    if (a->newest != 0) a->slots[a->newest].use_newer = static_cast<int16_t>(s);
    a->newest = static_cast<uint8_t>(s);
    if (a->oldest == 0) a->oldest = static_cast<uint8_t>(s);
}

// The bucket is computed again from slot.vertex, so this must run before the vertex is cleared or
// reused as a free-list link.
void unlink_hash(ACSCB* a, int s) {
    ACS_SLOT& slot = a->slots[s];
    if (slot.hash_prev != 0) {
        a->slots[slot.hash_prev].hash_next = slot.hash_next;
    } else {
        int16_t& head = a->buckets[bucket_of(slot.vertex)];
        if (head == s) head = slot.hash_next;
    }
    if (slot.hash_next != 0) a->slots[slot.hash_next].hash_prev = slot.hash_prev;
    slot.hash_next = slot.hash_prev = 0;
}

// A free field item, evicting the oldest slots other than s; 0 when s is
// itself the oldest and none is left.
int take_item(ACSCB* a, int s) {
    // An evicted slot may own no items, so eviction repeats until one comes free. Each round
    // shortens the use list, which ends the loop. Slot s is spared because its chain is still
    // being built.
    while (a->free_item == 0) {
        if (a->oldest == 0 || a->oldest == s) return 0;
        acs_slot_evict(a);
    }
    const int i = a->free_item;
    a->free_item = static_cast<uint8_t>(a->items[i].next);
    a->items[i] = ACS_FIELD{};
    return i;
}

}  // namespace

int acs_release_dup(TREECB* owner, TREECB** dup) {
    if (*dup == nullptr) return 0;
    // The duplicate may be the tree engine's current tree, which has to be let go before the
    // duplicate is released.
    if (tst().cur == *dup) tree_release_current();
    const int rc = actr_c(owner, dup);
    // Results from 0 down to -8 are cursor states and count as success. Below that the pointer is
    // kept, so the duplicate is not lost.
    if (rc >= -8) *dup = nullptr;
    return rc;
}

// Overwrites duplicate and text pointers without freeing them, so a cache in use must go through
// acs_cache_release first.
void acs_cache_init(ACSCB* a) {
    a->free_slot = 1;
    a->free_item = 1;
    a->newest = 0;
    a->oldest = 0;
    for (ACS_SLOT& s : a->slots) s = ACS_SLOT{};
    // In a free slot the vertex field holds the number of the next free slot: 1 leads to 2, and 9
    // ends the list with 0.
    for (int i = 1; i <= 9; ++i) a->slots[i].vertex = i < 9 ? i + 1 : 0;
    for (ACS_FIELD& f : a->items) f = ACS_FIELD{};
    for (int i = 1; i <= 49; ++i) a->items[i].next = static_cast<int16_t>(i < 49 ? i + 1 : 0);
    for (int16_t& b : a->buckets) b = 0;
}

void acs_field_free(ACSCB* a, int first) {
    // The index bounds and the step limit stop the loop on a damaged or circular chain. Items go
    // to the front of the free list: freeing 4, 7 with 9 at its head leaves 7, 4, 9.
    for (int i = first, steps = 0; i > 0 && i < 50 && steps < 50; ++steps) {
        ACS_FIELD& f = a->items[i];
        const int next = f.next;
        os_free(f.text);
        f = ACS_FIELD{};
        f.next = a->free_item;
        a->free_item = static_cast<uint8_t>(i);
        i = next;
    }
}

int acs_cache_release(ACSCB* a) {
    int first = 0;
    for (int i = 1; i <= 9; ++i) {
        // The remaining slots are still tried after a failure; the first error is the one
        // returned.
        const int rc = acs_release_dup(a->tree, &a->slots[i].dup);
        if (rc < -8 && first == 0) first = rc;
    }
    for (ACS_FIELD& f : a->items) {
        os_free(f.text);
        f.text = nullptr;
    }
    // Resetting after a failure would wipe the pointer to the duplicate that is still held.
    if (first == 0) acs_cache_init(a);
    return first;
}

int acs_slot_evict(ACSCB* a) {
    const int s = a->oldest;
    if (s == 0) return 0;
    ACS_SLOT& slot = a->slots[s];
    // The unlinking needs the slot's vertex and links, and acs_field_free needs its first item, so
    // all this comes before the slot is cleared.
    unlink_hash(a, s);
    unlink_use(a, s);
    acs_release_dup(a->tree, &slot.dup);
    acs_field_free(a, slot.first_item);
    TREECB* kept = slot.dup;  // a duplicate that would not go stays with the slot
    slot = ACS_SLOT{};
    slot.dup = kept;
    slot.vertex = a->free_slot;
    a->free_slot = static_cast<uint8_t>(s);
    return s;
}

int acs_slot_find(ACSCB* a, int32_t vertex, int code, bool* fresh) {
    const int b = bucket_of(vertex);
    int s = a->buckets[b];
    for (int steps = 0; s != 0 && steps < 10; ++steps) {
        const ACS_SLOT& slot = a->slots[s];
        if (slot.vertex == vertex && slot.code == code) break;
        s = slot.hash_next;
    }
    if (s != 0) {
        *fresh = (a->slots[s].flags & SLOT_FAILED) != 0;
        unlink_use(a, s);
    } else {
        // With no free slot, all nine are in the use list, so the eviction puts one at the head of
        // the free list.
        if (a->free_slot == 0) acs_slot_evict(a);
        s = a->free_slot;
        ACS_SLOT& slot = a->slots[s];
        // The next free number must be read out of the vertex field before the new vertex
        // overwrites it.
        a->free_slot = static_cast<uint8_t>(slot.vertex);
        TREECB* kept = slot.dup;
        slot = ACS_SLOT{};
        slot.dup = kept;
        slot.vertex = vertex;
        slot.code = static_cast<int16_t>(code);
        slot.hash_next = a->buckets[b];
        if (slot.hash_next != 0) a->slots[slot.hash_next].hash_prev = static_cast<int16_t>(s);
        a->buckets[b] = static_cast<int16_t>(s);
        *fresh = true;
    }
    append_newest(a, s);
    return s;
}

void acs_slot_store(ACSCB* a, int s, const std::vector<AcsPathItem>& items) {
    ACS_SLOT& slot = a->slots[s];
    // The old chain goes back first, so its items can serve the new one before other slots have to
    // be evicted.
    acs_field_free(a, slot.first_item);
    slot.first_item = 0;
    slot.flags = 0;
    int last = 0;
    for (const AcsPathItem& it : items) {
        const int i = take_item(a, s);
        char* text = nullptr;
        if (i != 0 && !it.text.empty()) {
            text = static_cast<char*>(os_zalloc(it.text.size() + 1));
            if (text != nullptr) std::memcpy(text, it.text.c_str(), it.text.size() + 1);
        }
        // A chain is stored whole or not at all. The item in hand is not linked yet, so it is
        // returned by itself before the partial chain is freed. A path of 50 steps ends here,
        // since only 49 items exist.
        if (i == 0 || (!it.text.empty() && text == nullptr)) {
            if (i != 0) {
                a->items[i].next = a->free_item;
                a->free_item = static_cast<uint8_t>(i);
            }
            acs_field_free(a, slot.first_item);
            slot.first_item = 0;
            slot.flags |= SLOT_DROPPED;
            return;
        }
        ACS_FIELD& f = a->items[i];
        f.kind = it.kind;
        f.key_type = it.key_type;
        f.value = it.value;
        f.text = text;
        if (last == 0) {
            slot.first_item = static_cast<uint8_t>(i);
        } else {
            a->items[last].next = static_cast<int16_t>(i);
        }
        last = i;
    }
}

// The texts are copied, so the result stays usable after the slot is evicted. A slot without a
// chain gives an empty list.
std::vector<AcsPathItem> acs_slot_items(const ACSCB* a, int s) {
    std::vector<AcsPathItem> out;
    for (int i = a->slots[s].first_item, steps = 0; i > 0 && i < 50 && steps < 50; ++steps) {
        const ACS_FIELD& f = a->items[i];
        AcsPathItem it;
        it.kind = f.kind;
        it.key_type = f.key_type;
        it.value = f.value;
        if (f.text != nullptr) it.text = f.text;
        out.push_back(std::move(it));
        i = f.next;
    }
    return out;
}

}  // namespace zepa
