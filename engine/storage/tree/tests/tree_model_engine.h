// The engine side of the randomized tree tests: runs the model's operations
// through the exported Tree functions on one file with four handles (two
// primary handles and a duplicate of each), and compares the engine with the
// model.
//
// The handles other than the one that runs an operation stay parked on
// vertices; after every operation each parked handle must still read its
// vertex (the cursor corrections of splits and deletes keep it there), and
// now and then one steps to a neighbour, which must be the model's neighbour
// (its reference hops are right). Every check returns a fault text, empty
// when the engine agrees.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "q7zepa32.h"
#include "tree_model.h"

namespace tree_model {

// A key or a value in the form the Tree functions take.
struct Arg {
    int type = TREE_T_NONE;
    // Zero-filled, and the fill functions copy text in without a terminator, so the rest of the
    // buffer ends the string. That holds for texts of at most 255 characters.
    char text[256] = {};
    int32_t num = 0;
    float f = 0;
    double d = 0;
    // For byte data the Tree functions get the address of this pair, and the pair points into
    // `bytes`. A copied Arg would still point at the buffer of its source; returning one by value
    // elides or moves it, which keeps the vector's buffer.
    TREE_BYTES pair{0, nullptr};
    std::vector<uint8_t> bytes;

    // The result points into this object, so the Arg must outlive the call that uses it. The same
    // pointer serves for reading: the engine then writes into the member chosen by `type`, which
    // must be set beforehand.
    void* ptr() {
        switch (type) {
        case TREE_T_TEXT: return text;
        case TREE_T_INT: return &num;
        case TREE_T_FLOAT: return &f;
        case TREE_T_DOUBLE: return &d;
        case TREE_T_BYTES: return &pair;
        default: return text;   // a data pointer is required even for no data
        }
    }
};

// Fills both the text and the number whatever the type is, so that check_vertex can compare both
// halves after a read.
inline Arg key_arg(const MKey& k) {
    Arg a;
    a.type = k.is_text ? TREE_T_TEXT : TREE_T_INT;
    std::memcpy(a.text, k.text.data(), k.text.size());
    a.num = k.num;
    return a;
}

inline Arg value_arg(const MValue& v) {
    Arg a;
    a.type = v.type;
    std::memcpy(a.text, v.text.data(), v.text.size());
    a.num = v.num;
    a.f = v.f;
    a.d = v.d;
    a.bytes = v.bytes;
    a.bytes.push_back(0);   // never an empty vector: the pointer stays valid
    // Taken after the push_back, which may move the buffer. The length comes from the model's
    // value and so leaves out the extra zero: 5 bytes of data make 6 in `bytes` and a length of 5.
    a.pair = {static_cast<int32_t>(v.bytes.size()), a.bytes.data()};
    return a;
}

// Expected order of calls: in_write_transactions if wanted, open, then apply with the model before
// an operation and after with the model following it, with commit and compare in between, and
// close at the end. Nothing else may move a handle between apply and after, since after judges the
// cursors as the operation left them.
class EngineRun {
public:
    // The seed drives only where handles are parked and which of them step, so the same seed and
    // operations repeat the same checks.
    EngineRun(std::string path, uint64_t aux_seed) : path_(std::move(path)), rng_(aux_seed) {}
    // Drops the fault text, so a caller that wants to see a failing close calls close() itself;
    // the destructor then finds null handles and does nothing.
    ~EngineRun() { close(); }

