// The Acs trace on channel "TRACE": one entry per command of a traced Acs
// and a line at its close. Layout:
//   "ACS: %8.8s"            the trace name, else the data file's name
//   " CLOSE   %s\n"         at a close, and nothing more
//   " %-7s %-7s"            the move and the action
//   " " per local level (at most 7), " %02d" the local level
//   " %.25s %s=%.20s"       name, type name and value, or " %.45s %s"
//   "\n"
//   for a negative result "** ERR=%d\n" below -96, else message -result of
//   "q7tr" with the result and the command's key
//   with switch 2: "        DN=%2ld KL=%c K=%c SL=%d " and the key and data
// Reading the values for the trace leaves the data tree's cursor and the
// engine's last result as they were.
#include <cstdio>
#include <cstring>
#include <string>

#include "acs.h"
#include "msg_library.h"
#include "trace_sink.h"
#include "tree_engine.h"

namespace zepa {
namespace {

void put(const std::string& s) {
    for (size_t at = 0; at < s.size(); at += 200) trc_put("TRACE", s.substr(at, 200).c_str());
}

const char* base_name(const TREECB* t) { return trace_file_name(t); }

std::string type_name(int message) { return trace_type_name(message); }

// The command's key as text: texts unchanged, numbers by their C format.
std::string key_text(const TREE_REQ& c, int key_type) {
    if (c.key == nullptr) return "";
    char buf[300] = {};
    switch (key_type) {
    case 1: std::snprintf(buf, sizeof buf, "%.255s", static_cast<const char*>(c.key)); break;
    case 4: case 40: case 43: case 45: {
        int32_t v = 0;
        std::memcpy(&v, c.key, 4);
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
        break;
    }
    case 5: {
        float v = 0;
        std::memcpy(&v, c.key, 4);
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
        break;
    }
    case 6: {
        double v = 0;
        std::memcpy(&v, c.key, 8);
        std::snprintf(buf, sizeof buf, "%f", v);
        break;
    }
    case 35: case 36: case 38: case 39: {
        int16_t v = 0;
        std::memcpy(&v, c.key, 2);
        std::snprintf(buf, sizeof buf, "%d", v);
        break;
    }
    default: break;
    }
    return buf;
}

// Reads the key (want_key) or the data of t's current vertex as text,
// through a duplicate so that the cursor stays; `climb` first climbs one
// level (the key of a K vertex's entry). `type` is the declared type.
std::string read_text(TREECB* t, bool want_key, bool climb, int type) {
    TREECB* dup = nullptr;
    if (acs_tree(t, 21, Dup_Prc, 0, nullptr, 0, &dup) < -8) return "";
    std::string text;
    const int cls = acs_storage_class(type);
    if (cls != 0 && (!climb || acs_tree(dup, Up_Stk, 24) >= -8)) {
        uint8_t raw[256] = {};
        uint8_t bytes[128] = {};
        TREE_BYTES pair{static_cast<int32_t>(sizeof bytes), bytes};
        void* target = cls == DT_BYTES ? static_cast<void*>(&pair) : raw;
        const int rc = want_key ? acs_tree(dup, 21, Rd_Key, cls, raw) : acs_tree(dup, 21, Rd_Dat, 0, nullptr, cls, target);
        if (rc == 0) {
            char out[256] = {};
            CONV_BYTES cb{pair.len, bytes};
            const void* src = cls == DT_BYTES ? static_cast<const void*>(&cb) : raw;
            if (cls == TREE_T_TEXT) {
                text = reinterpret_cast<const char*>(raw);
            } else if (q7conv(type, src, CONV_TEXT, out) == 0) {
                text = out;
            }
        }
    }
    if (tst().cur == dup) tree_release_current();
    actr_c(t, &dup);
    return text;
}

void vertex_part(ACSCB* a, const TREE_REQ& c, int result, std::string& out) {
    char buf[300];
    const bool states = result <= -9 && result >= DE_INVALID;
    const bool good = result >= 0 || result < DE_INVALID;
    const bool keyed = c.nav == Lvl_Key || c.nav == Dn_Key;
    std::string name;
    if (good) {
        if (a->kl != 0) {
            name = read_text(a->tree, true, false, a->key_type);
        } else {
            char n[256] = {};
            if (a->dn != 0) ddt_vertex_name(acs_ddt_of(a), a->dn, n);
            name = n;
        }
    } else if (states || a->kl != 0) {
        name = keyed ? key_text(c, c.key_type) : "?";
    } else {
        char n[256] = {};
        if (a->dn != 0) ddt_vertex_name(acs_ddt_of(a), a->dn, n);
        name = n;
    }
    std::string value;
    bool has_value = false;
    if (good && a->type != DT_LIST) {
        has_value = true;
        if (a->k != 0 && a->kl == 0) {
            value = read_text(a->tree, true, true, a->type);
        } else if (!(a->type == DT_INNER || a->type == DT_KEY_LEVEL)) {
            value = read_text(a->tree, false, false, a->type);
        } else {
            has_value = false;
        }
    }
    const std::string type = type_name(states ? 109 : 102 + a->type);
    if (has_value) {
        std::snprintf(buf, sizeof buf, " %.25s %s=%.20s", name.c_str(), type.c_str(), value.c_str());
    } else {
        std::snprintf(buf, sizeof buf, " %.45s %s", name.c_str(), type.c_str());
    }
    out += buf;
}

std::string value_text(int type, const void* p) {
    if (p == nullptr) return "";
    if (type == TREE_T_TEXT) return static_cast<const char*>(p);
    char out[256] = {};
    if (type == TREE_T_BYTES) {
        CONV_BYTES b = *static_cast<const CONV_BYTES*>(p);
        if (b.count > 128) b.count = 128;
        return q7conv(type, &b, CONV_TEXT, out) == 0 ? out : "";
    }
    return q7conv(type, p, CONV_TEXT, out) == 0 ? out : "";
}

void dn_line(ACSCB* a, const TREE_REQ& c, std::string& out) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "        DN=%2ld KL=%c K=%c SL=%d ", static_cast<long>(a->dn), a->kl ? 'Y' : 'N',
                  a->k ? 'Y' : 'N', a->global_level);
    out += buf;
    const bool takes_key = tree_op_takes_key(c.nav) || tree_op_takes_key(c.act);
    const bool takes_data = tree_op_takes_data(c.nav) || tree_op_takes_data(c.act);
    if (!takes_key && !takes_data) {
        out += "\n";
        return;
    }
    out += " >>";
    if (takes_key && c.key != nullptr) {
        std::snprintf(buf, sizeof buf, " K=%-18.18s", value_text(c.key_type, c.key).c_str());
    } else {
        std::snprintf(buf, sizeof buf, " %21s", "");
    }
    out += buf;
    const std::string data = takes_data ? value_text(c.data_type, c.data) : "";
    if (takes_data && c.data != nullptr && !data.empty()) {
        std::snprintf(buf, sizeof buf, " D=%-17.17s\n", data.c_str());
        out += buf;
    } else {
        out += "\n";
    }
}

}  // namespace

