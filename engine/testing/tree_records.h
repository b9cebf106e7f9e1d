// Test and bench helper: a Tree file used as a table of integer keys with
// text data, on the level below the tree's root vertex, reached through the
// exported Tree and transaction functions only, so that the same code runs
// on a local file and on a file on a server ("server:path").
//
// A batch is a deterministic list of puts and deletes made from a seed; a
// model (an ordered map) replays the same batches, so a process that saw a
// batch committed can tell another process what the file must hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "q7zepa32.h"

namespace zepa::testing {

using Records = std::map<int32_t, std::string>;

// Inserts the key or rewrites its data. 0 or the Tree function's error.
inline int put_record(TREECB* t, int32_t key, const std::string& data) {
    int rc = TreeS(t, Up_Head, 24);
    if (rc < -8) return rc;
    rc = TreeSKD(t, Dn_Key, Upd_Vrt, TREE_T_INT, &key, TREE_T_TEXT, const_cast<char*>(data.c_str()));
    return rc < -8 ? rc : 0;
}

// Deletes the key when it is there. 0 or the Tree function's error.
inline int delete_record(TREECB* t, int32_t key) {
    int rc = TreeS(t, Up_Head, 24);
    if (rc < -8) return rc;
    rc = TreeSK(t, Dn_Key, 24, TREE_T_INT, &key);
    if (rc != 0) return rc < -8 ? rc : 0;
    rc = TreeS(t, 21, Del_Vrt);
    return rc < -8 ? rc : 0;
}

// Reads the key's data: 1 found, 0 missing, or the Tree function's error.
inline int read_record(TREECB* t, int32_t key, std::string* data) {
    int rc = TreeS(t, Up_Head, 24);
    if (rc < -8) return rc;
    rc = TreeSK(t, Dn_Key, 24, TREE_T_INT, &key);
    if (rc != 0) return rc < -8 ? rc : 0;
    char buf[256] = {};
    rc = TreeSD(t, 21, Rd_Dat, TREE_T_TEXT, buf);
    if (rc < -8) return rc;
    if (data != nullptr) *data = buf;
    return 1;
}

// Every record of the level, in key order. 0 or the Tree function's error.
inline int read_all_records(TREECB* t, Records* out) {
    out->clear();
    int rc = TreeS(t, Up_Head, 24);
    if (rc < -8) return rc;
    rc = TreeS(t, Dn_Frst, 24);
    while (rc == 0) {
        int32_t key = 0;
        char buf[256] = {};
        rc = TreeSKD(t, 21, Rd_Vrt, TREE_T_INT, &key, TREE_T_TEXT, buf);
        if (rc != 0) return rc < -8 ? rc : -99999;
        (*out)[key] = buf;
        rc = TreeS(t, Lvl_Nxt, 24);
    }
    return rc < -8 ? rc : 0;
}

// One change of a batch: a put (data not empty) or a delete.
struct RecordChange {
    int32_t key;
    std::string data;
};

// Batch `batch` of the worker with `seed`: `count` changes on keys in
// [first_key, first_key + key_span), about one in five a delete.
inline std::vector<RecordChange> record_batch(uint32_t seed, int batch, int count, int32_t first_key,
                                              int32_t key_span) {
    std::mt19937 rng(seed * 7919u + static_cast<uint32_t>(batch));
    std::vector<RecordChange> changes;
    changes.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int32_t key = first_key + static_cast<int32_t>(rng() % static_cast<uint32_t>(key_span));
        if (rng() % 5 == 0) {
            changes.push_back({key, ""});
        } else {
            const std::string fill(8 + rng() % 40, static_cast<char>('a' + rng() % 26));
            changes.push_back({key, "s" + std::to_string(seed) + "b" + std::to_string(batch) + "k" +
                                        std::to_string(key) + fill});
        }
    }
    return changes;
}

inline void apply_to_model(const std::vector<RecordChange>& changes, Records* model) {
    for (const RecordChange& c : changes) {
        if (c.data.empty()) model->erase(c.key);
        else (*model)[c.key] = c.data;
    }
}

// Makes the changes on the tree (inside whatever transaction is open).
// 0 or the first error.
inline int apply_to_tree(const std::vector<RecordChange>& changes, TREECB* t) {
    for (const RecordChange& c : changes) {
        const int rc = c.data.empty() ? delete_record(t, c.key) : put_record(t, c.key, c.data);
        if (rc != 0) return rc;
    }
    return 0;
}

// The first difference between the file's records and the model, "" when
// they are equal.
inline std::string records_diff(const Records& got, const Records& want) {
    auto g = got.begin();
    auto w = want.begin();
    for (; g != got.end() && w != want.end(); ++g, ++w) {
        if (g->first != w->first) {
            return g->first < w->first ? "key " + std::to_string(g->first) + " is in the file, not in the model"
                                       : "key " + std::to_string(w->first) + " is missing from the file";
        }
        if (g->second != w->second)
            return "key " + std::to_string(g->first) + ": \"" + g->second + "\", not \"" + w->second + "\"";
    }
    if (g != got.end()) return "key " + std::to_string(g->first) + " is in the file, not in the model";
    if (w != want.end()) return "key " + std::to_string(w->first) + " is missing from the file";
    return "";
}

}  // namespace zepa::testing
