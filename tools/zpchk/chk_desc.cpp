#include "chk_desc.h"

#include "common/vertex_decode.h"

namespace zepa::chk {

int data_class(int data_code) {
    switch (data_code) {
    case 0: return 1;
    case 1: return 2;
    case 2: case 3: case 4: return 0;
    case 5: return 3;
    case 6: return 4;
    case 9: return 5;
    case 15: case 16: return 6;
    case 17: return 7;
    case 22: case 23: case 24: case 28: case 29: case 30: return 8;
    default: return 9;
    }
}

int declared_data_code(int type) {
    switch (type) {
    case 0: return 0;
    case 1: return 1;
    case 4: case 43: case 45: return 4;
    case 5: return 5;
    case 6: return 6;
    case 15: return 15;
    case 17: case 18: case 19: case 20: return 17;
    default: return 0;
    }
}

namespace {
// The key class of a declared key type, in the classes of stored key types.
int declared_key_class(int type) {
    switch (declared_data_code(type)) {
    case 1: return tools::key_class(tools::KEY_TEXT);
    case 4: return tools::key_class(tools::KEY_LONG);
    case 5: return tools::key_class(tools::KEY_FLOAT);
    case 6: return tools::key_class(tools::KEY_DOUBLE);
    default: return tools::key_class(tools::KEY_EMPTY);
    }
}
}  // namespace

bool DescCheck::load(int32_t number, DdtRecord& out) {
    if (dod_.read(number, out) != ReadResult::Ok) return false;
    if (out.type != 14) return true;
    // A reference describes its place with its target's description.
    DdtRecord target;
    if (dod_.read(out.first, target) != ReadResult::Ok) return false;
    target.parent = out.parent;
    target.next = out.next;
    out = target;
    return true;
}

bool DescCheck::start() {
    levels_.clear();
    return enter(DDT_ROOT);
}

bool DescCheck::enter(int32_t described) {
    DdtRecord d, first;
    if (!load(described, d) || d.first == 0 || !load(d.first, first)) return false;
    levels_.push_back(Level{described, (first.flags & DDT_FLAG_KL) != 0, d.first, first});
    return true;
}

void DescCheck::leave() {
    if (!levels_.empty()) levels_.pop_back();
}

void DescCheck::check(const TreeVertexView& v, int32_t& described, DescFinding& finding, std::string& name) {
    described = 0;
    finding = DescFinding::None;
    name.clear();
    if (levels_.empty()) return;
    const Level& level = levels_.back();
    DdtRecord rec;
    if (level.key_level) {
        // The key's type: the KL vertex's own when it is the key, else the
        // key type it declares for its K child.
        const DdtRecord& k = level.key_rec;
        if (tools::key_class(v.key_type) != declared_key_class((k.flags & DDT_FLAG_K) ? k.type : k.key_type)) {
            finding = DescFinding::KeyClass;
        }
        described = level.key_vertex;
        rec = level.key_rec;
        name = "K=";
    } else {
        // The tree key is the number of a child of the level's parent.
        if (!v.key_is_integer || v.key_value <= 2 || !load(v.key_value, rec) || rec.parent != level.parent) {
            finding = DescFinding::Undescribed;
            return;
        }
        described = v.key_value;
        if (!dod_.name_of(described, name)) name = "?";
        name += ".";
    }
    if (v.data_code > 0 && data_class(v.data_code) != data_class(declared_data_code(rec.type))) {
        finding = DescFinding::DataClass;
        described = 0;
    }
}

}  // namespace zepa::chk