    // `model` is what the file must already hold, because the handles are parked on its vertices.
    // After a fault, the handles opened so far stay set and close() releases them.
    std::string open(const MNode& model) {
        int err = 0;
        main_ = TreeOpen(&err, path_.c_str(), 'u');
        if (main_ == nullptr) return "open: " + std::to_string(err);
        second_ = TreeOpen(&err, path_.c_str(), 'o');
        if (second_ == nullptr) return "second open: " + std::to_string(err);
        int rc = TreeDUP(main_, &dup_main_);
        // Only results below -8 count as failures. The same bound is used for deletes, where
        // cursor states such as -CURSOR_LVL are regular results and must pass.
        if (rc < -8) return "duplicate: " + std::to_string(rc);
        rc = TreeDUP(second_, &dup_second_);
        if (rc < -8) return "duplicate: " + std::to_string(rc);
        // The transaction switch has to be set before this point: commit() starts by ending a
        // transaction and would otherwise find none begun.
        if (transactions_ && (rc = q7TransBegin('w', 0, main_, nullptr)) != 0) return "begin: " + std::to_string(rc);
        // The order matters: apply() relies on second_ being entry 0. main_ is not parked, since
        // it runs operations and the walks of compare().
        parked_ = {{second_, {}, false}, {dup_main_, {}, false}, {dup_second_, {}, false}};
        for (Parked& p : parked_) {
            const std::string f = park(p, model);
            if (!f.empty()) return f;
        }
        return "";
    }

    // Inside transactions a commit is the end of one and the start of the next, so that the
    // following change is covered again. Without them a checkpoint call on the main handle does
    // the work.
    std::string commit() {
        if (transactions_) {
            int rc = q7TransEnd(main_);
            if (rc != 0) return "commit: end " + std::to_string(rc);
            rc = q7TransBegin('w', 0, main_, nullptr);
            return rc == 0 ? "" : "commit: begin " + std::to_string(rc);
        }
        const int rc = TreeCP(main_);
        return rc == 0 ? "" : "commit: " + std::to_string(rc);
    }

    // Every change inside a write transaction over the file's handles (a
    // Tree file on a server changes only so).
    void in_write_transactions(bool on) { transactions_ = on; }

    // Releases the duplicates and closes both handles (the last close commits).
    std::string close() {
        // Faults are gathered rather than returned at the first one, so that a failing step does
        // not keep the later handles from being released. Duplicates go before the handles they
        // were made from, and main_ goes last.
        std::string f;
        // Ended only if q7TransList gives a positive result, which leaves out a run whose open()
        // failed before its transaction began.
        if (transactions_ && main_ != nullptr && q7TransList(nullptr, nullptr) > 0 && q7TransEnd(main_) != 0) {
            f += "end of the transaction failed; ";
        }
        if (dup_main_ != nullptr && TreeDLT(main_, &dup_main_) < -8) f += "release of a duplicate failed; ";
        if (dup_second_ != nullptr && TreeDLT(second_, &dup_second_) < -8) f += "release of a duplicate failed; ";
        if (second_ != nullptr && TreeClose(second_) != 0) f += "close of the second handle failed; ";
        if (main_ != nullptr) {
            const int rc = TreeClose(main_);
            if (rc != 0) f += "close: " + std::to_string(rc);
        }
        // Null handles turn a second close(), such as the destructor's, into a no-op.
        main_ = second_ = dup_main_ = dup_second_ = nullptr;
        parked_.clear();
        return f;
    }

