// Marks a function of the exported C interface (q7zepa32.h). The engine is
// compiled with hidden visibility; the version script then keeps exactly the
// names of exports.list visible.
#pragma once

#define ZEPA_EXPORT extern "C" __attribute__((visibility("default")))
