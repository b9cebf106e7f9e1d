// The name under which the engine looks for a DA file's undo journal: the
// DA file's name with its last '.' and only the first character after it,
// then "SJ" (data.tre -> data.tSJ); a name ending in '.' gets "0SJ", a name
// without '.' in its base name gets ".0SJ".
#pragma once

#include <string>

namespace zepa::q7da {

std::string sj_journal_name(const std::string& da_name);
// The extension of that name, with its '.' (".tSJ").
std::string sj_extension(const std::string& da_name);

}  // namespace zepa::q7da
