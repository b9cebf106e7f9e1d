// The shared library exports exactly the names of exports.list, the
// header's ordinal enum agrees with the list, and the list keeps the
// ordinals that programs linking by ordinal rely on.
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "q7zepa32.h"

namespace {

// Checks the library's export list from both sides: each listed name must be found in the built
// library, and each symbol the library defines for others must be listed. The list is included
// twice under different macro definitions, first as compile-time checks against the header's enum
// and then as the table that the tests walk. A second, handwritten table pins the ordinals that
// must not change, whether or not their names are listed yet.
struct ExportEntry {
    const char* name;
    int ordinal;
};

// Each list entry becomes a static_assert, so a mismatch with the header stops the build before a
// test can run.
#define ZEPA_EXPORT_ENTRY(name, ord) static_assert(Q7ORD_##name == (ord), #name " ordinal differs from exports.list");
#include "export_table.inc"
#undef ZEPA_EXPORT_ENTRY

#define ZEPA_EXPORT_ENTRY(name, ord) {#name, ord},
const ExportEntry kExports[] = {
#include "export_table.inc"
};
#undef ZEPA_EXPORT_ENTRY

TEST(Exports, EveryListedNameIsExportedByTheSharedLibrary) {
    // RTLD_NOW resolves the library's function references at once, so an unresolved one fails here
    // and not at a later call.
    void* lib = dlopen(ZEPA_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const auto& e : kExports) EXPECT_NE(dlsym(lib, e.name), nullptr) << e.name;
    dlclose(lib);
}

TEST(Exports, OrdinalsAreUnique) {
    std::set<int> seen;
    // insert reports false in second when the ordinal is already in the set, so the message names
    // the later of two clashing entries.
    for (const auto& e : kExports) EXPECT_TRUE(seen.insert(e.ordinal).second) << e.name << " " << e.ordinal;
}

// The ordinals fixed by the interface: the Tree functions, the set
// operations, TreeV and TreeOpenEx must be exported under them; the Acs and
// Dod functions are held to theirs once they are listed.
struct FixedOrdinal {
    const char* name;
    int ordinal;
    // True makes a missing name a failure; false accepts the absence but still reserves the
    // ordinal.
    bool required;
};

const FixedOrdinal kFixedOrdinals[] = {
    {"TreeOpen", 3, true},    {"TreeClose", 4, true},  {"TreeCP", 5, true},      {"TreeSJ", 6, true},
    {"TreeDUP", 7, true},     {"TreeDLT", 8, true},    {"TreeSAV", 9, true},     {"TreeRST", 10, true},
    {"TreeCPY", 11, true},    {"TreeS", 12, true},     {"TreeSD", 13, true},     {"TreeSK", 14, true},
    {"TreeSKD", 15, true},    {"TreeSLVL", 16, true},  {"TreeSGLVL", 17, true},  {"q7TreeAdd", 18, true},
    {"q7TreeCros", 19, true}, {"q7TreeSub", 20, true}, {"TreeV", 87, true},      {"TreeOpenEx", 109, true},
    {"AcsOpen", 21, false},   {"AcsClose", 22, false}, {"AcsCP", 23, false},     {"AcsSJ", 24, false},
    {"AcsDUP", 25, false},    {"AcsDLT", 26, false},   {"AcsSAV", 27, false},    {"AcsRST", 28, false},
    {"AcsCPY", 29, false},    {"Replica", 30, false},  {"AcsS", 31, false},      {"AcsSD", 32, false},
    {"AcsSK", 33, false},     {"AcsSKD", 34, false},   {"AcsSLVL", 35, false},   {"AcsSGLVL", 36, false},
    {"AcsV", 88, false},      {"AcsOpenEx", 110, false}, {"DodOpen", 71, false}, {"DodClose", 72, false},
    {"DodSWKD", 73, false},   {"DodSWK", 74, false},   {"DodSWD", 75, false},    {"DodSW", 76, false},
    {"DodSRKD", 77, false},   {"DodSRK", 78, false},   {"DodSRD", 79, false},    {"DodSR", 80, false},
    {"DodCPY", 81, false},    {"DodDUP", 82, false},   {"DodDLT", 83, false},    {"DodSAV", 84, false},
    {"DodRST", 85, false},    {"DodCP", 86, false},    {"DodOpenEx", 111, false},
};

TEST(Exports, FixedOrdinalsAreKept) {
    // The list is indexed both ways: by name to compare ordinals, and by ordinal to see who
    // occupies a number whose name is absent.
    std::map<std::string, int> listed;
    std::map<int, std::string> by_ordinal;
    for (const auto& e : kExports) {
        listed[e.name] = e.ordinal;
        by_ordinal[e.ordinal] = e.name;
    }
    for (const FixedOrdinal& f : kFixedOrdinals) {
        const auto it = listed.find(f.name);
        if (it == listed.end()) {
            EXPECT_FALSE(f.required) << f.name << " is not exported";
            // Its ordinal stays free for it.
            EXPECT_EQ(by_ordinal.count(f.ordinal), 0u) << by_ordinal[f.ordinal] << " holds the ordinal of " << f.name;
            continue;
        }
        EXPECT_EQ(it->second, f.ordinal) << f.name;
    }
}

TEST(Exports, NothingElseIsVisible) {
    std::string cmd = std::string("nm -D --defined-only ") + ZEPA_SHARED_LIB + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    // popen starts a shell, so it succeeds even where nm is not installed; that case shows only in
    // the exit status below.
    ASSERT_NE(p, nullptr);
    std::set<std::string> listed;
    for (const auto& e : kExports) listed.insert(e.name);
    char line[512];
    int symbols = 0;
    while (fgets(line, sizeof line, p) != nullptr) {
        char addr[64], type[8], name[400];
        // Each width is one less than its buffer, leaving room for the terminating zero. Lines
        // without address, type and name are passed over.
        if (sscanf(line, "%63s %7s %399s", addr, type, name) != 3) continue;
        std::string n(name);
        // nm may append a symbol version behind '@', which the list does not carry; a name such as
        // TreeV@@V1 is compared as TreeV.
        auto at = n.find('@');
        if (at != std::string::npos) n.resize(at);
        ++symbols;
        EXPECT_TRUE(listed.count(n) == 1) << "unlisted export: " << n;
    }
    int rc = pclose(p);
    // A failed command with no symbols read means the tool could not do its work, so the test is
    // skipped rather than passed.
    if (symbols == 0 && rc != 0) GTEST_SKIP() << "nm is not available";
}

}  // namespace
