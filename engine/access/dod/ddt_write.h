// The description layer's write side: the description rules, the pieces a
// create, a change and a delete are made of, and the order they run in.
//
// Order of a create: the rules are checked first (nothing is written on a
// refusal); then the counter, the record, the name line, the name index
// entry, and last the link from the parent or the left sibling and the
// key-level bits, so that a failure part way leaves no half-linked vertex
// reachable from the description. A delete unlinks first and removes the
// records, attributes and index entries of the subtree afterwards.
#pragma once

#include <vector>

#include "ddt.h"

namespace zepa {

// Changes of the parent P (and of its parent G) that a key declaration or
// its removal implies, written after the vertex itself.
struct KeyEffects {
    bool write_p = false, write_g = false;
    int32_t pn = 0, gn = 0;
    DdtRecord p, g;
};

// Checks rec (a new vertex when old is null, else a change of old) under
// `parent` and completes its flags and key type; fx receives what the
// parent and grandparent must change. 0 or the refusal.
int ddt_check_description(DDTCB* d, DdtRecord& rec, const DdtRecord* old, int32_t parent, KeyEffects& fx);
// The effects of removing K from a vertex under `parent` (record p).
void ddt_key_removed(DDTCB* d, int32_t parent, const DdtRecord& p, KeyEffects& fx);
int ddt_apply_effects(DDTCB* d, const KeyEffects& fx);

// The name line (line 0 of code 5) of v.
int ddt_write_name_line(DDTCB* d, int32_t v, const char* name);
// Name index entry name -> parent -> v; remove drops it (and the name key
// when no parent is left below it).
int ddt_index_add(DDTCB* d, const char* name, int32_t parent, int32_t v);
int ddt_index_remove(DDTCB* d, const char* name, int32_t parent);
// Deletes v's record (section 2).
int ddt_record_remove(DDTCB* d, int32_t v);
// Unlinks v from its parent's first child or its left sibling's next.
int ddt_unlink(DDTCB* d, int32_t v, const DdtRecord& rec);
// The vertices below v, children before their parents (deepest first).
int ddt_collect_subtree(DDTCB* d, int32_t v, std::vector<int32_t>& out);

}  // namespace zepa