    // Runs `op` on the engine; `before` is the model before the op.
    std::string apply(const Op& op, const MNode& before) {
        TREECB* h = op.handle == 1 ? second_ : main_;
        // second_ is about to leave its parked vertex, so after() must park it anew instead of
        // checking it.
        if (op.handle == 1) parked_[0].valid = false;
        // op.path must hold at least one key. For a key of level 1 the parent path is empty, and
        // go() then stops at the head.
        const Path parent(op.path.begin(), op.path.end() - 1);
        Arg k = key_arg(op.path.back());
        Arg v = value_arg(op.value);
        // Only Rewrite and Read use `n`, so for these two the path must exist in the model before
        // the operation.
        const MNode* n = find(const_cast<MNode&>(before), op.path);
        int rc = 0;
        switch (op.kind) {
        case OpKind::Insert:
            if ((rc = go(h, parent)) != 0) return "insert: parent " + std::to_string(rc);
            // A key without data goes through the key-only call. Either variant, update or write,
            // must create the vertex, as the key is new.
            if (op.value.type == TREE_T_NONE) {
                rc = TreeSK(h, Dn_Key, op.variant == 0 ? Upd_Key : Wrt_Key, k.type, k.ptr());
            } else {
                rc = TreeSKD(h, Dn_Key, op.variant == 0 ? Upd_Vrt : Wrt_Vrt, k.type, k.ptr(), v.type, v.ptr());
            }
            // Tested before the general failure: a permitted refusal is reported with its own
            // text, and the caller must then leave the model unchanged.
            if (rc == kRefused && refusable(op)) return kRefusedText;
            if (rc != 0) return "insert: " + std::to_string(rc);
            // The insert must also leave the cursor on the new vertex.
            return expect_key(h, op.path.back(), "after the insert");
        case OpKind::Rewrite:
            // Variant 1 rewrites from the parent, by key and data together; the others go to the
            // vertex first and change its data in place.
            if (op.variant == 1) {
                if ((rc = go(h, parent)) != 0) return "rewrite: parent " + std::to_string(rc);
                rc = TreeSKD(h, Dn_Key, Upd_Vrt, k.type, k.ptr(), v.type, v.ptr());
            } else {
                if ((rc = go(h, op.path)) != 0) return "rewrite: vertex " + std::to_string(rc);
                // Wrt_Dat may succeed only on a vertex with neither children nor data. On any
                // other it must give -41, and the value is then written with Upd_Dat, so both ways
                // end with the same model.
                const bool bare = n->kids.empty() && n->data.type == TREE_T_NONE;
                if (op.variant == 2) {
                    rc = TreeSD(h, 21, Wrt_Dat, v.type, v.ptr());
                    // The result of Wrt_Dat itself is judged by the common test after the switch.
                    if (bare) break;
                    if (rc != -41) return "Wrt_Dat on a vertex with data: " + std::to_string(rc);
                }
                rc = TreeSD(h, 21, Upd_Dat, v.type, v.ptr());
            }
            break;
        case OpKind::WriteExisting:
            if ((rc = go(h, parent)) != 0) return "write: parent " + std::to_string(rc);
            rc = TreeSKD(h, Dn_Key, Wrt_Vrt, k.type, k.ptr(), v.type, v.ptr());
            // Refusing the existing key with -36 is the correct outcome here, so success would be
            // a fault.
            if (rc != -36) return "Wrt_Vrt on an existing key: " + std::to_string(rc);
            return "";
        case OpKind::Delete:
            if ((rc = go(h, op.path)) != 0) return "delete: vertex " + std::to_string(rc);
            // Kept for check_after_delete, because a delete answers with a cursor state that only
            // the model after the operation can confirm.
            delete_rc_ = TreeS(h, 21, op.variant == 1 ? Ers_Vrt : Del_Vrt);
            return delete_rc_ < -8 ? "delete: " + std::to_string(delete_rc_) : "";
        case OpKind::DeleteData:
            if ((rc = go(h, op.path)) != 0) return "delete data: vertex " + std::to_string(rc);
            rc = TreeS(h, 21, op.variant == 1 ? Ers_Dat : Del_Dat);
            break;
        case OpKind::Read:
            if ((rc = go(h, op.path)) != 0) return "read: vertex " + std::to_string(rc);
            return check_vertex(h, op.path.back(), *n, op.variant == 1);
        case OpKind::Miss:
            if ((rc = go(h, parent)) != 0) return "miss: parent " + std::to_string(rc);
            rc = TreeSK(h, Dn_Key, 24, k.type, k.ptr());
            {
                // The expected state depends on the level searched: with no vertices under the
                // parent it is -CURSOR_LVL, otherwise a gap. Looking for b between a and c must
                // give -CURSOR_G_A.
                const int want = find(const_cast<MNode&>(before), parent)->kids.empty() ? -CURSOR_LVL : -CURSOR_G_A;
                if (rc != want) return "search for a missing key: " + std::to_string(rc) + ", not " + std::to_string(want);
            }
            return "";
        }
        // Reached by Rewrite and DeleteData, the cases that leave the switch with a break.
        if (rc == kRefused && refusable(op)) return kRefusedText;
        return rc == 0 ? "" : "result " + std::to_string(rc);
    }

