// The cipher operations of the DA layer (CRY_OPS, dafile.h): thin adapters
// from a DAFILE to the block cipher and password check of cipher.h.
#pragma once

#include <cstddef>

#include "dafile.h"

namespace zepa {

// The table, or null in a build without the cipher.
const CRY_OPS* cry_ops_table();
// Sets the DA layer's cipher pointer to the table (the first library attach
// calls it). Without a cipher the pointer stays null.
void cry_install();
// Wipes key material so that it does not linger in memory.
void cry_wipe_buffer(void* p, size_t n);
void cry_wipe_key(DAFILE* f);

}  // namespace zepa
