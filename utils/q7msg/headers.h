// The generated C headers: ".mh", the enum of one source's message numbers,
// and ".mhh", the library's name and date. Both are CR LF text.
#pragma once

#include <string>

#include "dos_time.h"

namespace q7msg {

// The base of a ".mh" name: after the last '/', '\' or ':', up to the first
// '.', at most 19 characters.
std::string mh_base(const std::string& mh_path);
std::string mh_head(const std::string& base);
// One entry; `comments` is the comment-language letter of the command word.
std::string mh_entry(const std::string& identifier, int number, int comments, const std::string& russian,
                     const std::string& english);
std::string mh_tail(const std::string& base, int count);

// The base of a library for its ".mhh": without directory, cut at its first
// '.', at most 8 characters.
std::string mhh_base(const std::string& library);
std::string mhh_text(const std::string& base, const DateTime& date);

}  // namespace q7msg