    // A split that finds no cut may refuse the change with -99, leaving the
    // tree as it was; the model then does not change either. Only a vertex
    // of a large key and large data may be refused.
    static constexpr int kRefused = -99;
    // Not a fault: callers compare with this text to tell a refused operation from a disagreement.
    static constexpr const char* kRefusedText = "refused";
    static bool refusable(const Op& op) {
        const MKey& k = op.path.back();
        // Numbers have empty `bytes` and so count as size 0, which is never refusable. A
        // 150-character key with 149 bytes of data is not either, and -99 there is a fault.
        const size_t data = op.value.type == TREE_T_TEXT ? op.value.text.size() : op.value.bytes.size();
        return k.is_text && k.text.size() >= 150 && data >= 150;
    }

    // The checks after `op` against the model after it: the cursor a delete
    // leaves, then every parked handle.
    std::string after(const Op& op, const MNode& model) {
        // Must come before the parked handles: if second_ ran the delete, parking it again would
        // move it off the gap that this check starts from.
        if (op.kind == OpKind::Delete) {
            const std::string f = check_after_delete(op, model);
            if (!f.empty()) return f;
        }
        for (Parked& p : parked_) {
            // Uses the path from before the operation. A handle that lost its vertex gets a new
            // one from the current model and is not checked this time.
            if (p.valid && invalidated(op, p.path)) p.valid = false;
            if (!p.valid) {
                const std::string f = park(p, model);
                if (!f.empty()) return f;
                continue;
            }
            const MNode* n = find(const_cast<MNode&>(model), p.path);
            std::string f = expect_key(p.h, p.path.back(), "parked handle on " + show(p.path));
            // Reads the request fields left by expect_key, so it must follow that call. The type
            // can change under a parked handle, for example when another handle inserts the first
            // child below its vertex.
            if (f.empty() && p.h->req.data_type != n->reported_type()) {
                f = "parked handle on " + show(p.path) + ": data type " + std::to_string(p.h->req.data_type) +
                    ", not " + std::to_string(n->reported_type());
            }
            if (!f.empty()) return f;
        }
        if (!parked_.empty() && rng_.chance(15)) return step(parked_[rng_.below(static_cast<uint32_t>(parked_.size()))], model);
        return "";
    }

    // Walks the whole tree through the main handle and compares it with the
    // model: keys in order, value types, every value; level 1 backwards too.
    std::string compare(const MNode& model) {
        // compare_level needs its cursor on the parent of the level it walks; for level 1 that is
        // the head.
        int rc = TreeS(main_, Up_Head, 24);
        if (rc != 0) return "walk: Up_Head " + std::to_string(rc);
        Path path;
        std::string f = compare_level(main_, model, path);
        if (!f.empty() || model.kids.empty()) return f;
        // compare_level has brought the cursor back to the head, so Dn_Last enters level 1 again.
        // With keys a and b the results are b, a, then -CURSOR_G_B; the loop checks each result
        // before reading, and the last one is judged after it.
        rc = TreeS(main_, Dn_Last, 24);
        for (auto it = model.kids.rbegin(); it != model.kids.rend(); ++it) {
            if (rc != 0) return "backward walk: " + std::to_string(rc) + " before " + it->first.show();
            if (!(f = expect_key(main_, it->first, "backward walk")).empty()) return f;
            rc = TreeS(main_, Lvl_Pvs, 24);
        }
        return rc == -CURSOR_G_B ? "" : "backward walk ends with " + std::to_string(rc);
    }

private:
    struct Parked {
        TREECB* h;
        // A copy of the keys from level 1 down, not a pointer into the model, so it survives
        // changes to the model.
        Path path;
        bool valid;
    };

    // Descends from the head one key per level, wherever the cursor was. The first non-zero result
    // stops it and is returned; an empty path leaves the cursor at the head.
    static int go(TREECB* h, const Path& p) {
        int rc = TreeS(h, Up_Head, 24);
        for (size_t i = 0; i < p.size() && rc == 0; ++i) {
            Arg k = key_arg(p[i]);
            rc = TreeSK(h, Dn_Key, 24, k.type, k.ptr());
        }
        return rc;
    }

