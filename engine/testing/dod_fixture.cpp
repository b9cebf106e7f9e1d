// The Dod fixture builder (dod_fixture.h): exported functions only.
#include "dod_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "q7zepa32.h"

namespace zepa::testing {
namespace {

// One record per vertex made by a description line, stored under the number the Dod gave it.
// data() reads the type back to decide how a value is written.
struct Made {
    int number;
    int type;
    int key_type;  // of a key level: the type of its key
};

// Letters are looked up first, then the whole word must be a decimal number: "7" gives 7, while
// "7x" and an empty word give -1, which vertex() rejects as a bad description line.
int type_of(const std::string& t) {
    static const std::map<std::string, int> letters = {
        {"s", DDT_T_INNER}, {"a", DDT_T_KEY_LEVEL}, {"t", DDT_T_TEXT}, {"i", DDT_T_LONG},
        {"f", DDT_T_FLOAT}, {"d", DDT_T_DOUBLE}, {"l", DDT_T_BYTES}, {"k", DDT_T_DATE},
        {"h", DDT_T_TIME}, {"r", DDT_T_LIST}, {"p", DDT_T_REF}, {"n", DDT_T_NONE}};
    const auto it = letters.find(t);
    if (it != letters.end()) return it->second;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    return end != t.c_str() && *end == '\0' ? static_cast<int>(v) : -1;
}

// A string of blanks alone comes back empty, which the build loop relies on to skip blank lines.
// The "\r" in the set lets text with CRLF line ends work as well.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Turns one line at a time into calls on handles that build_dod_fixture opens and closes. vertex()
// fills the maps below, and data() needs them to resolve names and types, so the description must
// precede the data. acs_data() uses none of them: it hands the names to the access path as text.
class Builder {
public:
    explicit Builder(DodFixture& fx) : fx_(fx) {}

    // Returns false so that callers can leave with "return fail(...)". A code of 0 is stored as
    // -1, because ok() tests for 0 and the failure would otherwise be lost; the message keeps the
    // code as given. A second call overwrites the first, so code that runs after a failure must
    // check fx.error before calling it.
    bool fail(int code, const std::string& what, int line) {
        fx_.error = code != 0 ? code : -1;
        fx_.message = "line " + std::to_string(line) + ": " + what + " (" + std::to_string(code) + ")";
        return false;
    }

    // Writes the elements of `words` (from `at`, up to a ")" or the end)
    // below the vertex at the cursor.
    bool elements(TREECB* c, const std::vector<std::string>& words, size_t& at, int line) {
        // The cursor ends each element where it began: one move down to the element, then one move
        // up. Elements of the same list therefore become siblings. `at` is shared with the
        // recursive calls, so after a group the outer loop resumes behind its ")". Words are split
        // at blanks, so "8=(" and ")" must each stand as a word of their own.
        while (at < words.size()) {
            const std::string w = words[at++];
            if (w == ")") return true;
            if (w.rfind("@", 0) == 0) {
                // The word is put back because it belongs to attribute_paths(), which starts the
                // next attribute code with it.
                --at;
                return true;
            }
            // The first "=" or ":" decides, and later ones belong to the value: "9=A:B" writes the
            // text "A:B", "9:12" the long 12. With neither, or with nothing after the sign, the
            // element gets no data.
            const size_t eq = w.find_first_of("=:");
            const bool is_long = eq != std::string::npos && w[eq] == ':';
            char* end = nullptr;
            const std::string kind_text = w.substr(0, eq);
            int32_t kind = static_cast<int32_t>(std::strtol(kind_text.c_str(), &end, 10));
            if (kind_text.empty() || *end != '\0') return fail(-1, "bad element " + w, line);
            const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
            int rc = 0;
            if (value == "(") {
                // Results from -8 up are accepted as the outcome of a move or write; lower ones
                // are failures. The same limit holds for the other Tree and Acs moves in this
                // builder.
                if ((rc = TreeSK(c, Dn_Key, Upd_Key, TREE_T_INT, &kind)) < -8) return fail(rc, "group " + w, line);
                if (!elements(c, words, at, line)) return false;
                rc = TreeS(c, Up_Stk, 24);
            } else if (!value.empty()) {
                int32_t n = std::atoi(value.c_str());
                char text[256];
                std::snprintf(text, sizeof text, "%s", value.c_str());
                rc = TreeSK(c, Dn_Key, Upd_Key, TREE_T_INT, &kind);
                // Each step runs only if the one before it passed, so data is never written at the
                // wrong vertex after a failed move down, and the first bad result is the one
                // reported below.
                if (rc >= -8) rc = is_long ? TreeSD(c, 21, Upd_Dat, TREE_T_INT, &n) : TreeSD(c, 21, Upd_Dat, TREE_T_TEXT, text);
                if (rc >= -8) rc = TreeS(c, Up_Stk, 24);
            } else {
                rc = TreeSK(c, Dn_Key, Upd_Key, TREE_T_INT, &kind);
                if (rc >= -8) rc = TreeS(c, Up_Stk, 24);
            }
            if (rc < -8) return fail(rc, "element " + w, line);
        }
        return true;
    }

