// Shared fixture of the access-path tests: a scratch directory, the engine
// attached without a message library, the user interface captured, and a
// small described database (people under a key level with a key child,
// an address block, two key levels whose entry is itself the key).
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "attach.h"
#include "capture_ui.h"
#include "dod_fixture.h"
#include "engine_params.h"
#include "q7zepa32.h"
#include "engine_test.h"

namespace acs_test {

constexpr const char* kPeople = R"(
PERSON a
  ENTRY s
    ID i K
    NAME t
    BORN k
ADDR s
  CITY t
  NOTE t
  INDEX s
    HIDDEN t
DAYS a
  DAY i K
DATES a
  DT k K
LINK r
%data
PERSON[7]/NAME = Bob
PERSON[42]/NAME = Ann
PERSON[42]/BORN = 19800101
ADDR/CITY = Oslo
ADDR/INDEX/HIDDEN = secret
)";

class AcsTest : public zepa::testing::EngineTest {
protected:
    AcsTest() : EngineTest("acs") {}

    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        fx_ = zepa::testing::build_dod_fixture(path("fx"), kPeople);
        ASSERT_TRUE(fx_.ok()) << fx_.message;
    }

    int num(const std::string& name) const { return fx_.numbers.at(name); }

    ACSCB* open(int mode = 'o', int* err = nullptr) {
        int e = 0;
        ACSCB* a = AcsOpen(&e, fx_.dod_path.c_str(), fx_.data_path.c_str(), mode);
        if (err != nullptr) *err = e;
        EXPECT_TRUE(a != nullptr || err != nullptr) << e;
        return a;
    }

    // An Acs over a new, empty Tree file `name` under the fixture's description.
    ACSCB* open_new_tree(const std::string& name, int mode = 'o') {
        int e = 0;
        TREECB* t = TreeOpen(&e, path(name).c_str(), 'c');
        EXPECT_NE(t, nullptr) << e;
        if (t == nullptr || TreeClose(t) != 0) return nullptr;
        ACSCB* a = AcsOpen(&e, fx_.dod_path.c_str(), path(name).c_str(), mode);
        EXPECT_NE(a, nullptr) << e;
        return a;
    }

    static int dn_name(ACSCB* a, const char* name) {
        char k[256];
        std::snprintf(k, sizeof k, "%s", name);
        return AcsSK(a, Dn_Key, 24, TREE_T_TEXT, k);
    }
    static int lvl_name(ACSCB* a, const char* name) {
        char k[256];
        std::snprintf(k, sizeof k, "%s", name);
        return AcsSK(a, Lvl_Key, 24, TREE_T_TEXT, k);
    }
    static int root(ACSCB* a) { return AcsSGLVL(a, 0); }
    // Down to a described vertex by name, its data-tree vertex made when missing.
    static int make(ACSCB* a, const char* name) {
        char k[256];
        std::snprintf(k, sizeof k, "%s", name);
        return AcsSK(a, Dn_Key, Upd_Key, TREE_T_TEXT, k);
    }
    // The person with key `id`: on the key level's entry.
    static int person(ACSCB* a, int32_t id) {
        root(a);
        const int rc = dn_name(a, "PERSON");
        return rc != 0 ? rc : AcsSK(a, Dn_Key, 24, TREE_T_INT, &id);
    }
    static std::string text(ACSCB* a, int nav = 21, int act = Rd_Dat) {
        char buf[256] = {};
        const int rc = act == Rd_Key ? AcsSK(a, nav, act, TREE_T_TEXT, buf) : AcsSD(a, nav, act, TREE_T_TEXT, buf);
        return rc == 0 ? std::string(buf) : "rc=" + std::to_string(rc);
    }

    // Reads data through the Tree API along a path of int keys.
    int tree_read_int(const int32_t* keys, int n, int32_t* out) {
        int e = 0;
        TREECB* t = TreeOpen(&e, fx_.data_path.c_str(), 'r');
        if (t == nullptr) return e;
        int rc = 0;
        for (int i = 0; i < n && rc == 0; ++i) rc = TreeSK(t, Dn_Key, 24, TREE_T_INT, const_cast<int32_t*>(&keys[i]));
        if (rc == 0) rc = TreeSD(t, 21, Rd_Dat, TREE_T_INT, out);
        TreeClose(t);
        return rc;
    }
    // Counts the children of the vertex at the key path.
    int tree_children(const int32_t* keys, int n) {
        int e = 0;
        TREECB* t = TreeOpen(&e, fx_.data_path.c_str(), 'r');
        if (t == nullptr) return e;
        int rc = 0;
        for (int i = 0; i < n && rc == 0; ++i) rc = TreeSK(t, Dn_Key, 24, TREE_T_INT, const_cast<int32_t*>(&keys[i]));
        int count = 0;
        if (rc == 0) {
            for (rc = TreeS(t, Dn_Frst, 24); rc == 0; rc = TreeS(t, Lvl_Nxt, 24)) ++count;
        }
        TreeClose(t);
        return count;
    }

    zepa::testing::DodFixture fx_;
};

}  // namespace acs_test
