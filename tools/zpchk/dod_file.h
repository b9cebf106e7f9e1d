// A Dod file read through the tree engine: its four sections under the key
// "DDT" of the top level (1 the vertex counter, 2 the 26-byte vertex records
// by number, 3 the name index name -> parent -> number, 4 the attributes
// number -> code -> line -> text; attribute 5 is the vertex's name).
#pragma once

#include <cstdint>
#include <string>

#include "q7zepa32.h"

namespace zepa::chk {

// DDT_VERTEX, decoded field by field.
struct DdtRecord {
    int type = 0;
    int32_t parent = 0;
    int32_t next = 0;
    int32_t first = 0;      // first child; of a reference its target
    int flags = 0;          // bit 0 K, bit 1 key declared, bit 2 KL
    int key_type = 0;
};

constexpr int32_t DDT_ROOT = 17;
constexpr int DDT_RECORD_SIZE = 26;
constexpr int DDT_FLAG_K = 0x01, DDT_FLAG_KEY_DECLARED = 0x02, DDT_FLAG_KL = 0x04;

enum class ReadResult { Ok, Missing, BadLength };

class DodFile {
public:
    ~DodFile() { close(); }
    // Opens the file and enters its sections: false when it cannot (202).
    bool open(const std::string& name);
    void close();
    ReadResult read(int32_t number, DdtRecord& out);
    // The vertex's name (attribute 5, line 0).
    bool name_of(int32_t number, std::string& out);
    // The name index leads from (name, parent) to `number`.
    bool name_leads(const std::string& name, int32_t parent, int32_t number);

private:
    // The cursor on section `section` of "DDT" (below the top level).
    bool section(int32_t section);
    TREECB* h_ = nullptr;
};

}  // namespace zepa::chk