    // The "@CODE elements" parts of a description line, written into the
    // attribute codes of vertex v.
    bool attribute_paths(DDTCB* d, int32_t v, const std::vector<std::string>& words, int line) {
        // elements() stops in front of the next "@" word, so "@7 4 @8 5" fills code 7 with element
        // 4 and then code 8 with element 5.
        size_t at = 0;
        while (at < words.size()) {
            const std::string w = words[at++];
            if (w.size() < 2 || w[0] != '@') return fail(-1, "bad word " + w, line);
            const int code = std::atoi(w.c_str() + 1);
            int err = 0;
            TREECB* c = DodUSet(&err, d, &v, code);
            if (c == nullptr) return fail(err, "attribute code " + w, line);
            const bool ok = elements(c, words, at, line);
            // The cursor is given back even when an element failed. That failure is already
            // recorded, so it is returned before the result of DodURet is looked at and stays the
            // one reported.
            const int rc = DodURet(c, d);
            if (!ok) return false;
            if (rc < 0) return fail(rc, "DodURet", line);
        }
        return true;
    }

    bool vertex(DDTCB* d, int line, int parent, const std::string& spec) {
        std::istringstream in(spec);
        std::string name, type_text, word, index_name, index_level;
        std::vector<std::string> paths;
        in >> name >> type_text;
        const int type = type_of(type_text);
        if (name.empty() || type < 0) return fail(-1, "bad description line", line);
        DDT_DESC desc{};
        desc.type = static_cast<uint8_t>(type);
        while (in >> word) {
            // Once a word starts with "@", the rest of the line belongs to the attribute paths.
            // Flags and the target must come before it, or they would be read as elements.
            if (!paths.empty() || word.rfind("@", 0) == 0) {
                paths.push_back(word);
            } else if (word == "K") {
                desc.flags |= DDT_F_K;
            } else if (word == "X") {
                desc.flags |= DDT_F_INDEX_REQ;
            } else if (word.rfind("X=", 0) == 0 && word.find('/') != std::string::npos) {
                desc.flags |= DDT_F_INDEX_REQ;
                // For "X=CITIES/CITY" the slash is at 8, so the index name is the 6 characters
                // from 2, "CITIES", and the level is what follows, "CITY".
                index_name = word.substr(2, word.find('/') - 2);
                index_level = word.substr(word.find('/') + 1);
            } else if (word.rfind("->", 0) == 0) {
                // Targets are resolved at once, so a forward reference fails here. ZEPA_ROOT is
                // entered before the first line is read and can be a target too.
                const auto it = fx_.numbers.find(word.substr(2));
                if (it == fx_.numbers.end()) return fail(-1, "unknown target " + word.substr(2), line);
                desc.child = it->second;
            } else {
                return fail(-1, "bad word " + word, line);
            }
        }
        int32_t zero = 0, p = parent;
        // The cursor may stand anywhere after the previous line, so each vertex starts again from
        // the top and looks up its parent by number. The root, 17, has a move of its own.
        int rc = DodSRD(d, Up_Glob, 24, TREE_T_INT, &zero);
        if (rc < -8) return fail(rc, "Up_Glob", line);
        if (parent != 17) {
            rc = DodSRK(d, DDT_Dn_Typ, 24, TREE_T_INT, &p);
            if (rc != 0) return fail(rc, "parent", line);
        } else {
            rc = DodSR(d, Dn_Root, 24);
            if (rc != 0) return fail(rc, "root", line);
        }
        // The result of this move is not looked at; whether the vertex was made is decided by the
        // creating call below.
        DodSR(d, Dn_Last, 24);
        char key[256];
        std::snprintf(key, sizeof key, "%s", name.c_str());
        rc = DodSWKD(d, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, key, 'a', &desc);
        if (rc != 0) return fail(rc, "create " + name, line);
        int32_t number = 0;
        // The number is read back from the Dod rather than counted here. It identifies the vertex
        // in the maps, as the parent of deeper lines and as its key in the data tree.
        rc = DodSRK(d, 21, Rd_Key, TREE_T_INT, &number);
        if (rc != 0) return fail(rc, "number of " + name, line);
        if (!index_name.empty()) {
            rc = DodAttr(d, 0, index_name.c_str(), index_level.c_str(), 0);
            if (rc != 0) return fail(rc, "index of " + name, line);
        }
        // A name may occur under several parents. This map then keeps the last one, while
        // child_named() searches by parent and still finds each of them.
        fx_.numbers[name] = number;
        made_[number] = Made{number, type, 0};
        if ((desc.flags & DDT_F_K) != 0) key_types_[parent] = type;
        parents_[number] = parent;
        return attribute_paths(d, number, paths, line);
    }

