// Access paths against the Tree API: storing records, looking them up by
// key and by an indexed field and walking them, the same work done once through an Acs and once
// through the Tree API directly on the layout the description gives
// (described vertices keyed by their numbers, entries by the record key).
// Prints the time of each row and the Acs cost as a multiple.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "attach.h"
#include "dod_fixture.h"
#include "q7zepa32.h"

namespace {

// STAFF, NAME, AGE and CITY are looked up by these names in main, so a rename here must be made
// there too. PERSON and ID get no level of their own in the direct Tree layout: tree_store puts
// the integer record key straight below STAFF and the field numbers below that key.
constexpr const char* kDescription = R"(
STAFF a
  PERSON s
    ID i K
    NAME t
    AGE i
    CITY t X
)";

// With the default 20000 records each city is shared by 200 of them, so an index lookup has many
// matches and reads just the first.
constexpr int kCities = 100;

// Times one whole run of f, so the cost of calling through std::function is paid once per row and
// not once per record.
double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The reading rows take milliseconds: each runs `rounds` times and the best
// time counts, so that a stray pause on a shared machine does not decide.
int g_rounds = 5;
// Since f is repeated, it has to leave the cursor where it found it or set its own starting place.
// Totals that f adds to grow with every round.
double best_of(const std::function<void()>& f) {
    double best = seconds(f);
    for (int i = 1; i < g_rounds; ++i) best = std::min(best, seconds(f));
    return best;
}

// The first four numbers come from the fixture; x, y and ref stay 0 until declare_index fills
// them.
struct Layout {
    int32_t staff, name, age, city, x = 0, y = 0, ref = 0;
};

// The value index of CITY below the root, BY_CITY / CITIES; x, y and ref get
// the numbers of the two vertices and of the reference to STAFF.
bool declare_index(const std::string& dod, Layout* l) {
    int err = 0;
    DDTCB* d = DodOpen(&err, dod.c_str(), 'o');
    if (d == nullptr) return false;
    int32_t city = l->city;
    bool ok = DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &city) == 0 && DodAttr(d, 0, "BY_CITY", "CITIES", 0) == 0;
    // DodClose stands first so that it runs even when a step above failed.
    ok = DodClose(d) == 0 && ok;
    // After a failure d is already closed and the second open is skipped. The numbers are read
    // through a fresh read-only handle once the change has been closed.
    if (!ok || (d = DodOpen(&err, dod.c_str(), 'r')) == nullptr) return false;
    char name[256] = "BY_CITY";
    // Each name takes two calls: one goes down to the named vertex, the next reads that vertex's
    // number into the Layout.
    ok =  DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name) == 0 && DodSRK(d, 21, Rd_Key, TREE_T_INT, &l->x) == 0;
    std::snprintf(name, sizeof name, "CITIES");
    ok = ok && DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name) == 0 && DodSRK(d, 21, Rd_Key, TREE_T_INT, &l->y) == 0;
    std::snprintf(name, sizeof name, "STAFF");
    // The repeated call is intended: it goes down two levels, to a STAFF below a STAFF, and the
    // number read is that of the lower one.
    ok = ok && DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name) == 0 && DodSRK(d, Dn_Key, 24, TREE_T_TEXT, name) == 0 &&
         DodSRK(d, 21, Rd_Key, TREE_T_INT, &l->ref) == 0;
    return DodClose(d) == 0 && ok;
}

