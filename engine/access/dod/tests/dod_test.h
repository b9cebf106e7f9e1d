// Shared fixture of the description tests: a scratch directory as the
// current directory, the engine attached without a message library (texts
// read "Message #n file 'q7tr'"), the user interface captured, and small
// helpers over the exported Dod functions.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "attach.h"
#include "capture_ui.h"
#include "ddt.h"
#include "dod_fixture.h"
#include "engine_params.h"
#include "q7zepa32.h"
#include "engine_test.h"

namespace dod_test {

class DodTest : public zepa::testing::EngineTest {
protected:
    DodTest() : EngineTest("dod") {}

    DDTCB* open(const std::string& name, char mode, int* err = nullptr) {
        int e = 0;
        DDTCB* d = DodOpen(&e, path(name).c_str(), mode);
        if (err != nullptr) *err = e;
        return d;
    }

    // Builds a fixture in the scratch directory and opens its description.
    DDTCB* build(const std::string& text, char mode = 'u') {
        fx_ = zepa::testing::build_dod_fixture(path("fx"), text);
        EXPECT_TRUE(fx_.ok()) << fx_.message;
        int e = 0;
        DDTCB* d = DodOpen(&e, fx_.dod_path.c_str(), mode);
        EXPECT_NE(d, nullptr) << e;
        return d;
    }
    int num(const std::string& name) const { return fx_.numbers.at(name); }

    // Creates `name` of `type` (flags, target) with the given move.
    static int create(DDTCB* d, int nav, const char* name, int type, int flags = 0, int target = 0) {
        DDT_DESC desc{};
        desc.type = static_cast<uint8_t>(type);
        desc.flags = static_cast<uint8_t>(flags);
        desc.child = target;
        char key[256];
        std::snprintf(key, sizeof key, "%s", name);
        return DodSWKD(d, nav, Wrt_Vrt, TREE_T_TEXT, key, 'a', &desc);
    }
    // Goes to vertex v (by number) as a path from the root.
    static int go(DDTCB* d, int v) {
        int32_t zero = 0;
        DodSRD(d, Up_Glob, 24, TREE_T_INT, &zero);
        if (v == 17) return 0;
        int32_t n = v;
        return DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &n);
    }
    static int number(DDTCB* d) {
        int32_t n = 0;
        const int rc = DodSRK(d, 21, Rd_Key, TREE_T_INT, &n);
        return rc == 0 ? n : rc;
    }
    static std::string name(DDTCB* d) {
        char buf[256] = {};
        const int rc = DodSRK(d, 21, Rd_Key, TREE_T_TEXT, buf);
        return rc == 0 ? std::string(buf) : "rc=" + std::to_string(rc);
    }
    // The vertex the path's top node holds, whatever its state.
    static int top_vertex(DDTCB* d) { return reinterpret_cast<zepa::DDTCB*>(d)->top->vertex; }
    static int top_state(DDTCB* d) { return reinterpret_cast<zepa::DDTCB*>(d)->top->state; }
    static DDT_DESC desc(DDTCB* d) {
        DDT_DESC x{};
        DodSRD(d, 21, Rd_Dat, 'x', &x);
        return x;
    }

    zepa::testing::DodFixture fx_;
};

}  // namespace dod_test