    // Reads the key after the move `nav`; the default 21 reads at the cursor. With `result` given,
    // a non-zero code goes to the caller instead of becoming a fault, and `out` stays untouched,
    // so such callers must look at the code before the key.
    static std::string read_key(TREECB* h, bool text, MKey& out, int nav = 21, int* result = nullptr) {
        Arg k;
        k.type = text ? TREE_T_TEXT : TREE_T_INT;
        const int rc = TreeSK(h, nav, Rd_Key, k.type, k.ptr());
        if (result != nullptr) *result = rc;
        if (rc != 0) return result != nullptr ? "" : "Rd_Key: " + std::to_string(rc);
        if (h->req.key_type != k.type) return "key type " + std::to_string(h->req.key_type);
        out.is_text = text;
        // The half that does not belong to the type is cleared, so that leftovers cannot upset a
        // comparison of keys.
        out.text = text ? std::string(k.text) : "";
        out.num = text ? 0 : k.num;
        return "";
    }

    static std::string expect_key(TREECB* h, const MKey& want, const std::string& where) {
        MKey got;
        const std::string f = read_key(h, want.is_text, got);
        if (!f.empty()) return where + ": " + f;
        return got == want ? "" : where + ": key " + got.show() + ", not " + want.show();
    }

    // Key and data of the vertex at the cursor against the model's.
    static std::string check_vertex(TREECB* h, const MKey& key, const MNode& n, bool whole) {
        std::string f = expect_key(h, key, "read of " + key.show());
        if (!f.empty()) return f;
        // expect_key has just filled the request's data type. A vertex reported as a subtree or
        // without data ends here, as there is no value to read.
        const int type = n.reported_type();
        if (h->req.data_type != type) return key.show() + ": data type " + std::to_string(h->req.data_type) + ", not " + std::to_string(type);
        if (type == TREE_T_TREE || type == TREE_T_NONE) return "";
        Arg got;
        got.type = type;
        if (type == TREE_T_BYTES) return check_bytes(h, key, n.data.bytes, whole);
        int rc = 0;
        // `whole` selects a read of key and data in one call; otherwise only the data is read.
        if (whole) {
            Arg k = key_arg(key);
            rc = TreeSKD(h, 21, Rd_Vrt, k.type, k.ptr(), got.type, got.ptr());
            if (rc == 0 && !(std::string(k.text) == key.text && k.num == key.num)) return key.show() + ": Rd_Vrt key differs";
        } else {
            rc = TreeSD(h, 21, Rd_Dat, got.type, got.ptr());
        }
        if (rc != 0) return key.show() + ": read of the data " + std::to_string(rc);
        MValue v;
        v.type = type;
        v.text = got.text;
        v.num = got.num;
        v.f = got.f;
        v.d = got.d;
        return v == n.data ? "" : key.show() + ": data " + v.show() + ", not " + n.data.show();
    }

    // Byte data: the stored length, the whole data with guard bytes behind
    // it, and (whole = false) a part of it.
    static std::string check_bytes(TREECB* h, const MKey& key, const std::vector<uint8_t>& want, bool whole) {
        // A null pointer with length 0 asks for the stored length alone, which comes back in
        // p.len.
        TREE_BYTES p{0, nullptr};
        int rc = TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p);
        if (rc != 0 || p.len != static_cast<int32_t>(want.size())) {
            return key.show() + ": byte length " + std::to_string(p.len) + " (" + std::to_string(rc) + "), not " + std::to_string(want.size());
        }
        // A partial read takes half the data plus one byte: 6 of 10, 2 of 3. Below two bytes there
        // is no part to take, and empty data is done once its length is right.
        const size_t n = whole || want.size() < 2 ? want.size() : want.size() / 2 + 1;
        if (n == 0) return "";
        // The 16 extra bytes are guards; any that no longer holds 0xEE shows a write beyond the
        // requested length.
        std::vector<uint8_t> buf(n + 16, 0xEE);
        p = {static_cast<int32_t>(n), buf.data()};
        rc = TreeSD(h, 21, Rd_Dat, TREE_T_BYTES, &p);
        // After a partial read the length must be the number of bytes asked for, not the stored
        // length.
        if (rc != 0 || p.len != static_cast<int32_t>(n)) return key.show() + ": read of " + std::to_string(n) + " bytes gave " + std::to_string(p.len);
        if (!std::equal(want.begin(), want.begin() + static_cast<long>(n), buf.begin())) return key.show() + ": byte data differs";
        for (size_t i = n; i < buf.size(); ++i) {
            if (buf[i] != 0xEE) return key.show() + ": byte read wrote past its length";
        }
        return "";
    }

