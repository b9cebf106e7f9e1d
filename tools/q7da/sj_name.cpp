/*
 * Builds the journal name by cutting the DA name after the first character of its last extension;
 * sj_extension builds that same name and returns its tail, so the two cannot disagree.
 */
#include "q7da/sj_name.h"

namespace zepa::q7da {

std::string sj_journal_name(const std::string& da_name) {
    const size_t slash = da_name.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = da_name.rfind('.');
    // A dot before the base name belongs to a directory: "a.b/t" gives "a.b/t.0SJ".
    if (dot == std::string::npos || dot < base) return da_name + ".0SJ";
    if (dot + 1 == da_name.size()) return da_name + "0SJ";
    // For "data.tre" the dot is at 4, so six characters, "data.t", are kept.
    return da_name.substr(0, dot + 2) + "SJ";
}

std::string sj_extension(const std::string& da_name) {
    const std::string j = sj_journal_name(da_name);
    // Each branch above yields a name with a dot, so rfind always succeeds.
    const size_t dot = j.rfind('.');
    return j.substr(dot);
}

}  // namespace zepa::q7da
