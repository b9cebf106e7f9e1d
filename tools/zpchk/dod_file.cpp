/*
 * Looks up Dod file entries through one engine cursor. Each lookup returns to the top level and
 * goes down again to its section, so lookups may come in any order once open has succeeded.
 * Missing keys, wrong data types and wrong lengths are told through the return value.
 */
#include "dod_file.h"

#include <cstring>

namespace zepa::chk {

namespace {
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never shifts
// into an int's sign bit.
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
}  // namespace

bool DodFile::open(const std::string& name) {
    int err = 0;
    h_ = TreeOpen(&err, name.c_str(), 'o');
    if (h_ == nullptr) return false;
    int32_t counter = 0;
    // The structure: the counter is readable and the records begin.
    if (!section(1) || TreeSD(h_, 21, Rd_Dat, TREE_T_INT, &counter) < -8) return false;
    // Section 2 must hold at least one record. After a failure here the handle stays open until
    // close or the destructor.
    return section(2) && TreeS(h_, Dn_Frst, 24) == 0 && section(3) && section(4);
}

void DodFile::close() {
    if (h_) TreeClose(h_);
    h_ = nullptr;
}

bool DodFile::section(int32_t section) {
    char ddt[] = "DDT";
    return TreeSGLVL(h_, 0) >= -8 && TreeSK(h_, Dn_Key, 24, TREE_T_TEXT, ddt) == 0 &&
           TreeSK(h_, Dn_Key, 24, TREE_T_INT, &section) == 0;
}

ReadResult DodFile::read(int32_t number, DdtRecord& out) {
    if (number <= 2 || !section(2) || TreeSK(h_, Dn_Key, 24, TREE_T_INT, &number) != 0) return ReadResult::Missing;
    if (h_->req.data_type != TREE_T_BYTES) return ReadResult::BadLength;
    uint8_t rec[DDT_RECORD_SIZE + 1] = {};
    TREE_BYTES pair{0, nullptr};
    // The null pointer asks for the length alone; rec is handed over only once that is exactly 26,
    // so a longer value cannot overrun it.
    if (TreeSD(h_, 21, Rd_Dat, TREE_T_BYTES, &pair) < -8 || pair.len != DDT_RECORD_SIZE) return ReadResult::BadLength;
    pair.ptr = rec;
    if (TreeSD(h_, 21, Rd_Dat, TREE_T_BYTES, &pair) < -8 || pair.len != DDT_RECORD_SIZE) return ReadResult::BadLength;
    out.type = rec[0];
    out.parent = le32(rec + 1);
    out.next = le32(rec + 5);
    out.first = le32(rec + 9);
    out.flags = rec[16];
    out.key_type = rec[17];
    return ReadResult::Ok;
}

bool DodFile::name_of(int32_t number, std::string& out) {
    int32_t code = 5, line = 0;
    char text[260] = {};
    if (!section(4) || TreeSK(h_, Dn_Key, 24, TREE_T_INT, &number) != 0 ||
        TreeSK(h_, Dn_Key, 24, TREE_T_INT, &code) != 0 || TreeSK(h_, Dn_Key, 24, TREE_T_INT, &line) != 0 ||
        h_->req.data_type != TREE_T_TEXT || TreeSD(h_, 21, Rd_Dat, TREE_T_TEXT, text) < -8)
        return false;
    out = text;
    return true;
}

bool DodFile::name_leads(const std::string& name, int32_t parent, int32_t number) {
    char key[260] = {};
    // At most 255 bytes go into the zeroed buffer, so the key stays terminated; a longer name is
    // looked up by its first 255.
    std::strncpy(key, name.c_str(), 255);
    int32_t found = 0;
    if (!section(3) || TreeSK(h_, Dn_Key, 24, TREE_T_TEXT, key) != 0 ||
        TreeSK(h_, Dn_Key, 24, TREE_T_INT, &parent) != 0 || h_->req.data_type != TREE_T_INT ||
        TreeSD(h_, 21, Rd_Dat, TREE_T_INT, &found) < -8)
        return false;
    return found == number;
}

}  // namespace zepa::chk
