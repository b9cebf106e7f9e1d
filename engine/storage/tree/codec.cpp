// The vertex codecs: value types of stored codes, key classes, key
// comparison, the text limit and the loading of keys and plain data.
#include <cmath>
#include <cstring>

#include "byte_io.h"
#include "tree_engine.h"

namespace zepa {
namespace {

constexpr int kKeyValueType[8] = {TREE_T_NONE, TREE_T_TEXT, TREE_T_INT, TREE_T_INT,
                                  TREE_T_INT, TREE_T_FLOAT, TREE_T_DOUBLE, TREE_T_NONE};

template <class T>
int cmp3(T a, T b) {
    return a > b ? 1 : (a < b ? -1 : 0);
}

// A total order on floating values, so that a level holding NaN stays
// sorted: NaN equals NaN and lies above every number.
template <class T>
int cmp_float(T a, T b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return cmp3(a, b);
}

float load_f32(const uint8_t* p) {
    ByteReader r(p, 4);
    const uint32_t bits = r.u32(0);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double load_f64(const uint8_t* p) {
    ByteReader r(p, 8);
    const uint64_t bits = static_cast<uint64_t>(r.u32(0)) | (static_cast<uint64_t>(r.u32(4)) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Text against stored bytes: strncmp over the stored length, then the value
// with more characters is the greater one.
int cmp_text(const char* value, const uint8_t* stored, int n) {
    for (int i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(value[i]);
        const unsigned char b = stored[i];
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
    return std::strlen(value) > static_cast<size_t>(n) ? 1 : 0;
}

// The comparison codec on raw stored key bytes.
int cmp_stored(const void* value, const uint8_t* key, int key_type, int text_len) {
    switch (key_type) {
    case KT_EMPTY: return 0;
    case KT_TEXT: return cmp_text(static_cast<const char*>(value), key, text_len);
    case KT_CHAR:
    case KT_SHORT:
    case KT_LONG: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return cmp3(v, vtx_int(key, key_type == KT_CHAR ? 1 : key_type == KT_SHORT ? 2 : 4));
    }
    case KT_FLOAT: {
        float v;
        std::memcpy(&v, value, 4);
        return cmp_float(v, load_f32(key));
    }
    case KT_DOUBLE: {
        double v;
        std::memcpy(&v, value, 8);
        return cmp_float(v, load_f64(key));
    }
    default: return 1;  // MinKEY sorts below every value
    }
}

}  // namespace

int value_type_of_key(int key_type) { return kKeyValueType[key_type & 7]; }

int value_type_of_data(int data_code) {
    switch (data_code) {
    case DC_TEXT: return TREE_T_TEXT;
    case DC_CHAR:
    case DC_SHORT:
    case DC_LONG: return TREE_T_INT;
    case DC_FLOAT: return TREE_T_FLOAT;
    case DC_DOUBLE: return TREE_T_DOUBLE;
    case DC_LOG_L:
    case DC_LOG_S: return TREE_T_BYTES;
    case DC_STRUCT: return TREE_T_TREE;
    default: return TREE_T_NONE;
    }
}

int key_class_of_stored(int key_type) {
    switch (key_type) {
    case KT_CHAR:
    case KT_SHORT:
    case KT_LONG: return 2;
    case KT_MINKEY: return -1;
    default: return key_type;  // EMPTY 0, TEXT 1, FLOAT 5, DOUBLE 6
    }
}

int key_class_of_value(int value_type) { return value_type == TREE_T_INT ? 2 : value_type; }

int tree_cmp_key(const void* value, int value_type, const TreeBlock& b, const Vtx& v) {
    if (v.key_type == KT_MINKEY) return 1;
    (void)value_type;  // the class check has made the types agree
    const uint8_t* key = b.area() + v.key_off;
    if (v.key_type == KT_TEXT) return cmp_stored(value, key + 1, KT_TEXT, key[0]);
    return cmp_stored(value, key, v.key_type, 0);
}

int tree_cmp_text_key(const char* value, size_t len, const TreeBlock& b, const Vtx& v) {
    if (v.key_type != KT_TEXT) return tree_cmp_key(value, TREE_T_TEXT, b, v);
    const uint8_t* key = b.area() + v.key_off;
    const size_t n = key[0];
    const int c = std::memcmp(value, key + 1, len < n ? len : n);
    if (c != 0) return c < 0 ? -1 : 1;
    // Equal over the shorter length: the value ends first (its NUL against
    // the stored byte, as in cmp_text), or the one with more characters wins.
    if (len < n) return key[1 + len] != 0 ? -1 : 0;
    return len > n ? 1 : 0;
}

int tree_compare_keys(const void* value, const void* stored, int key_type) {
    if (key_type == KT_TEXT) {
        const int c = std::strcmp(static_cast<const char*>(value), static_cast<const char*>(stored));
        return c > 0 ? 1 : (c < 0 ? -1 : 0);
    }
    return cmp_stored(value, static_cast<const uint8_t*>(stored), key_type, 0);
}

int tree_text_fits(const char* text, bool key, int usable) {
    const size_t n = std::strlen(text) + 1;
    if (n <= 200 || (n <= 255 && static_cast<size_t>(usable / 5) >= n)) return 0;
    return key ? TE_KEY_LONG : TE_DATA_LONG;
}

void tree_load_key(const TreeBlock& b, const Vtx& v, void* out) {
    const uint8_t* key = b.area() + v.key_off;
    auto* o = static_cast<uint8_t*>(out);
    switch (v.key_type) {
    case KT_TEXT:
        std::memcpy(o, key + 1, key[0]);
        o[key[0]] = 0;
        break;
    case KT_CHAR:
    case KT_SHORT:
    case KT_LONG: {
        const int32_t i = vtx_int(key, v.key_len);
        std::memcpy(o, &i, 4);
        break;
    }
    case KT_FLOAT: {
        const float f = load_f32(key);
        std::memcpy(o, &f, 4);
        break;
    }
    case KT_DOUBLE: {
        const double d = load_f64(key);
        std::memcpy(o, &d, 8);
        break;
    }
    default: o[0] = 0;
    }
}

int tree_load_data(const TreeBlock& b, const Vtx& v, void* out) {
    const uint8_t* data = b.area() + v.data_off;
    auto* o = static_cast<uint8_t*>(out);
    switch (v.data_code) {
    case DC_EMPTY: o[0] = 0; break;
    case DC_TEXT:
        std::memcpy(o, data + 1, data[0]);
        o[data[0]] = 0;
        break;
    case DC_CHAR:
    case DC_SHORT:
    case DC_LONG: {
        const int32_t i = vtx_int(data, v.data_len);
        std::memcpy(o, &i, 4);
        break;
    }
    case DC_FLOAT: {
        const float f = load_f32(data);
        std::memcpy(o, &f, 4);
        break;
    }
    case DC_DOUBLE: {
        const double d = load_f64(data);
        std::memcpy(o, &d, 8);
        break;
    }
    default: break;  // other codes leave the buffer unchanged
    }
    return 0;
}

float tree_stored_f32(const uint8_t* p) { return load_f32(p); }
double tree_stored_f64(const uint8_t* p) { return load_f64(p); }

}  // namespace zepa
