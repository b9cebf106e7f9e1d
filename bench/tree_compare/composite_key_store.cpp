// The hierarchy over composite keys, shared by the peers.
#include <cstring>

#include "kv_store.h"

namespace bench {

namespace {

// A child's composite key: the parent's key, then the child's.
struct CompositeKey {
    unsigned char bytes[2 * kKeySize];
    size_t size;
    CompositeKey(Bytes parent, Bytes child) : size(parent.size + child.size) {
        std::memcpy(bytes, parent.data, parent.size);
        std::memcpy(bytes + parent.size, child.data, child.size);
    }
    Bytes view() const { return {bytes, size}; }
};

// A record's key: "r", the parent (shifted) and optionally the field.
struct RecordKey {
    unsigned char bytes[9];
    size_t size;
    RecordKey(uint32_t parent, const uint32_t* field) : size(field != nullptr ? 9 : 5) {
        bytes[0] = 'r';
        put_be32(bytes + 1, parent << 1);
        if (field != nullptr) put_be32(bytes + 5, *field);
    }
    static void put_be32(unsigned char* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    }
    Bytes view() const { return {bytes, size}; }
};

}  // namespace

void scan_add(ScanResult& r, const void* key, size_t key_size, const void* value, size_t value_size) {
    // FNV-1a per entry, summed: the order of the entries does not matter.
    uint64_t h = 1469598103934665603ULL;
    const auto* k = static_cast<const unsigned char*>(key);
    for (size_t i = 0; i < key_size; ++i) h = (h ^ k[i]) * 1099511628211ULL;
    const auto* v = static_cast<const unsigned char*>(value);
    for (size_t i = 0; i < value_size; ++i) h = (h ^ v[i]) * 1099511628211ULL;
    r.checksum += h;
    r.count += 1;
}

bool CompositeKeyStore::put_parent(Bytes parent) { return put(parent, {"", 0}); }

bool CompositeKeyStore::put_child(Bytes parent, Bytes child, Bytes value) {
    return put(CompositeKey(parent, child).view(), value);
}

ScanResult CompositeKeyStore::scan_children(Bytes parent) {
    // The prefix also matches the parent's own entry, which is no child.
    ScanResult r = scan_prefix(parent);
    if (r.ok && r.count > 0) {
        r.count -= 1;
        ScanResult own;
        scan_add(own, "", 0, "", 0);
        r.checksum -= own.checksum;
    }
    return r;
}

ScanResult CompositeKeyStore::walk_all() { return scan(true); }

bool CompositeKeyStore::delete_subtree(Bytes parent) { return erase_prefix(parent); }

bool CompositeKeyStore::put_field(uint32_t parent, uint32_t field, Bytes value) {
    return put(RecordKey(parent, &field).view(), value);
}

bool CompositeKeyStore::get_record(uint32_t parent, void* value_out, bool* found) {
    const uint32_t first = 0;
    return get(RecordKey(parent, &first).view(), value_out, found);
}

ScanResult CompositeKeyStore::scan_record(uint32_t parent) { return scan_prefix(RecordKey(parent, nullptr).view()); }

bool CompositeKeyStore::delete_record(uint32_t parent) { return erase_prefix(RecordKey(parent, nullptr).view()); }

}  // namespace bench