    // The key type of a key level: its own K entry, or the K child of its entry.
    int key_type_of(int key_level) const {
        // With PEOPLE a, below it PERSON s, and below that ID i K, the K vertex is filed under
        // PERSON. Asked for PEOPLE, the loop finds no direct entry, goes through the child PERSON
        // and returns the type of ID, long. Without a K vertex the key is taken as text.
        for (const auto& [child, parent] : parents_) {
            if (parent != key_level) continue;
            const auto direct = key_types_.find(key_level);
            if (direct != key_types_.end()) return direct->second;
            const auto inner = key_types_.find(child);
            if (inner != key_types_.end()) return inner->second;
        }
        return DDT_T_TEXT;
    }

    // Returns 0 when the parent has no such child, which data() reports as a missing vertex. Among
    // siblings of the same name the lowest number wins, as the map is ordered by number.
    int child_named(int parent, const std::string& name) const {
        for (const auto& [child, p] : parents_) {
            if (p == parent && names_.count(child) != 0 && names_.at(child) == name) return child;
        }
        return 0;
    }

    void remember_name(int number, const std::string& name) { names_[number] = name; }

    bool data(TREECB* t, int line, const std::string& spec) {
        // The first "=" ends the path, so a key must not contain one, but a value may.
        const size_t eq = spec.find('=');
        const std::string path = trim(spec.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trim(spec.substr(eq + 1));
        // Every data line walks down from level 0, so lines do not depend on where the previous
        // one ended.
        int rc = TreeSGLVL(t, 0);
        if (rc < -8) return fail(rc, "level 0", line);
        int desc = 17;
        int leaf_type = DDT_T_NONE;
        std::stringstream parts(path);
        std::string part;
        // `desc` is the description vertex whose children the next part may name, while the cursor
        // moves through the data tree in step with it. The split ignores brackets, so a key must
        // not contain '/' here.
        while (std::getline(parts, part, '/')) {
            std::string key;
            const size_t br = part.find('[');
            if (br != std::string::npos) {
                key = part.substr(br + 1, part.find(']') - br - 1);
                part = part.substr(0, br);
            }
            const int v = child_named(desc, part);
            if (v == 0) return fail(-1, "no vertex " + part, line);
            int32_t k = v;
            if ((rc = TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &k)) < -8) return fail(rc, "data key", line);
            desc = v;
            leaf_type = made_.at(v).type;
            // An entry takes two moves down: the key level's number, already done, then the key.
            // For PEOPLE[7]/ID = 7 the search for ID must then go on below the entry vertex
            // PERSON, not below PEOPLE.
            if (!key.empty()) {
                const int kt = key_type_of(v);
                if (kt == DDT_T_LONG) {
                    int32_t kv = std::atoi(key.c_str());
                    rc = TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &kv);
                } else if (kt == DDT_T_DOUBLE) {
                    double kv = std::atof(key.c_str());
                    rc = TreeSK(t, Dn_Key, Upd_Key, TREE_T_DOUBLE, &kv);
                } else {
                    char kv[256];
                    std::snprintf(kv, sizeof kv, "%s", key.c_str());
                    rc = TreeSK(t, Dn_Key, Upd_Key, TREE_T_TEXT, kv);
                }
                if (rc < -8) return fail(rc, "entry key", line);
                // The entry's fields are its own vertex's children.
                for (const auto& [child, p] : parents_) {
                    if (p == v) desc = child;
                }
            }
        }
        // "PATH =" is not the same as PATH alone: the empty value is still written, as 0 for
        // numeric types and as an empty text otherwise.
        if (eq == std::string::npos) return true;
        switch (leaf_type) {
        // Dates and times must be given as plain integers on this route, since atoi stops at the
        // first character that is not a digit: "12/31" would store 12.
        case DDT_T_LONG:
        case DDT_T_DATE:
        case DDT_T_TIME: {
            int32_t x = std::atoi(value.c_str());
            rc = TreeSD(t, 21, Upd_Dat, TREE_T_INT, &x);
            break;
        }
        case DDT_T_FLOAT: {
            float x = static_cast<float>(std::atof(value.c_str()));
            rc = TreeSD(t, 21, Upd_Dat, TREE_T_FLOAT, &x);
            break;
        }
        case DDT_T_DOUBLE: {
            double x = std::atof(value.c_str());
            rc = TreeSD(t, 21, Upd_Dat, TREE_T_DOUBLE, &x);
            break;
        }
        default: {
            char x[256];
            std::snprintf(x, sizeof x, "%s", value.c_str());
            rc = TreeSD(t, 21, Upd_Dat, TREE_T_TEXT, x);
            break;
        }
        }
        return rc < -8 ? fail(rc, "data", line) : true;
    }