int acs_trace(int result, ACSCB* a, const TREE_REQ* cmd) {
    TreeState& ts = tst();
    const int saved_result = ts.result;
    const TREE_REQ saved_req = a->tree->req;
    char buf[300];
    std::snprintf(buf, sizeof buf, "ACS: %8.8s", a->trace_name[0] != '\0' ? a->trace_name : base_name(a->tree));
    std::string out = buf;
    if (cmd == nullptr) {
        std::snprintf(buf, sizeof buf, " CLOSE   %s\n", base_name(a->tree));
        put(out + buf);
        return result;
    }
    TREE_REQ c = *cmd;
    if (c.key_type == 32 && a->kl == 0) c.key_type = TREE_T_INT;
    std::snprintf(buf, sizeof buf, " %-7s %-7s", tree_op_name(c.nav), tree_op_name(c.act));
    out += buf;
    const int local = acs_ddt_of(a)->local_level < 0 ? 0 : acs_ddt_of(a)->local_level;
    out.append(static_cast<size_t>(local < 7 ? local : 7), ' ');
    std::snprintf(buf, sizeof buf, " %02d", local);
    out += buf;
    vertex_part(a, c, result, out);
    out += "\n";
    if (result < 0) {
        if (result < AE_DELETE_K) {
            std::snprintf(buf, sizeof buf, "** ERR=%d\n", result);
        } else {
            if (result >= -8) {
                msg_text(buf, sizeof buf, {"q7tr", 1, 8}, -result, result);
            } else if (result >= DE_INVALID) {
                msg_text(buf, sizeof buf, {"q7tr", 9, 14}, -result, result, key_text(c, c.key_type).c_str());
            } else {
                msg_text(buf, sizeof buf, {"q7tr", 15, 99}, -result, result);
            }
            if (std::strlen(buf) == 0 || buf[std::strlen(buf) - 1] != '\n') std::strncat(buf, "\n", 2);
        }
        out += buf;
    }
    if ((a->trace & 2) != 0) dn_line(a, c, out);
    put(out);
    a->tree->req = saved_req;
    ts.result = saved_result;
    return result;
}

}  // namespace zepa
