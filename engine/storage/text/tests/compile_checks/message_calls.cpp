// Calls that print messages of the system library, compiled one case at a
// time by the MessageCallCheck tests: "fits" must compile, every other case
// must be refused by the compiler, because its arguments differ from the
// message's "#@" declaration.
#include "msg_library.h"

namespace {

[[maybe_unused]] int calls(char* buf, int n, long block) {
    int rc = 0;
#if defined(CHECK_fits)
    rc += zepa::msg_text(buf, 64, {"q7tr", 26}, -26);                      // %d
    rc += zepa::msg_text(buf, 64, {"q7tr", 130, 133}, n, block);           // %ld each
    rc += zepa::q7prmsg("DEBUG", {"q7msg", 3}, n, "member");               // %d %s
    rc += zepa::q7prmsg("DEBUG", {"q7tr", 9, 14}, n, -n, "key");           // %d %s each
    rc += zepa::msg_show_fmt({"q7dio", 1}, 'i', 'w');                      // none
    rc += zepa::q7prmsg("DEBUG", {"q7tr", {{157, 165}, {169, 192}}}, n);   // none in either
#elif defined(CHECK_wrong_type)
    rc += zepa::q7prmsg("DEBUG", {"q7msg", 3}, "member", "member");        // %d takes no text
#elif defined(CHECK_extra_argument)
    rc += zepa::msg_text(buf, 64, {"q7dio", 1}, n);                        // no conversion
#elif defined(CHECK_missing_argument)
    rc += zepa::msg_text(buf, 64, {"q7tr", 9}, -9);                        // the key is missing
#elif defined(CHECK_range_mismatch)
    rc += zepa::msg_text(buf, 64, {"q7tr", 101, 133}, n);                  // 130..133 take %ld
#elif defined(CHECK_ranges_mismatch)
    rc += zepa::q7prmsg("DEBUG", {"q7tr", {{157, 165}, {166, 166}}}, n);   // 166 takes %s
#elif defined(CHECK_unknown_number)
    rc += zepa::msg_text(buf, 64, {"q7dio", 500}, n);                      // no such message
#elif defined(CHECK_unknown_file)
    rc += zepa::msg_text(buf, 64, {"nosuch", 1}, n);                       // not a system file
#endif
    (void)buf;
    (void)n;
    (void)block;
    return rc;
}

}  // namespace
