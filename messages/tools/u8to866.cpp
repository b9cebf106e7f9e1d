// u8to866 <in> <out>: converts a message source kept in UTF-8 to code page
// 866, the code page of the message library. A character that code page 866
// lacks, or bytes that are not UTF-8, stop the build with the line number.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cp866.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: u8to866 <in.u8> <out>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "u8to866: can't open " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string u8 = text.str();
    size_t bad = 0;
    const auto out866 = q7msg::utf8_to_cp866(u8, &bad);
    if (!out866) {
        size_t line = 1;
        for (size_t i = 0; i < bad; ++i) line += u8[i] == '\n';
        std::cerr << argv[1] << ":" << line << ": not representable in code page 866\n";
        return 1;
    }
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << *out866;
        if (!out.flush()) {
            std::cerr << "u8to866: can't write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::cerr << "u8to866: can't rename " << tmp << "\n";
        return 1;
    }
    return 0;
}
