// The description trace on channel "TRACE": one line per command of a
// description whose trace switches are set, and one at its close. Layout:
//   "DDT: %8.8s"           the trace name, else the file's base name
//   " CLOSE   %s\n"        at a close (the file's base name), and nothing more
//   " %-7s %-7s"           the names of the move and the action
//   " " per local level (at most 7), " %02d" the local level
//   on a vertex: " %.25s %s %.20s " name, type name (message 102 + type of
//   "q7tr", at most 14 characters) and ", K=Y" for a key vertex; for the
//   results -9..-14: " %.45s %s " with the command's key (or "?") and the
//   type name of message 109
//   for a negative result: "\n", then "** ERR=%d\n" below -78, else message
//   -result of "q7tr"
//   with switch 2: "        DN=%2ld KL=%c K=%c SL=%d ", and when the move or
//   the action takes a key or data " >>", the key, then the N=, TR= and PF=
//   lines chosen by the data letter
//   "\n"
#include <cstdio>
#include <cstring>
#include <string>

#include "ddt.h"
#include "msg_library.h"
#include "trace_sink.h"
#include "tree_engine.h"

namespace zepa {
namespace {

void put(const std::string& s) {
    // In slices: the print primitive cuts at 255 characters.
    for (size_t at = 0; at < s.size(); at += 200) trc_put("TRACE", s.substr(at, 200).c_str());
}

const char* base_name(const DDTCB* d) { return trace_file_name(d->vh); }

std::string type_name(int message) { return trace_type_name(message); }

std::string key_text(const TREE_REQ& c) {
    if (c.key == nullptr) return "";
    char buf[300];
    if (c.key_type == TREE_T_TEXT) {
        std::snprintf(buf, sizeof buf, "%.255s", static_cast<const char*>(c.key));
    } else if (c.key_type == TREE_T_INT || c.key_type == 32) {
        int32_t v = 0;
        std::memcpy(&v, c.key, 4);
        std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
    } else if (q7conv(c.key_type, c.key, CONV_TEXT, buf) != 0) {
        buf[0] = '\0';
    }
    return buf;
}

std::string first_line(const LD_TEXT* t) {
    char buf[DDT_NAME_MAX + 1] = {};
    if (t != nullptr) q7ldtstr(t, buf, sizeof buf);
    return buf;
}

void values(DDTCB* d, const TREE_REQ& c, int letter, const DDT_SLOT* s) {
    char buf[300];
    const int32_t v = d->top->vertex;
    const bool kl = s != nullptr && (s->rec.flags & DF_KL) != 0;
    const bool k = s != nullptr && (s->rec.flags & DF_K) != 0;
    std::snprintf(buf, sizeof buf, "        DN=%2ld KL=%c K=%c SL=%d ", static_cast<long>(v), kl ? 'Y' : 'N',
                  k ? 'Y' : 'N', d->global_level);
    std::string out = buf;
    const bool takes_key = tree_op_takes_key(c.nav) || tree_op_takes_key(c.act);
    const bool takes_data = tree_op_takes_data(c.nav) || tree_op_takes_data(c.act) ||
                            c.act == Rd_Dat || c.act == Rd_Vrt;
    if (!takes_key && !takes_data) {
        put(out + "\n");
        return;
    }
    out += " >>";
    if (takes_key && c.key != nullptr && (c.key_type == TREE_T_INT || c.key_type == 32)) {
        int32_t kv = 0;
        std::memcpy(&kv, c.key, 4);
        std::snprintf(buf, sizeof buf, " K=%-18.18ld", static_cast<long>(kv));
    } else if (takes_key && c.key != nullptr) {
        std::snprintf(buf, sizeof buf, " K=%-18.18s", key_text(c).c_str());
    } else {
        std::snprintf(buf, sizeof buf, " %21s", "");
    }
    out += buf;
    if (!takes_data || c.data == nullptr || s == nullptr) {
        put(out + "\n");
        return;
    }
    LD_TEXT* name = nullptr;
    LD_TEXT* path = nullptr;
    if (letter == 'a' || letter == 'n') ddt_attr_text(d, s->number, 'R', 0, &name);
    if (letter == 'a' || letter == 't') ddt_attr_text(d, s->number, 'T', 0, &path);
    if (letter == 'a' || letter == 'n') {
        std::snprintf(buf, sizeof buf, " N=%-17.17s\n", first_line(name).c_str());
        out += buf;
    }
    if (letter == 'a' || letter == 't') {
        std::snprintf(buf, sizeof buf, " TR=%-30.30s\n", first_line(path).c_str());
        out += buf;
    }
    if (letter == 'a' || letter == 'x') {
        char pf[4] = {static_cast<char>(s->rec.format[0]), static_cast<char>(s->rec.format[1]),
                      static_cast<char>(s->rec.format[2]), '\0'};
        std::snprintf(buf, sizeof buf, " PF=%s K=%c \n", pf, k ? 'Y' : 'N');
        out += buf;
    }
    if (letter != 'a' && letter != 'n' && letter != 't' && letter != 'x') out += "\n";
    q7ldtxtdl(name);
    q7ldtxtdl(path);
    put(out);
}

}  // namespace

const char* trace_file_name(const TREECB* t) {
    const char* name = tree_file(t)->name;
    const char* slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

std::string trace_type_name(int message) {
    char buf[256];
    msg_text(buf, sizeof buf, {"q7tr", 101, 129}, message);
    buf[14] = '\0';
    return buf;
}

void ddt_trace(DDTCB* d, const TREE_REQ* cmd, int result) {
    const DdtModule& m = ddt();
    const TREE_REQ& c = *cmd;
    char buf[300];
    std::snprintf(buf, sizeof buf, "DDT: %8.8s", d->trace_name[0] != '\0' ? d->trace_name : base_name(d));
    std::string out = buf;
    std::snprintf(buf, sizeof buf, " %-7s %-7s", tree_op_name(c.nav), tree_op_name(c.act));
    out += buf;
    const int local = d->local_level < 0 ? 0 : d->local_level;
    out.append(static_cast<size_t>(local < 7 ? local : 7), ' ');
    std::snprintf(buf, sizeof buf, " %02d", local);
    out += buf;
    const DDT_SLOT* s = ddt_cur_slot(d);
    if (result >= -8 || result < DE_INVALID) {
        char name[DDT_NAME_MAX + 1] = {};
        if (d->top->vertex != 0) ddt_vertex_name(d, d->top->vertex, name);
        const int type = s != nullptr ? s->rec.type : 0;
        const bool k = s != nullptr && (s->rec.flags & DF_K) != 0;
        std::snprintf(buf, sizeof buf, " %.25s %s %.20s ", name, type_name(102 + type).c_str(), k ? ", K=Y" : "");
    } else {
        const bool keyed = c.nav == Lvl_Key || c.nav == Dn_Key;
        std::snprintf(buf, sizeof buf, " %.45s %s ", keyed ? key_text(c).c_str() : "?", type_name(109).c_str());
    }
    out += buf;
    if (result < 0) {
        out += "\n";
        if (result < DE_MOVE) {
            std::snprintf(buf, sizeof buf, "** ERR=%d\n", result);
        } else if (result >= -8) {
            msg_text(buf, sizeof buf, {"q7tr", 1, 8}, -result, result);
        } else if (result >= DE_INVALID) {
            const std::string key = key_text(m.have_remembered ? m.remembered : c);
            msg_text(buf, sizeof buf, {"q7tr", 9, 14}, -result, result, key.c_str());
        } else {
            msg_text(buf, sizeof buf, {"q7tr", 15, 99}, -result, result);
        }
        out += buf;
        if (out.back() != '\n') out += "\n";
    }
    put(out);
    if ((d->trace & 2) != 0) values(d, c, m.trace_letter, s);
    put("\n");
}

void ddt_trace_close(DDTCB* d) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "DDT: %8.8s CLOSE   %s\n", d->trace_name[0] != '\0' ? d->trace_name : base_name(d),
                  base_name(d));
    put(buf);
}

}  // namespace zepa
