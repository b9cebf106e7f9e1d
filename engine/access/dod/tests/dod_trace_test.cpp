// The description trace: its lines to the character.
#include <cstring>
#include <string>

#include "dod_test.h"

namespace dod_test {
namespace {

using Trace = DodTest;

TEST_F(Trace, GoldenLines) {
    // The fixture numbers vertices upward from the root's 17, so KL, E, A and B become 18 to 21;
    // the DN=20 and DN=21 in the expected text are A and B.
    DDTCB* d = build("KL a\n  E s\n    A i K\n    B t\n");
    ASSERT_NE(d, nullptr);
    auto* h = reinterpret_cast<zepa::DDTCB*>(d);
    std::strcpy(h->trace_name, "T1");
    h->trace = 1;
    // Drops what was captured so far, so the comparison starts at the first traced move.
    ui_->clear();
    DodSRK(d, Dn_Key, 24, TREE_T_TEXT, const_cast<char*>("KL"));
    DodSR(d, Dn_Frst, 24);
    DodSR(d, Dn_Frst, 24);
    // No sibling has this name, so the path top keeps A's node without standing on a vertex; the
    // next Dn_Frst therefore reports message 14 at level 04.
    DodSRK(d, Lvl_Key, 24, TREE_T_TEXT, const_cast<char*>("NONE"));
    DodSR(d, Dn_Frst, 24);
    // From here the lines also carry the vertex details and the key passed in, as in
    // K=000000000000000021 for B.
    h->trace = 3;
    DDT_DESC x{};
    DodSRD(d, Up_Stk, Rd_Dat, 'x', &x);
    int32_t n = num("B");
    DodSRK(d, Lvl_Key, 24, TREE_T_INT, &n);
    DodSR(d, Up_Head, 24);
    // Closing comes before the comparison because it writes the final CLOSE line.
    EXPECT_EQ(DodClose(d), 0);
    // Without a message library the type names and texts are the
    // "Message #n file 'q7tr'" stand-ins, cut to 14 characters.
    const std::string expected =
        "DDT:       T1 Dn_Key           01 KL Message #120 f  \n"
        "DDT:       T1 Dn_Frst           02 E Message #119 f  \n"
        "DDT:       T1 Dn_Frst            03 A Message #106 f , K=Y \n"
        "DDT:       T1 Lvl_Key            03 NONE Message #109 f \n"
        "Message #10 file 'q7tr'\n"
        "\n"
        "DDT:       T1 Dn_Frst             04 ? Message #109 f \n"
        "Message #14 file 'q7tr'\n"
        "\n"
        "DDT:       T1 Up_Stk  Rd_Dat     03 ? Message #109 f \n"
        "Message #10 file 'q7tr'\n"
        "        DN=20 KL=N K=Y SL=3  >>                       PF= K=Y \n"
        "\n"
        "DDT:       T1 Lvl_Key            03 B Message #103 f          DN=21 KL=N K=N SL=3  >> "
        "K=000000000000000021\n"
        "\n"
        "DDT:       T1 Up_Head            03 B Message #103 f  \n"
        "Message #78 file 'q7tr'\n"
        "        DN=21 KL=N K=N SL=3  >>                      \n"
        "\n"
        "DDT:       T1 CLOSE   fx.dod\n";
    EXPECT_EQ(trace(), expected);
}

}  // namespace
}  // namespace dod_test
