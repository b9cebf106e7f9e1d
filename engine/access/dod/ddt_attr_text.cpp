// The attribute lines of a vertex (section 4 of the Dod file): the name
// lines of code 5 and the path text built from code 7.
#include <cstdio>
#include <cstring>
#include <string>

#include "ddt.h"
#include "tree_engine.h"

namespace zepa {
namespace {

constexpr int kPathDepth = 16;     // nesting of a path's elements
constexpr size_t kPathMax = 1024;  // characters of a path text

// Moves h onto code `code` of vertex v: 0, -2 when v or the code is missing.
int at_code(TREECB* h, int32_t v, int32_t code) {
    int rc = ddt_at_record(h, SEC_ATTRS, v);
    if (rc != 0) return rc < -8 ? rc : -CURSOR_G_A;
    rc = ddt_tree(h, Dn_Key, 24, TREE_T_INT, &code, 0, nullptr, 1);
    if (rc != 0) return rc < -8 ? rc : -CURSOR_G_A;
    return 0;
}

// The long key of the vertex at h's cursor (-51 when it is not a long).
int read_long_key(TREECB* h, int32_t* out) {
    // Whatever the stored key type, the read fits the area.
    char area[264] = {};
    const int r = ddt_tree(h, 21, Rd_Key, TREE_T_INT, area, 0, nullptr, 1);
    if (r < -8) return r;
    if (h->req.key_type != TREE_T_INT) return DE_STRUCT;
    std::memcpy(out, area, 4);
    return 0;
}

// Appends the elements of the level below h's vertex to `out`, depth first.
int path_level(TREECB* h, int depth, std::string& out) {
    if (depth > kPathDepth) return DE_STRUCT;
    int rc = ddt_tree(h, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    while (rc == 0) {
        int32_t kind = 0;
        rc = read_long_key(h, &kind);
        if (rc < 0) return rc;
        const bool subtree = h->req.data_type == TREE_T_TREE;
        if (kind != 5) {
            const char sep = kind == 6 || kind == 4 ? '^' : kind == 7 ? '-' : '.';
            out += sep;
            if (subtree) {
                out += "*(";
                rc = path_level(h, depth + 1, out);
                if (rc < 0) return rc;
                out += ')';
            } else if (kind == 4) {
                out += "ROOT";
            } else {
                char text[DDT_NAME_MAX + 1];
                if (ddt_read_text(h, text) == 0) out += text;
            }
            if (out.size() > kPathMax) return DE_STRUCT;
        }
        rc = ddt_tree(h, Lvl_Nxt, 24, 0, nullptr, 0, nullptr, 0);
        if (rc < -8) return rc;
    }
    rc = ddt_tree(h, Up_Stk, 24, 0, nullptr, 0, nullptr, 0);
    return rc < -8 ? rc : 0;
}

int all_lines(TREECB* h, LD_TEXT** text) {
    int rc = ddt_tree(h, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    LD_TEXT* ld = *text;
    while (rc == 0) {
        char line[DDT_NAME_MAX + 1];
        if (ddt_read_text(h, line) == 0) {
            ld = ld == nullptr ? q7ldadd('n', nullptr, line) : q7ldadd('n', ld, line);
            if (ld == nullptr) return DE_MEMORY;
        }
        rc = ddt_tree(h, Lvl_Nxt, 24, 0, nullptr, 0, nullptr, 0);
        if (rc < -8) return rc;
    }
    *text = ld;
    return 0;
}

int write_lines(TREECB* h, const LD_TEXT* text) {
    int32_t index = 0;
    int rc = ddt_tree(h, Dn_Last, 24, 0, nullptr, 0, nullptr, 0);
    if (rc < -8) return rc;
    if (rc == 0) {
        rc = read_long_key(h, &index);
        if (rc < 0) return rc;
        ++index;
    }
    for (const LD_TEXT* line = text; line != nullptr; line = line->next_line, ++index) {
        char buf[DDT_NAME_MAX + 1];
        q7ldtstr(line, buf, sizeof buf);
        rc = ddt_tree(h, Lvl_Key, Upd_Vrt, TREE_T_INT, &index, TREE_T_TEXT, buf, 3);
        if (rc < -8) return rc;
    }
    return 0;
}

}  // namespace

int ddt_attr_text(DDTCB* d, int32_t v, int letter, int flag, LD_TEXT** text, char* buf) {
    TREECB* h = d->vh;
    const int32_t code = letter == 'T' ? ATTR_DATA : ATTR_NAME;
    int rc = at_code(h, v, code);
    if (rc == -CURSOR_G_A) return 0;
    if (rc < 0) return rc;
    switch (letter) {
    case 'C': {
        rc = ddt_tree(h, Dn_Frst, Upd_Dat, 0, nullptr, TREE_T_TEXT, buf, 2);
        return rc < -8 ? rc : 0;
    }
    case 'D': {
        rc = ddt_tree(h, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
        if (rc < -8) return rc;
        if (rc == 0 && buf != nullptr && ddt_read_text(h, buf) != 0) buf[0] = '\0';
        if (flag != 0) return 0;
        // The vertex key under section 4 goes with everything below it.
        rc = ddt_at_record(h, SEC_ATTRS, v);
        if (rc < -8) return rc;
        rc = ddt_tree(h, 21, Del_Vrt, 0, nullptr, 0, nullptr, 0);
        return rc < -8 ? rc : 0;
    }
    case 'N': {
        rc = ddt_tree(h, Dn_Frst, 24, 0, nullptr, 0, nullptr, 0);
        if (rc < -8) return rc;
        if (rc != 0) {
            buf[0] = '\0';
            return 0;
        }
        return ddt_read_text(h, buf);
    }
    case 'R': return all_lines(h, text);
    case 'T': {
        std::string path = DDT_ROOT_NAME;
        rc = path_level(h, 0, path);
        if (rc < 0) return rc;
        LD_TEXT* ld = q7ldfstr(path.c_str(), *text);
        if (ld == nullptr) return DE_MEMORY;
        *text = ld;
        return 0;
    }
    case 'W': return text == nullptr || *text == nullptr ? 0 : write_lines(h, *text);
    default: return 0;
    }
}

int ddt_vertex_name(DDTCB* d, int32_t v, char* buf) {
    buf[0] = '\0';
    return ddt_attr_text(d, v, 'N', 0, nullptr, buf);
}

}  // namespace zepa