    // A data line through the access path (the "%acs" part).
    bool acs_data(ACSCB* a, int line, const std::string& spec) {
        const size_t eq = spec.find('=');
        const std::string path = trim(spec.substr(0, eq));
        const bool has_value = eq != std::string::npos;
        char value[256];
        std::snprintf(value, sizeof value, "%s", has_value ? trim(spec.substr(eq + 1)).c_str() : "");
        int rc = AcsSGLVL(a, 0);
        if (rc < -8) return fail(rc, "level 0", line);
        // Split at '/' outside brackets: a date key holds its own.
        std::vector<std::string> parts(1);
        int depth = 0;
        for (const char c : path) {
            if (c == '/' && depth == 0) {
                parts.emplace_back();
                continue;
            }
            // Characters count as inside a key while depth is above 0, so "DAYS[01/02]/NOTE"
            // splits into "DAYS[01/02]" and "NOTE". The brackets stay in the part and are taken
            // off in the next loop.
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
            parts.back() += c;
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            std::string part = parts[i], key;
            const size_t br = part.find('[');
            if (br != std::string::npos) {
                key = part.substr(br + 1, part.find(']') - br - 1);
                part = part.substr(0, br);
            }
            char name[256], key_text[256];
            std::snprintf(name, sizeof name, "%s", part.c_str());
            std::snprintf(key_text, sizeof key_text, "%s", key.c_str());
            // For A/B = 5, A is reached by a plain move, while B and the text 5 go in with a
            // single call. A part with a key takes a second move down, to the entry.
            const bool write_here = has_value && i + 1 == parts.size() && key.empty();
            rc = write_here ? AcsSKD(a, Dn_Key, Upd_Vrt, TREE_T_TEXT, name, TREE_T_TEXT, value)
                            : AcsSK(a, Dn_Key, Upd_Key, TREE_T_TEXT, name);
            if (rc < -8) return fail(rc, "move to " + part, line);
            if (!key.empty() && (rc = AcsSK(a, Dn_Key, Upd_Key, TREE_T_TEXT, key_text)) < -8)
                return fail(rc, "entry " + key, line);
        }
        return true;
    }

private:
    DodFixture& fx_;
    std::map<int, Made> made_;
    std::map<int, int> parents_;     // vertex -> parent
    std::map<int, int> key_types_;   // parent of a K vertex -> the K vertex's type
    std::map<int, std::string> names_;
};

}  // namespace

