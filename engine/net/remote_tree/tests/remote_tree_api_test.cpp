// The Tree functions walked through one scenario on Tree files of a server
// and again on local files: every result and every read-back must be the
// same. Changes run inside transactions, as they must on a server; the
// scenario also moves a vertex from a server's file to a local one in one
// transaction. Outside a transaction a server's tree only duplicates and
// releases handles (-23 for everything else).
#include "remote_tree_fixture.h"
#include "tree_dump.h"

#include <cstring>
#include <string>

namespace remote_tree_test {
namespace {

// The scenario on `a` and `b` (one server, or local) and the local file
// `c`: a transcript of every result.
std::string walk(const std::string& a, const std::string& b, const std::string& c) {
    std::string out;
    auto rec = [&](const char* what, long rc) { out += std::string(what) + " " + std::to_string(rc) + "\n"; };
    int err = 0;
    TREECB* h = TreeOpenEx(&err, a.c_str(), 'c', nullptr, 5);
    rec("TreeOpenEx", err);
    TREECB* g = TreeOpen(&err, b.c_str(), 'c');
    rec("TreeOpen", err);
    TREECB* l = TreeOpen(&err, c.c_str(), 'c');
    rec("TreeOpen local", err);
    if (h == nullptr || g == nullptr || l == nullptr) return out;
    TREECB* d = nullptr;
    rec("TreeDUP", TreeDUP(h, &d));
    rec("TreeDLT", TreeDLT(h, &d));
    int32_t k = 1;
    // The list's own write transaction, ended with the list.
    rec("TreeV", TreeV(h, 235, 246 | (TREE_T_INT << 8), &k, 0));

    rec("q7TransBegin", q7TransBegin('w', 0, h, g, nullptr));
    for (k = 2; k <= 40; ++k) {
        int32_t v = k * 3;
        TreeSGLVL(h, 0);
        if (TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_INT, &k, TREE_T_INT, &v) != 0) rec("insert", k);
    }
    k = 50;
    rec("TreeSGLVL", TreeSGLVL(h, 0));
    rec("TreeSK Upd_Key", TreeSK(h, Dn_Key, Upd_Key, TREE_T_INT, &k));
    for (const char* s : {"e", "a", "c", "b", "d"}) {
        char key[8], data[8];
        std::strcpy(key, s);
        std::strcpy(data, (std::string(s) + s).c_str());
        if (TreeSKD(h, Dn_Key, Upd_Vrt, TREE_T_TEXT, key, TREE_T_TEXT, data) != 0) rec("subtree insert", s[0]);
        TreeS(h, Up_Stk, 24);
    }
    rec("levels", h->global_level * 100 + h->local_level);
    rec("TreeSAV", TreeSAV(h));
    rec("TreeS Dn_Last", TreeS(h, Dn_Last, 24));
    char key[256] = {};
    rec("TreeSK Rd_Key", TreeSK(h, 21, Rd_Key, 0, key));
    out += key + std::string("\n");
    rec("TreeSLVL", TreeSLVL(h, 0));
    rec("TreeRST", TreeRST(h));
    int32_t at = 0;
    rec("TreeSK after TreeRST", TreeSK(h, 21, Rd_Key, TREE_T_INT, &at));
    rec("key", at);
    rec("TreeDUP inside", TreeDUP(h, &d));
    rec("TreeSK on the duplicate", TreeSK(d, 21, Rd_Key, TREE_T_INT, &at));
    rec("TreeDLT inside", TreeDLT(h, &d));
    rec("TreeS Dn_Frst", TreeS(g, Dn_Frst, 24));
    rec("TreeCPY Cpy_Vrt", TreeCPY(Cpy_Vrt, h, g));
    char extra[8] = "f", value[8] = "ff";
    rec("insert in the copy", TreeSKD(g, Dn_Key, Upd_Vrt, TREE_T_TEXT, extra, TREE_T_TEXT, value));
    rec("TreeS Up_Stk", TreeS(g, Up_Stk, 24));
    int count = 0;
    rec("q7TreeAdd", q7TreeAdd(nullptr, h, g, nullptr, &count));
    rec("added", count);
    k = 9;
    TreeSGLVL(h, 0);
    rec("TreeSK Del_Vrt", TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k));
    rec("q7TransEnd", q7TransEnd(h));

    // A server's file and a local file in one transaction.
    rec("q7TransBegin mixed", q7TransBegin('w', 0, h, l, nullptr));
    k = 7;
    TreeSGLVL(h, 0);
    rec("TreeSK", TreeSK(h, Dn_Key, 24, TREE_T_INT, &k));
    rec("TreeS Dn_Frst", TreeS(l, Dn_Frst, 24));
    rec("TreeCPY Mov_Vrt", TreeCPY(Mov_Vrt, h, l));
    rec("q7TransEnd mixed", q7TransEnd(h));
    rec("TreeCP", TreeCP(h));
    rec("TreeClose local", TreeClose(l));
    rec("TreeClose", TreeClose(g));
    rec("TreeClose", TreeClose(h));

    for (const std::string* name : {&a, &b, &c}) {
        h = TreeOpen(&err, name->c_str(), 'r');
        rec("TreeOpen r", err);
        if (h == nullptr) continue;
        rec("q7TransBegin r", q7TransBegin('r', 0, h, nullptr));
        out += tree_test::dump(h) + "\n";
        k = 2;
        rec("change in a read transaction", TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k));
        rec("q7TransEnd r", q7TransEnd(h));
        rec("TreeClose", TreeClose(h));
    }
    return out;
}

TEST_P(RemoteTreeBoth, EveryTreeFunctionGivesWhatItGivesOnALocalFile) {
    const std::string local = walk(path("a.tre"), path("b.tre"), path("la.tre"));
    ASSERT_EQ(local.find("TreeOpen r -"), std::string::npos) << local;
    const std::string remote_run = walk(remote("a.tre"), remote("b.tre"), path("lb.tre"));
    EXPECT_EQ(remote_run, local);
}

TEST_F(RemoteTreeTest, OutsideATransactionOnlyDuplicatesRun) {
    int err = 0;
    TREECB* h = TreeOpen(&err, remote("o.tre").c_str(), 'c');
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(TreeS(h, Dn_Frst, 24), -23);
    int32_t k = 1;
    EXPECT_EQ(TreeSK(h, Dn_Key, Wrt_Key, TREE_T_INT, &k), -23);
    TREECB* d = nullptr;
    ASSERT_EQ(TreeDUP(h, &d), 0);
    EXPECT_NE(d->server_cursor, 0) << "a duplicate has a server cursor of its own";
    EXPECT_NE(d->server_cursor, h->server_cursor);
    EXPECT_EQ(TreeDLT(h, &d), 0);
    EXPECT_EQ(TreeClose(h), 0);
}

}  // namespace
}  // namespace remote_tree_test
