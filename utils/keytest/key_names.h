// The names of key codes that keytest shows.
#pragma once

#include <cstdint>
#include <string>

namespace zepa {

struct KEYNAME {
    uint32_t code;
    const char* name;
};

// The two tables of KEYNAMES: full codes (looked up first) and scan codes.
const KEYNAME* keynames_full(int* count);
const KEYNAME* keynames_scan(int* count);

// The readable name of a KEYCODE (code page 866 text).
std::string keytest_key_name(uint32_t code);

// The program: prints every key until three Esc in a row; exit code 0.
int keytest_main();

}  // namespace zepa
