// The commands of q7msg. Each returns 0 or the number of the error that
// ended it, after reporting it (msgc_error).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q7msg {

struct Options {
    int command = 0;           // first letter of the command word, lower case
    int comment_letter = 0;    // its second letter, case kept
    int russian = 0;           // console language
    int quiet = 0;             // no banner, no empty line before the usage
    bool has_date = false;     // -d given
    std::uint32_t date = 0;    // the -d date as MSG_IDEN
    std::string ignore;        // -i list
    std::string file1, file2;  // source or library; message file
    std::vector<std::string> more;  // further message files of a and d
};

int msgc_compile(const Options& o);
int msgc_list(const std::string& library);
// Adds (command 'a') or deletes ('d') one member.
int msgc_lib_update(const std::string& library, const std::string& message_file, int command);
int msgc_gen_mhh(const std::string& library, const std::string& ignore, bool has_date, std::uint32_t date);

}  // namespace q7msg
