// The description side of a combined check (a Tree file with its Dod file):
// every vertex of the tree is compared with the description vertex that
// describes it. On a described level a tree key is the number of its
// description vertex; on a key level (whose first description child carries
// KL) the keys are the application's and the one KL vertex describes them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dod_file.h"

namespace zepa::chk {

// What a tree vertex is compared with: the classes of its key and data.
struct TreeVertexView {
    int key_type = 0;         // stored key type (0..7)
    bool key_is_integer = false;
    int32_t key_value = 0;    // an integer key's value
    int data_code = 0;        // stored data code
};

enum class DescFinding { None, KeyClass = 189, Undescribed = 190, DataClass = 191 };

class DescCheck {
public:
    explicit DescCheck(DodFile& dod) : dod_(dod) {}

    // The level below the tree's root is described by the children of 17.
    bool start();
    // Compares a vertex of the current level. `described` gets the
    // description vertex (0 when the check failed); `finding` what to report
    // (the caller reports it and, for a data class, marks the error).
    void check(const TreeVertexView& v, int32_t& described, DescFinding& finding, std::string& name);
    // Enters the level described by the children of `described` (Dn_Frst):
    // false when it has none (the level stays as it was).
    bool enter(int32_t described);
    void leave();

private:
    struct Level {
        int32_t parent;
        bool key_level;      // its first child is KL
        int32_t key_vertex;  // that child
        DdtRecord key_rec;
    };
    // A record with a reference replaced by its target's description.
    bool load(int32_t number, DdtRecord& out);

    DodFile& dod_;
    std::vector<Level> levels_;
};

// Class of a stored data code, and the data code a declared type maps to.
int data_class(int data_code);
int declared_data_code(int type);

}  // namespace zepa::chk
