/*
 * Looks up names and vertex numbers in a Dod file by walking it as a plain tree. way_dod goes down
 * to "DDT" and then to one of two sections, and the cursor rests there while the items are handled
 * in turn. Both print helpers start from that level and go back to it before they return,
 * otherwise the next item would be looked up from the wrong place.
 */
#include <cstdio>
#include <cstdlib>

#include "q7zepa32.h"
#include "way_commands.h"
#include "way_key.h"

namespace zepa::way {

namespace {

// Sections of a Dod file below its "DDT" vertex.
constexpr int32_t SECTION_NAMES = 3;
constexpr int32_t SECTION_ATTRIBUTES = 4;
constexpr int32_t ATTRIBUTE_NAME = 5;

// The name of vertex `number`: line 0 of its name attribute.
int print_name(TREECB* h, int32_t number) {
    const int level = h->global_level;
    char text[260] = {};
    int32_t code = ATTRIBUTE_NAME;
    int rc = TreeSK(h, Dn_Key, 24, TREE_T_INT, &number);
    if (rc == 0) rc = TreeSK(h, Dn_Key, 24, TREE_T_INT, &code);
    if (rc == 0) rc = TreeS(h, Dn_Frst, 24);
    if (rc == 0) rc = TreeSD(h, 21, Rd_Dat, TREE_T_TEXT, text);
    TreeSGLVL(h, level);
    std::printf("\n#%-5d  %s", static_cast<int>(number), rc == 0 && text[0] ? text : "???");
    return rc;
}

// Every (vertex number, parent number) pair that carries `name`.
int print_numbers(TREECB* h, const std::string& arg) {
    // Only an argument with a leading quote is parsed, so a name such as D1 stays text instead of
    // becoming a double.
    const std::string name = arg.empty() || arg[0] != '\'' ? arg : way_parse_key(arg).text;
    const int level = h->global_level;
    char key[256];
    std::snprintf(key, sizeof key, "%s", name.c_str());
    int rc = TreeSK(h, Dn_Key, 24, TREE_T_TEXT, key);
    if (rc == 0) rc = TreeS(h, Dn_Frst, 24);
    std::printf("\nKey: %s\n", name.c_str());
    while (rc == 0) {
        int32_t parent = 0, number = 0;
        rc = TreeSKD(h, 21, Rd_Vrt, TREE_T_INT, &parent, TREE_T_INT, &number);
        // The step to the next pair comes before the print, so the last pair is still shown when
        // that step fails and ends the loop.
        if (rc == 0) rc = TreeS(h, Lvl_Nxt, 24);
        else parent = number = 0;
        std::printf("   #%d (%d)\n", static_cast<int>(number), static_cast<int>(parent));
    }
    TreeSGLVL(h, level);
    return rc;
}

}  // namespace

int way_dod(bool by_number, const std::string& dod_file, const std::vector<std::string>& items) {
    int err = 0;
    DDTCB* d = DodOpen(&err, dod_file.c_str(), 'r');
    if (d == nullptr) return err;
    DodClose(d);
    TREECB* h = TreeOpen(&err, dod_file.c_str(), 'r');
    if (h == nullptr) return err;
    int32_t section = by_number ? SECTION_ATTRIBUTES : SECTION_NAMES;
    char ddt[] = "DDT";
    int rc = TreeSK(h, Dn_Key, 24, TREE_T_TEXT, ddt);
    if (rc == 0) rc = TreeSK(h, Dn_Key, 24, TREE_T_INT, &section);
    if (rc != 0) {
        TreeClose(h);
        return rc;
    }
    for (const std::string& item : items) {
        // Base 0 reads 0x1F as 31 and 010 as 8. The result of the last item replaces the earlier
        // ones.
        rc = by_number ? print_name(h, static_cast<int32_t>(std::strtol(item.c_str(), nullptr, 0)))
                       : print_numbers(h, item);
    }
    std::printf("\n");
    TreeClose(h);
    return rc;
}

}  // namespace zepa::way