// The buffer must hold 256 bytes. The number wraps at kCities and is padded to three digits, so
// 7919 gives "city 019".
void city_of(int32_t i, char* out) { std::snprintf(out, 256, "city %03d", i % kCities); }

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    // At least one round, which matches best_of: it runs f once whatever g_rounds says, so the
    // printed count stays true.
    if (argc > 2) g_rounds = std::max(1, std::atoi(argv[2]));
    zepa::dll_attach();
    const std::string base = "/tmp/acs_bench_" + std::to_string(getpid());
    auto fx = zepa::testing::build_dod_fixture(base, kDescription);
    if (!fx.ok()) {
        std::fprintf(stderr, "fixture: %s\n", fx.message.c_str());
        return 1;
    }
    Layout l{fx.numbers["STAFF"], fx.numbers["NAME"], fx.numbers["AGE"], fx.numbers["CITY"]};
    // The index has to be declared before AcsOpen reads the description: acs_store never writes
    // BY_CITY itself, yet acs_by_field searches it.
    if (!declare_index(fx.dod_path, &l)) {
        std::fprintf(stderr, "DodAttr failed\n");
        return 1;
    }
    const std::string tree_path = base + "_direct.tre";
    int err = 0;
    ACSCB* a = AcsOpen(&err, fx.dod_path.c_str(), fx.data_path.c_str(), 'o');
    TREECB* t = TreeOpen(&err, tree_path.c_str(), 's');
    if (a == nullptr || t == nullptr) return 2;

    char staff[256] = "STAFF", name[256] = "NAME", age[256] = "AGE", city[256] = "CITY";
    // Timed once, without best_of, because a second run would meet records that already exist. It
    // ends with the cursor on STAFF, where the lookup and walk rows start.
    const double acs_store = seconds([&] {
        AcsSK(a, Dn_Key, Upd_Key, TREE_T_TEXT, staff);
        for (int32_t i = 0; i < n; ++i) {
            // Ages run from 20 to 59 and repeat every 40 records; record 45 gets 25.
            int32_t years = 20 + i % 40;
            char who[256];
            std::snprintf(who, sizeof who, "person %d", i);
            AcsSK(a, Dn_Key, Upd_Key, TREE_T_INT, &i);
            AcsSKD(a, Dn_Key, Upd_Vrt, TREE_T_TEXT, name, TREE_T_TEXT, who);
            AcsSKD(a, Lvl_Key, Upd_Vrt, TREE_T_TEXT, age, TREE_T_INT, &years);
            char where[256];
            city_of(i, where);
            AcsSKD(a, Lvl_Key, Upd_Vrt, TREE_T_TEXT, city, TREE_T_TEXT, where);
            // Two steps up, from the field to the record and on to STAFF, so that the next Dn_Key
            // puts the new record beside this one and not below it.
            AcsS(a, Up_Stk, 24);
            AcsS(a, Up_Stk, 24);
        }
    });
    const double tree_store = seconds([&] {
        int32_t k = l.staff;
        TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &k);
        for (int32_t i = 0; i < n; ++i) {
            int32_t years = 20 + i % 40, nk = l.name, ak = l.age;
            char who[256];
            std::snprintf(who, sizeof who, "person %d", i);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &i);
            TreeSKD(t, Dn_Key, Upd_Vrt, TREE_T_INT, &nk, TREE_T_TEXT, who);
            TreeSKD(t, Lvl_Key, Upd_Vrt, TREE_T_INT, &ak, TREE_T_INT, &years);
            // The field and, by hand, its index entry: value, reference, key.
            int32_t ck = l.city, x = l.x, y = l.y, ref = l.ref;
            char where[256];
            city_of(i, where);
            TreeSKD(t, Lvl_Key, Upd_Vrt, TREE_T_INT, &ck, TREE_T_TEXT, where);
            // The index has its own branch at the top, so the cursor leaves STAFF and builds x, y,
            // city, ref and record key as five nested levels.
            TreeSGLVL(t, 0);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &x);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &y);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_TEXT, where);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &ref);
            TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &i);
            TreeSGLVL(t, 0);
            // Back on STAFF, which the next record's Dn_Key and the rows after the store rely on.
            TreeSK(t, Dn_Key, 24, TREE_T_INT, &k);
        }
    });
    // Both sides add up over the same number of rounds, so equal totals mean that they read the
    // same values.
    long acs_sum = 0, tree_sum = 0;
    const double acs_lookup = best_of([&] {
        for (int32_t i = 0; i < n; i += 3) {
            // The multiplier scatters the keys so that neighbours are not read in turn: with 20000
            // records, i = 0, 3, 6 gives keys 0, 3757, 7514. A third of the records is looked up
            // per round.
            int32_t key = (i * 7919) % n, years = 0;
            AcsSK(a, Dn_Key, 24, TREE_T_INT, &key);
            AcsSKD(a, Dn_Key, Rd_Dat, TREE_T_TEXT, age, TREE_T_INT, &years);
            acs_sum += years;
            AcsS(a, Up_Stk, 24);
            AcsS(a, Up_Stk, 24);
        }
    });
    const double tree_lookup = best_of([&] {
        for (int32_t i = 0; i < n; i += 3) {
            int32_t key = (i * 7919) % n, years = 0, ak = l.age;
            TreeSK(t, Dn_Key, 24, TREE_T_INT, &key);
            TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &ak, TREE_T_INT, &years);
            tree_sum += years;
            TreeS(t, Up_Stk, 24);
            TreeS(t, Up_Stk, 24);
        }
    });
    const double acs_walk = best_of([&] {
        for (int rc = AcsS(a, Dn_Frst, 24); rc == 0; rc = AcsS(a, Lvl_Nxt, 24)) {
            char who[256];
            AcsSKD(a, Dn_Key, Rd_Dat, TREE_T_TEXT, name, TREE_T_TEXT, who);
            // Up from NAME to the record, so that Lvl_Nxt steps to the next record and not to the
            // next field.
            AcsS(a, Up_Stk, 24);
        }
        // From the record level back to STAFF, the starting place of the next round.
        AcsS(a, Up_Stk, 24);
    });
    const double tree_walk = best_of([&] {
        for (int rc = TreeS(t, Dn_Frst, 24); rc == 0; rc = TreeS(t, Lvl_Nxt, 24)) {
            char who[256];
            int32_t nk = l.name;
            TreeSKD(t, Dn_Key, Rd_Dat, TREE_T_INT, &nk, TREE_T_TEXT, who);
            TreeS(t, Up_Stk, 24);
        }
        TreeS(t, Up_Stk, 24);
    });
    long acs_found = 0, tree_found = 0;
    const double acs_by_field = best_of([&] {
        char x[256] = "BY_CITY", y[256] = "CITIES";
        // Starts from the top because the earlier rows leave the cursor on STAFF; this also makes
        // each round independent of the one before.
        AcsSGLVL(a, 0);
        AcsSK(a, Dn_Key, 24, TREE_T_TEXT, x);
        AcsSK(a, Dn_Key, 24, TREE_T_TEXT, y);
        for (int32_t i = 0; i < n; i += 3) {
            char where[256];
            int32_t id = 0;
            city_of(i * 7919, where);
            // From the city value down to its first reference, then to the first record key there,
            // which is read into id. A step that fails ends the chain and nothing is added.
            if (AcsSK(a, Dn_Key, 24, TREE_T_TEXT, where) == 0 && AcsS(a, Dn_Frst, 24) == 0 && AcsS(a, Dn_Frst, 24) == 0 && AcsSK(a, 21, Rd_Key, TREE_T_INT, &id) == 0) {
                acs_found += id;
            }
            // The chain may stop at different depths, so the cursor is set to level 2, CITIES, by
            // number instead of by counting steps up.
            AcsSGLVL(a, 2);
        }
    });
    const double tree_by_field = best_of([&] {
        int32_t x = l.x, y = l.y;
        TreeSGLVL(t, 0);
        TreeSK(t, Dn_Key, 24, TREE_T_INT, &x);
        TreeSK(t, Dn_Key, 24, TREE_T_INT, &y);
        for (int32_t i = 0; i < n; i += 3) {
            char where[256];
            int32_t id = 0;
            city_of(i * 7919, where);
            if (TreeSK(t, Dn_Key, 24, TREE_T_TEXT, where) == 0 && TreeS(t, Dn_Frst, 24) == 0 && TreeS(t, Dn_Frst, 24) == 0 && TreeSK(t, 21, Rd_Key, TREE_T_INT, &id) == 0) {
                tree_found += id;
            }
            TreeSGLVL(t, 2);
        }
    });
    std::printf("Acs against the Tree API, %d records (seconds, reads best of %d; Acs / Tree)\n", n, g_rounds);
    std::printf("  %-22s %9.4f %9.4f  x%.2f\n", "store", acs_store, tree_store, acs_store / tree_store);
    // A ratio above 1 means that the Acs was slower. The note appears when the two sides read
    // different ages, in which case the times do not compare equal work.
    std::printf("  %-22s %9.4f %9.4f  x%.2f%s\n", "look up by key", acs_lookup, tree_lookup,
                acs_lookup / tree_lookup, acs_sum == tree_sum ? "" : "  (results differ)");
    std::printf("  %-22s %9.4f %9.4f  x%.2f%s\n", "look up by an index", acs_by_field, tree_by_field,
                acs_by_field / tree_by_field, acs_found == tree_found ? "" : "  (results differ)");
    std::printf("  %-22s %9.4f %9.4f  x%.2f\n", "walk", acs_walk, tree_walk, acs_walk / tree_walk);
    // Both files are closed before they are removed, and the library is detached last.
    AcsClose(a);
    TreeClose(t);
    std::remove(fx.dod_path.c_str());
    std::remove(fx.data_path.c_str());
    std::remove(tree_path.c_str());
    zepa::dll_detach();
    return 0;
}