    // Enters with the cursor on the vertex at `path`, or at the head for an empty path, and leaves
    // it there again through Up_Stk. The caller's Lvl_Nxt depends on that return after each
    // subtree.
    std::string compare_level(TREECB* h, const MNode& parent, Path& path) {
        int rc = TreeS(h, Dn_Frst, 24);
        // Only an empty tree comes here, since vertices without children are handled by
        // check_vertex and not by recursion.
        if (parent.kids.empty()) {
            if (rc != -CURSOR_LVL) return "walk " + show(path) + ": empty level gives " + std::to_string(rc);
        } else {
            auto it = parent.kids.begin();
            for (; rc == 0; rc = TreeS(h, Lvl_Nxt, 24), ++it) {
                MKey got;
                // The key type follows from the level, counted from 1: the children of an empty
                // path are on level 1.
                const bool text = text_level(path.size() + 1);
                std::string f = read_key(h, text, got);
                if (!f.empty()) return "walk " + show(path) + ": " + f;
                // Tested after the read, so that the message can name the surplus key.
                if (it == parent.kids.end()) return "walk " + show(path) + ": extra key " + got.show();
                if (!(got == it->first)) return "walk " + show(path) + ": key " + got.show() + ", not " + it->first.show();
                if (it->second.kids.empty()) {
                    f = check_vertex(h, it->first, it->second, false);
                } else if (h->req.data_type != TREE_T_TREE) {
                    f = it->first.show() + ": data type " + std::to_string(h->req.data_type) + " for a subtree";
                } else {
                    path.push_back(it->first);
                    f = compare_level(h, it->second, path);
                    path.pop_back();
                }
                if (!f.empty()) return "walk " + show(path) + ": " + f;
            }
            // Model keys left over mean that the engine's level ended early. With none left, the
            // walk must still have stopped with -CURSOR_G_E and not with an error.
            if (it != parent.kids.end()) return "walk " + show(path) + ": " + it->first.show() + " missing (" + std::to_string(rc) + ")";
            if (rc != -CURSOR_G_E) return "walk " + show(path) + ": the level ends with " + std::to_string(rc);
        }
        rc = TreeS(h, Up_Stk, 24);
        return rc == 0 ? "" : "walk " + show(path) + ": Up_Stk " + std::to_string(rc);
    }

    // After Del_Vrt: LVL when the level became empty, else a gap from which
    // Lvl_Nxt reaches the deleted key's successor.
    std::string check_after_delete(const Op& op, const MNode& model) {
        TREECB* h = op.handle == 1 ? second_ : main_;
        const Path parent(op.path.begin(), op.path.end() - 1);
        const MNode* up = find(const_cast<MNode&>(model), parent);
        if (up->kids.empty()) {
            return delete_rc_ == -CURSOR_LVL ? "" : "delete of the last vertex of a level gives " + std::to_string(delete_rc_);
        }
        if (delete_rc_ != -CURSOR_G_A && delete_rc_ != -CURSOR_G_E) return "delete gives " + std::to_string(delete_rc_);
        // The model no longer holds the deleted key, so upper_bound gives its successor: after
        // deleting b from a, b, c it is c.
        auto next = up->kids.upper_bound(op.path.back());
        MKey got;
        int rc = 0;
        // This moves the handle off the gap. That does no harm: operations start again from the
        // head, and second_ is parked anew.
        const std::string f = read_key(h, op.path.back().is_text, got, Lvl_Nxt, &rc);
        if (!f.empty()) return "after the delete: " + f;
        if (next == up->kids.end()) return rc == -CURSOR_G_E ? "" : "after deleting the last vertex Lvl_Nxt gives " + std::to_string(rc);
        if (rc != 0) return "after the delete Lvl_Nxt gives " + std::to_string(rc) + ", not " + next->first.show();
        return got == next->first ? "" : "after the delete Lvl_Nxt reaches " + got.show() + ", not " + next->first.show();
    }

