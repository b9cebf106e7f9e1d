// The description layer's access to its two tree handles: positioning in
// the sections of the Dod file, the vertex record codec, record reads and
// writes and the name index lookup.
#include <cstdio>
#include <cstring>

#include "byte_io.h"
#include "ddt.h"
#include "tree_engine.h"

namespace zepa {

// The target of a read whose stored value may be of any type: a text of up
// to 255 characters and its NUL, a number, or a byte pair at its start.
struct WideRead {
    TREE_BYTES pair{};
    char room[272] = {};
};

void ddt_encode_record(const DdtRecord& r, uint8_t out[DDT_RECORD_SIZE]) {
    ByteWriter w(out, DDT_RECORD_SIZE);
    w.zero(0, DDT_RECORD_SIZE);
    w.u8(0, r.type);
    w.i32(1, r.parent);
    w.i32(5, r.next);
    w.i32(9, r.child);
    w.bytes(13, r.format, 3);
    w.u8(16, r.flags);
    w.u8(17, r.key_type);
}

DdtRecord ddt_decode_record(const uint8_t in[DDT_RECORD_SIZE]) {
    ByteReader rd(in, DDT_RECORD_SIZE);
    DdtRecord r;
    r.type = rd.u8(0);
    r.parent = rd.i32(1);
    r.next = rd.i32(5);
    r.child = rd.i32(9);
    rd.bytes(13, r.format, 3);
    r.flags = rd.u8(16);
    r.key_type = rd.u8(17);
    return r;
}

bool ddt_type_allowed(int type) {
    switch (type) {
    case DT_NONE: case DT_TEXT: case DT_LONG: case DT_FLOAT: case DT_DOUBLE: case DT_LIST: case DT_REF:
    case DT_BYTES: case DT_INNER: case DT_KEY_LEVEL: case DT_GROUP1: case DT_GROUP8: case DT_DATE:
    case DT_TIME: return true;
    default: return false;
    }
}

bool ddt_type_has_children(int type) {
    return type == DT_NONE || type == DT_INNER || type == DT_KEY_LEVEL || type == DT_GROUP1 ||
           type == DT_GROUP8;
}

int ddt_tree(TREECB* h, int nav, int act, int key_type, const void* key, int data_type, void* data,
             int mask) {
    return tree_request(h, nav, act, key_type, const_cast<void*>(key), data_type, data, mask);
}

int ddt_at_top(TREECB* h) {
    if (h->global_level >= 1) {
        int32_t level = 1;
        const int rc = ddt_tree(h, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level, 2);
        if (rc == 0) return 0;
        if (rc < -8) return rc;
    }
    int32_t level = 0;
    if (h->global_level > 0) {
        const int rc = ddt_tree(h, Up_Glob, 24, 0, nullptr, TREE_T_INT, &level, 2);
        if (rc < -8) return rc;
    }
    return ddt_tree(h, Dn_Key, 24, TREE_T_TEXT, "DDT", 0, nullptr, 1);
}

int ddt_at_record(TREECB* h, int32_t sec, int32_t key) {
    int rc = ddt_at_top(h);
    if (rc != 0) return rc < -8 ? rc : DE_STRUCT;
    rc = ddt_tree(h, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1);
    if (rc != 0) return rc < -8 ? rc : DE_STRUCT;
    return ddt_tree(h, Dn_Key, 24, TREE_T_INT, &key, 0, nullptr, 1);
}

int ddt_read_record(TREECB* h, int32_t v, DdtRecord* rec) {
    int rc = ddt_at_record(h, SEC_RECORDS, v);
    if (rc < -8) return rc;
    if (rc != 0) return DE_NO_RECORD;
    // The stored data decides what a read delivers, whatever type is asked
    // for: the pair lies at the start of a wide area that any stored value
    // fits, and only a byte string of the record's length is accepted.
    uint8_t scratch[256];
    WideRead area;
    area.pair = TREE_BYTES{static_cast<int32_t>(sizeof scratch), scratch};
    rc = ddt_tree(h, 21, Rd_Dat, 0, nullptr, TREE_T_BYTES, &area, 2);
    if (rc < -8) return rc;
    if (rc != 0 || h->req.data_type != TREE_T_BYTES || area.pair.len != DDT_RECORD_SIZE) return DE_STRUCT;
    *rec = ddt_decode_record(scratch);
    return 0;
}

int ddt_write_record(DDTCB* d, int32_t v, const DdtRecord& rec) {
    int rc = ddt_at_record(d->vh, SEC_RECORDS, v);
    if (rc < -8) return rc;
    uint8_t bytes[DDT_RECORD_SIZE];
    ddt_encode_record(rec, bytes);
    TREE_BYTES b{DDT_RECORD_SIZE, bytes};
    // Upd_Vrt writes the key when missing and replaces the data otherwise.
    rc = ddt_tree(d->vh, Lvl_Key, Upd_Vrt, TREE_T_INT, &v, TREE_T_BYTES, &b, 3);
    return rc < -8 ? rc : 0;
}

int ddt_name_lookup(DDTCB* d, const char* name, int32_t parent, int32_t* number) {
    int rc = ddt_at_top(d->nh);
    if (rc != 0) return rc < -8 ? rc : DE_STRUCT;
    int32_t sec = SEC_NAMES;
    rc = ddt_tree(d->nh, Dn_Key, 24, TREE_T_INT, &sec, 0, nullptr, 1);
    if (rc != 0) return rc < -8 ? rc : DE_STRUCT;
    char key[DDT_NAME_MAX + 1];
    std::snprintf(key, sizeof key, "%s", name);
    rc = ddt_tree(d->nh, Dn_Key, 24, TREE_T_TEXT, key, 0, nullptr, 1);
    if (rc < -8) return rc;
    if (rc != 0) return DE_NOT_FOUND;
    rc = ddt_tree(d->nh, Dn_Key, 24, TREE_T_INT, &parent, 0, nullptr, 1);
    if (rc < -8) return rc;
    if (rc != 0) return DE_NOT_FOUND;
    return ddt_read_long(d->nh, number);
}

int ddt_read_long(TREECB* h, int32_t* out) {
    WideRead area;
    const int rc = ddt_tree(h, 21, Rd_Dat, 0, nullptr, TREE_T_INT, &area, 2);
    if (rc < -8) return rc;
    if (rc != 0 || h->req.data_type != TREE_T_INT) return DE_STRUCT;
    std::memcpy(out, &area, 4);
    return 0;
}

int ddt_read_text(TREECB* h, char* out) {
    WideRead area;
    const int rc = ddt_tree(h, 21, Rd_Dat, 0, nullptr, TREE_T_TEXT, &area, 2);
    if (rc < -8) return rc;
    if (rc != 0 || h->req.data_type != TREE_T_TEXT) return DE_STRUCT;
    char text[DDT_NAME_MAX + 1];
    std::memcpy(text, &area, DDT_NAME_MAX);
    text[DDT_NAME_MAX] = '\0';
    std::memcpy(out, text, std::strlen(text) + 1);
    return 0;
}

}  // namespace zepa
