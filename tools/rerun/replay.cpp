// Replay of one "TREE:" line: the Tree call that wrote it, run again and
// checked against what the line recorded (the result and the local level).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attach.h"
#include "rerun.h"
#include "trace_line.h"
#include "tree_engine.h"
#include "tree_twotree.h"
#include "transaction.h"

namespace zepa::rerun {
namespace {

// Reads store values in their stored type: a key needs 256 bytes, text data
// its stored length and a NUL (at most a block), byte data a TREE_BYTES pair.
constexpr size_t kReadBuffer = 65536 + 16;

int fail_at(int rc, const char* what) {
    say("%s ERR = %d. Line #%ld File: %s\n", what, rc, place().number, place().path.c_str());
    return rc;
}

// Set when the line itself was at fault: its message is printed already, so
// no engine error line follows.
bool g_line_fault = false;

int missing(int rc, const char* format) {
    say(format, place().number, place().path.c_str());
    g_line_fault = true;
    return rc;
}

int unknown_ident(const std::string& name) {
    say("Unknown Identifier: %s. Line #%ld in file: %s\n", name.c_str(), place().number, place().path.c_str());
    g_line_fault = true;
    return -13;
}

struct Values {
    Value key, data;
};

// The key, then the data, of the line. The trace shows a value it cannot
// write as a value (an empty vertex, a subtree, a reference) as a message
// text: that is a fault of the line only for an op that needs the value.
int read_values(LineCursor& c, Values& v, bool need_key, bool need_data) {
    if (parse_value(c, 'k', v.key) < 0) {
        if (need_key) return missing(-18, "Bad Key. Line #%ld in file: %s\n");
        v.key = Value{};
    } else if (v.key.type != kNoValue && parse_value(c, 'd', v.data) < 0) {
        if (need_data) return missing(-18, "Bad Data. Line #%ld in file: %s\n");
        v.data.type = kNoValue;
    }
    if (need_key && v.key.type == kNoValue) return missing(-16, "Key skipped. Line #%ld in file: %s\n");
    if (need_data && v.data.type == kNoValue) return missing(-17, "Data skipped. Line #%ld in file: %s\n");
    return 0;
}

int run_read(TREECB* h, int op) {
    static std::vector<uint8_t> key(256), data(kReadBuffer);
    std::fill(key.begin(), key.end(), 0);
    std::fill(data.begin(), data.end(), 0);
    if (op == Rd_Vrt) return TreeSKD(h, 21, op, kNoValue, key.data(), kNoValue, data.data());
    if (op == Rd_Key) return TreeSK(h, 21, op, kNoValue, key.data());
    return TreeSD(h, 21, op, kNoValue, data.data());
}

// Ops on two handles: the other identifier is the next word of the line.
int run_pair(Ident& id, int op, LineCursor& c) {
    const std::string other_name = c.word(9);
    Ident* other = ident_find(other_name.c_str(), op == Dup_Prc);
    if (other == nullptr) return unknown_ident(other_name);
    // The duplicate gets its recorded name "C?py<n>".
    if (op == Dup_Prc && other_name.size() > 4) tree_set_next_dup_number(std::atoi(other_name.c_str() + 4));
    const int rc = TreeSD(id.handle, 21, op, 0, &other->handle);
    if (rc < -8 && rc != settings().ignored_error) return rc;
    if (op == Dup_Prc) other->link = ident_index(&id);
    if (op == Rem_Cpy) other->link = -1;
    return 0;
}

int run_mattr(Ident& id, LineCursor& c) {
    const std::string other_name = c.word(9);
    Ident* other = ident_find(other_name.c_str(), false);
    if (other == nullptr) return unknown_ident(other_name);
    long numbers[3];
    for (long& n : numbers) {
        c.skip_blanks();
        const char* start = c.text.c_str() + c.at;
        char* end = nullptr;
        n = std::strtol(start, &end, 0);
        c.at += static_cast<size_t>(end - start);
    }
    Values v;
    const int rc = read_values(c, v, true, false);
    if (rc < 0) return rc;
    ApiLock lock;
    return mAttr(other->handle, id.handle, static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                 static_cast<int>(numbers[2]), v.key.ptr(), v.key.type);
}

// The ops of the Tree functions. The result as the engine gave it.
int run_tree_op(Ident& id, const TraceHead& head, LineCursor& c) {
    TREECB* h = id.handle;
    const int op = head.op;
    Values v;
    int rc = 0;
    switch (op) {
    case Dn_Root: case Up_Stk: case Up_Head: case Lvl_Frs: case Lvl_Lst:
    case Lvl_Pvs: case Lvl_Nxt: case Dn_Frst: case Dn_Last:
        return TreeS(h, op, 24);
    case Up_Loc: {
        int32_t level = head.local_level;  // the level the line recorded
        return TreeSD(h, Up_Loc, 24, TREE_T_INT, &level);
    }
    case Up_Glob: {
        int32_t level = head.global_level;
        return TreeSD(h, Up_Glob, 24, TREE_T_INT, &level);
    }
    case Lvl_Key: case Dn_Key:
        if ((rc = read_values(c, v, true, false)) < 0) return rc;
        return TreeSK(h, op, 24, v.key.type, v.key.ptr());
    case Upd_Key: case Wrt_Key:
        if ((rc = read_values(c, v, true, false)) < 0) return rc;
        output_drop_one_line();  // the Lvl_Key this replay adds
        return TreeSK(h, Lvl_Key, op, v.key.type, v.key.ptr());
    case Upd_Vrt: case Wrt_Vrt:
        if ((rc = read_values(c, v, true, true)) < 0) return rc;
        output_drop_one_line();
        return TreeSKD(h, Lvl_Key, op, v.key.type, v.key.ptr(), v.data.type, v.data.ptr());
    case Upd_Dat: case Wrt_Dat:
        if ((rc = read_values(c, v, false, true)) < 0) return rc;
        return TreeSD(h, 21, op, v.data.type, v.data.ptr());
    case Rd_Vrt: case Rd_Key: case Rd_Dat:
        return settings().skip_reads ? 0 : run_read(h, op);
    case 21: case 24: return 0;
    case Del_Vrt: case Del_Dat: case Ers_Vrt: case Ers_Dat:
        return TreeS(h, 21, op);
    case Cpy_Vrt: case Cpy_Dat: case Mov_Vrt: case Mov_Dat: case Dup_Prc: case Rem_Cpy:
    case Add_Tre: case Sub_Tre: case Crs_Tre:
        return run_pair(id, op, c);
    case OP_MATTR: return run_mattr(id, c);
    case Sav_Prc: return TreeSAV(h);
    case Rst_Prc: return TreeRST(h);
    default:
        say("Unsupported action: %d. Line #%ld File: %s\n", op, place().number, place().path.c_str());
        g_line_fault = true;
        return -20;
    }
}

int run_open(Ident& id, LineCursor& c) {
    const std::string mode_word = c.word(32);
    const std::string file = c.word(128);
    int mode = mode_word.empty() ? 'o' : mode_word[0];
    for (size_t i = 1; i < mode_word.size(); ++i) {
        switch (mode_word[i]) {
        case 'N': case 'n': mode |= 0x200; break;
        case 'Q': case 'q': mode |= 0x400; break;
        case 'R': case 'r': mode |= 0x300; break;
        case 'S': case 's': mode |= 0x100; break;
        default: break;  // other letters are ignored
        }
    }
    int err = 0;
    TREECB* h = TreeOpen(&err, file.c_str(), mode);
    if (h == nullptr) return err < 0 ? err : -15;
    id.handle = h;
    id.compare = false;
    const std::string rename = c.word(10);
    if (!rename.empty()) std::snprintf(id.name, sizeof id.name, "%s", rename.c_str());
    std::snprintf(h->trace_name, sizeof h->trace_name, "%s", id.name);
    h->trace = 1;
    return 0;
}

int run_close(Ident& id) {
    const int rc = TreeClose(id.handle);
    id.handle = nullptr;
    return rc;
}

// Tr_Beg: "m:ident" words give the trees and their modes, "#[:]n" the serial.
// 1 when the transaction waits for its turn (the line is held).
int run_begin(Ident& id, LineCursor& c) {
    std::vector<void*> handles;
    std::string modes;
    long serial = 0;
    for (;;) {
        const std::string w = c.word(40);
        if (w.empty()) break;
        if (w[0] == '#') {
            serial = std::atol(w.c_str() + (w.size() > 1 && w[1] == ':' ? 2 : 1));
            continue;
        }
        if (w.size() < 3 || w[1] != ':') continue;
        Ident* t = ident_find(w.c_str() + 2, false);
        if (t == nullptr || handles.size() >= static_cast<size_t>(TRANS_MAX_TREES)) return unknown_ident(w.substr(2));
        handles.push_back(t->handle);
        modes += w[0];
    }
    if (handles.empty()) handles.push_back(id.handle);
    handles.push_back(nullptr);
    const int turn = multi_may_begin(static_cast<int>(serial));
    if (turn <= 0) return turn == 0 ? 1 : turn;
    if (settings().skip_mode) return 0;
    if (serial >= 0) trs().local_serial = serial;
    const int word = 'w' | ('r' << 8);  // "wr": per-handle modes follow
    return q7vTransBegin(word, 0, modes.c_str(), handles.data());
}

int run_end(Ident& id, int op) {
    // Duplicates made inside the transaction are released by the engine.
    for (int i = 0; i < kIdentCount; ++i) {
        Ident& d = idents()[i];
        if (d.handle != nullptr && d.handle->dup_kind == 3) {
            d.handle = nullptr;
            d.link = -1;
        }
    }
    if (settings().skip_mode) return 0;
    return op == OP_TR_END ? q7TransEnd(id.handle) : q7TransBreak(id.handle);
}

// COMPARE: "+fmt" compares after every op, "-" stops, a name (or nothing)
// compares now.
int run_compare_line(Ident& id, const std::string& line, LineCursor& c) {
    rerun_print("TRACE", "%s", line.c_str());
    c.skip_blanks();
    if (c.peek() == '+') {
        ++c.at;
        std::string format;
        for (char ch : c.rest()) {
            if (static_cast<unsigned char>(ch) > ' ') format += ch;
        }
        if (format.size() > 255 || !compare_format_ok(format)) {
            say("Bad compare format. Line #%ld in file: %s\n", place().number, place().path.c_str());
            g_line_fault = true;
            return -12;
        }
        id.compare_format = format;
        id.compare = true;
        return 0;
    }
    if (c.peek() == '-') {
        id.compare = false;
        return 0;
    }
    std::string name = c.rest();
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.pop_back();
    return rerun_compare(id, name.empty() ? nullptr : name.c_str());
}

bool holding() {
    const Reader* r = ring_current();
    return r != nullptr && r->hold;
}

}  // namespace

int rerun_replay(const std::string& line) {
    g_line_fault = false;
    LineCursor c{line};
    TraceHead head;
    int rc = parse_head(c, head);
    if (rc < 0) return rc;
    Ident* id = ident_find(head.ident.c_str(), head.op == OP_OPEN || head.op == Dup_Prc);
    if (id == nullptr) return unknown_ident(head.ident);
    switch (head.op) {
    case OP_PAUSE: return rerun_pause(c.rest().c_str());
    case OP_COMPARE: return run_compare_line(*id, line, c);
    case OP_OPEN: rc = run_open(*id, c); break;
    case OP_CLOSE: rc = run_close(*id); break;
    case OP_TR_BEG:
        rc = run_begin(*id, c);
        if (rc == 1) return 1;
        break;
    case OP_TR_END:
    case OP_TR_BRK: rc = run_end(*id, head.op); break;
    default: {
        rc = run_tree_op(*id, head, c);
        if (g_line_fault) return rc;
        if (id->compare) rerun_compare(*id, nullptr);
        if (rc >= -8 || rc == settings().ignored_error) rc = 0;
        if (rc < 0) return fail_at(rc, "TREE");
        if (op_has_levels(head.op) && id->handle != nullptr && id->handle->local_level != head.local_level) {
            return fail_at(-99, "LVL mismatch");
        }
        return 0;
    }
    }
    if (rc < 0) return g_line_fault ? rc : fail_at(rc, "TREE");
    if (id->compare && !holding()) rerun_compare(*id, nullptr);
    return 0;
}

}  // namespace zepa::rerun