    // A parked cursor is lost with its vertex or with a subtree above it.
    static bool invalidated(const Op& op, const Path& p) {
        // True if the operation's path is the parked path or lies above it: operation a covers
        // both a and a/5.
        const bool prefix = op.path.size() <= p.size() && std::equal(op.path.begin(), op.path.end(), p.begin());
        switch (op.kind) {
        case OpKind::Delete: return prefix;
        case OpKind::Rewrite:
        // A change of data keeps a handle parked on that very vertex and drops only those below
        // it, whose subtree is gone.
        case OpKind::DeleteData: return prefix && op.path.size() < p.size();
        default: return false;
        }
    }

    std::string park(Parked& p, const MNode& model) {
        p.path.clear();
        const MNode* n = &model;
        while (!n->kids.empty()) {
            // Picks a random child on each level and goes on down until chance or a vertex without
            // children stops it, so handles rest at differing depths.
            auto it = std::next(n->kids.begin(), static_cast<long>(rng_.below(static_cast<uint32_t>(n->kids.size()))));
            p.path.push_back(it->first);
            n = &it->second;
            if (rng_.chance(40)) break;
        }
        // An empty model offers no vertex. The handle stays unparked without a fault, and after()
        // tries again following the next operation.
        p.valid = !p.path.empty();
        if (!p.valid) return "";
        const int rc = go(p.h, p.path);
        return rc == 0 ? "" : "parking on " + show(p.path) + ": " + std::to_string(rc);
    }

    // A parked handle steps to its next or previous vertex.
    std::string step(Parked& p, const MNode& model) {
        if (!p.valid) return "";
        const bool forward = rng_.chance(50);
        const Path parent(p.path.begin(), p.path.end() - 1);
        const MNode* up = find(const_cast<MNode&>(model), parent);
        // Present because after() has just checked the parked handles against this same model.
        auto it = up->kids.find(p.path.back());
        MKey got;
        int rc = 0;
        const std::string where = std::string(forward ? "Lvl_Nxt" : "Lvl_Pvs") + " of a parked handle from " + show(p.path);
        const std::string f = read_key(p.h, p.path.back().is_text, got, forward ? Lvl_Nxt : Lvl_Pvs, &rc);
        if (!f.empty()) return where + ": " + f;
        const bool at_end = forward ? std::next(it) == up->kids.end() : it == up->kids.begin();
        if (at_end) {
            p.valid = false;   // at an end state: park again before the next check
            const int want = forward ? -CURSOR_G_E : -CURSOR_G_B;
            return rc == want ? "" : where + ": " + std::to_string(rc) + ", not " + std::to_string(want);
        }
        // `it` has a neighbour on that side here, as the end cases have returned above.
        const MKey& want = forward ? std::next(it)->first : std::prev(it)->first;
        if (rc != 0 || !(got == want)) return where + ": " + std::to_string(rc) + " " + got.show() + ", not " + want.show();
        // A step stays within its level, so only the last key changes; the next check then expects
        // the handle at the neighbour.
        p.path.back() = want;
        return "";
    }

    std::string path_;
    Rng rng_;
    TREECB* main_ = nullptr;
    TREECB* second_ = nullptr;
    TREECB* dup_main_ = nullptr;
    TREECB* dup_second_ = nullptr;
    std::vector<Parked> parked_;
    // Set by apply() for a delete and read by after() for the same operation.
    int delete_rc_ = 0;
    bool transactions_ = false;
};

}  // namespace tree_model