DodFixture build_dod_fixture(const std::string& base, const std::string& text) {
    DodFixture fx;
    fx.dod_path = base + ".dod";
    fx.data_path = base + ".tre";
    // The root is not made by any line, so it is entered by hand; 17 is also the parent given to
    // lines without an enclosing one.
    fx.numbers["ZEPA_ROOT"] = 17;
    int err = 0;
    DDTCB* d = DodOpen(&err, fx.dod_path.c_str(), 's');
    if (d == nullptr) {
        fx.error = err != 0 ? err : -1;
        fx.message = "DodOpen";
        return fx;
    }
    Builder b(fx);
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<int, int>> stack;  // (indent, vertex)
    int n = 0;
    bool in_data = false;
    TREECB* t = nullptr;
    ACSCB* a = nullptr;
    bool ok = true;
    while (ok && std::getline(in, line)) {
        // Counted before comments and blanks are dropped, so the numbers in messages match the
        // lines of the text.
        ++n;
        const size_t hash = line.find('#');
        // The cut is made wherever '#' stands, inside a value or key as well, so neither can
        // contain one.
        if (hash != std::string::npos) line.erase(hash);
        if (trim(line).empty()) continue;
        if (trim(line) == "%data") {
            in_data = true;
            t = TreeOpen(&err, fx.data_path.c_str(), 's');
            if (t == nullptr) ok = b.fail(err, "TreeOpen", n);
            continue;
        }
        if (trim(line) == "%acs") {
            // The access path opens both files itself: the description is
            // complete, the data file must exist.
            in_data = true;
            // After a "%data" part the open tree is kept with what was written; without one it is
            // created here, so that the access path finds a file.
            if (t == nullptr) t = TreeOpen(&err, fx.data_path.c_str(), 's');
            int rc = t == nullptr ? err : TreeClose(t);
            t = nullptr;
            const int closed = DodClose(d);
            // Both handles are set to null whether or not their close succeeded, so the code after
            // the loop does not close them again. The first nonzero result is kept, and AcsOpen
            // runs only when both closes returned 0.
            d = nullptr;
            if (rc == 0) rc = closed;
            if (rc == 0) a = AcsOpen(&err, fx.dod_path.c_str(), fx.data_path.c_str(), 'o');
            if (rc != 0 || a == nullptr) ok = b.fail(rc != 0 ? rc : err, "AcsOpen", n);
            else a->report = 0;  // the states of the moves are no news here
            continue;
        }
        if (in_data) {
            ok = a != nullptr ? b.acs_data(a, n, trim(line)) : b.data(t, n, trim(line));
            continue;
        }
        const int indent = static_cast<int>(line.find_first_not_of(' '));
        while (!stack.empty() && stack.back().first >= indent) stack.pop_back();
        // Lines at the same or a deeper indent have been popped, so the top is the nearest
        // shallower line. With indents 0, 2, 4, 2 the fourth line drops the 4 and the first 2 and
        // becomes a child of the line at 0. Only spaces count: a line starting with a tab has
        // indent 0.
        const int parent = stack.empty() ? 17 : stack.back().second;
        ok = b.vertex(d, n, parent, trim(line));
        if (ok) {
            std::istringstream words(trim(line));
            std::string name;
            words >> name;
            // vertex() has just stored this name, so the lookup gives the new number even when the
            // name was used before. Until remember_name() runs, data() cannot find the vertex.
            const int v = fx.numbers[name];
            b.remember_name(v, name);
            stack.emplace_back(indent, v);
        }
    }
    if (a != nullptr) {
        const int rc = AcsClose(a);
        // A failed close is reported only when nothing failed earlier, so the first cause is kept.
        if (rc < 0 && fx.error == 0) b.fail(rc, "AcsClose", n);
        return fx;
    }
    // Reached with a null handle when "%acs" failed: both files were already dealt with there and
    // nothing is left to close.
    if (d == nullptr) return fx;
    // A text without a data part still gets a data file, so both paths exist for the caller. After
    // a failed line it is not created, but open handles are still closed below.
    if (t == nullptr && ok) {
        t = TreeOpen(&err, fx.data_path.c_str(), 's');
        if (t == nullptr) b.fail(err, "TreeOpen", n);
    }
    if (t != nullptr) {
        const int rc = TreeClose(t);
        if (rc < 0 && fx.error == 0) b.fail(rc, "TreeClose", n);
    }
    const int rc = DodClose(d);
    if (rc < 0 && fx.error == 0) b.fail(rc, "DodClose", n);
    return fx;
}

}  // namespace zepa::testing
