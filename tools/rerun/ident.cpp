// The identifier table: the trace names of the tree handles a replay holds.
#include <cstring>

#include "rerun.h"

namespace zepa::rerun {
namespace {

Ident g_idents[kIdentCount];
Settings g_settings;

}  // namespace

Settings& settings() { return g_settings; }
Ident* idents() { return g_idents; }

void idents_reset() {
    for (Ident& id : g_idents) id = Ident{};
}

Ident* ident_find(const char* name, bool take_free) {
    for (Ident& id : g_idents) {
        if (std::strcmp(id.name, "?") != 0 && std::strcmp(id.name, name) == 0) return &id;
    }
    if (!take_free) return nullptr;
    for (Ident& id : g_idents) {
        if (std::strcmp(id.name, "?") == 0) {
            std::snprintf(id.name, sizeof id.name, "%.11s", name);
            return &id;
        }
    }
    return nullptr;
}

int ident_index(const Ident* id) { return static_cast<int>(id - g_idents); }

}  // namespace zepa::rerun
