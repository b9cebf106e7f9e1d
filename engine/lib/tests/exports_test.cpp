// The shared library exports exactly the names of exports.list, and the
// header's ordinal enum agrees with the list.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "q7zepa32.h"

namespace {

struct ExportEntry {
    const char* name;
    int ordinal;
};

#define ZEPA_EXPORT_ENTRY(name, ord) static_assert(Q7ORD_##name == (ord), #name " ordinal differs from exports.list");
#include "export_table.inc"
#undef ZEPA_EXPORT_ENTRY

#define ZEPA_EXPORT_ENTRY(name, ord) {#name, ord},
const ExportEntry kExports[] = {
#include "export_table.inc"
};
#undef ZEPA_EXPORT_ENTRY

TEST(Exports, EveryListedNameIsExportedByTheSharedLibrary) {
    void* lib = dlopen(ZEPA_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto& e : kExports) EXPECT_NE(dlsym(lib, e.name), nullptr) << e.name;
    dlclose(lib);
}

TEST(Exports, OrdinalsAreUnique) {
    std::set<int> seen;
    for (const auto& e : kExports) EXPECT_TRUE(seen.insert(e.ordinal).second) << e.name << " " << e.ordinal;
}

TEST(Exports, NothingElseIsVisible) {
    std::string cmd = std::string("nm -D --defined-only ") + ZEPA_SHARED_LIB + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> listed;
    for (const auto& e : kExports) listed.insert(e.name);
    char line[512];
    int symbols = 0;
    while (fgets(line, sizeof line, p) != nullptr) {
        char addr[64], type[8], name[400];
        if (sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
        std::string n(name);
        auto at = n.find('@');
        if (at != std::string::npos) n.resize(at);
        ++symbols;
        EXPECT_TRUE(listed.count(n) == 1) << "unlisted export: " << n;
    }
    int rc = pclose(p);
    if (symbols == 0 && rc != 0) GTEST_SKIP() << "nm is not available";
}

}  // namespace
