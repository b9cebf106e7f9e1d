// The description walk: depth first from the root record 17, every vertex
// by its type, with the node check of its record and the chain check of the
// first child of every inner vertex and key level. The vertices met are
// remembered, so a damaged link that leads back into the tree ends as a
// finding, never as an endless walk.
#include "chk_dod.h"

#include <cstdio>
#include <set>
#include <vector>

#include "dod_file.h"

namespace zepa::chk {

namespace {

// A type outside this list makes node_check give up on the vertex: its links, flags and name go
// unchecked and its children are not walked. Of the types listed, visit descends only into 17, 18
// and 19.
bool valid_type(int t) {
    switch (t) {
    case 0: case 1: case 4: case 5: case 6: case 12: case 14: case 15:
    case 17: case 18: case 19: case 20: case 43: case 45:
        return true;
    default:
        return false;
    }
}

// The types a vertex with DDT_FLAG_K may have. They are a subset of valid_type, so a type can pass
// there and still give finding 216.
bool key_type_allowed(int t) { return t == 0 || t == 1 || t == 4 || t == 5 || t == 6 || t == 43 || t == 45; }

struct Node {
    int32_t number;
    DdtRecord rec;
};

class DodWalk {
public:
    DodWalk(DodFile& dod, Reporter& rep) : dod_(dod), rep_(rep) {}

    void run() {
        DdtRecord root;
        if (read(DDT_ROOT, root, 212) != ReadResult::Ok) return;
        visit(Node{DDT_ROOT, root});
    }

private:
    ReadResult read(int32_t n, DdtRecord& r, int missing_message) {
        const ReadResult rr = dod_.read(n, r);
        if (rr == ReadResult::BadLength) finding(231, n, true);
        else if (rr == ReadResult::Missing && missing_message) finding(missing_message, n, true);
        return rr;
    }

    // A vertex whose name cannot be formed still gets a path element: message 235 with its number
    // takes the place of the name.
    std::string element(int32_t n) {
        std::string name;
        if (dod_.name_of(n, name)) return name + ".";
        return message_text(235, n);
    }

    // The path is the names of the vertices on stack_ followed by that of `at`, with the root left
    // out. `at` must therefore not be on stack_ itself, or its name would appear twice.
    void finding(int message, int32_t at, bool mark) {
        std::vector<std::string> path;
        for (const Node& n : stack_)
            if (n.number != DDT_ROOT) path.push_back(element(n.number));
        if (at != DDT_ROOT && at > 0) path.push_back(element(at));
        rep_.report(message, path, mark, true);
    }

    void visit(const Node& v) {
        if (!seen_.insert(v.number).second) {
            finding(228, v.number, true);
            return;
        }
        // This has to run before v is pushed, since node_check takes the top of stack_ for the
        // parent of v.
        if (!node_check(v)) return;
        const int t = v.rec.type;
        if (t != 17 && t != 18 && t != 19) return;
        if (t == 18 && !(v.rec.flags & DDT_FLAG_KEY_DECLARED)) finding(206, v.number, false);
        if (v.rec.first == 0) {
            finding(t == 18 ? 207 : 204, v.number, false);
            return;
        }
        DdtRecord c;
        if (dod_.read(v.rec.first, c) != ReadResult::Ok) {
            finding(t == 18 ? 208 : 205, v.number, true);
            return;
        }
        // Pushed only once the first child has been read: the findings above name v itself as the
        // place, those below name a child under it.
        stack_.push_back(v);
        if (t == 18) {
            const int ct = c.type;
            if (ct == 12 || ct == 14 || ct == 15 || ct == 18 || ct == 19 || ct == 20) finding(209, v.rec.first, true);
            if ((v.rec.flags & DDT_FLAG_KEY_DECLARED) && !(c.flags & DDT_FLAG_KL)) finding(210, v.rec.first, true);
        }
        // The whole sibling chain is gathered before a child is visited. With children 30 -> 31 ->
        // 30, chain_check meets 30 again, reports 228 and 230 and returns false, so neither 30 nor
        // 31 is visited.
        std::vector<Node> chain;
        if (chain_check(v, Node{v.rec.first, c}, chain))
            for (const Node& s : chain) visit(s);
        stack_.pop_back();
    }

    // False keeps visit from descending, because the record, type, next link or name is unusable.
    // Other findings, such as an unreadable parent or a misplaced K flag, are reported and the
    // checks go on.
    bool node_check(const Node& v) {
        DdtRecord again;
        if (dod_.read(v.number, again) != ReadResult::Ok) {
            finding(212, v.number, true);
            return false;
        }
        const DdtRecord& r = v.rec;
        if (!valid_type(r.type)) {
            finding(213, v.number, true);
            return false;
        }
        DdtRecord other;
        if (v.number != DDT_ROOT) {
            if (dod_.read(r.parent, other) != ReadResult::Ok) finding(214, v.number, true);
            if (r.next != 0 && dod_.read(r.next, other) != ReadResult::Ok) {
                finding(215, v.number, true);
                return false;
            }
        }
        // A K vertex stands either directly under a type 18 vertex, where it must also carry KL
        // and have that vertex's key_type, or one step lower, under a child of the 18. chain_check
        // searches for the second form from above.
        if (r.flags & DDT_FLAG_K) {
            if (!key_type_allowed(r.type)) finding(216, v.number, true);
            const Node* parent = stack_.empty() ? nullptr : &stack_.back();
            const Node* grand = stack_.size() >= 2 ? &stack_[stack_.size() - 2] : nullptr;
            if (!parent) {
                finding(217, v.number, false);
            } else if (parent->rec.type == 18) {
                if (!(r.flags & DDT_FLAG_KL)) finding(219, v.number, false);
                else if (r.type != parent->rec.key_type) finding(218, v.number, false);
            } else if (grand) {
                if (grand->rec.type != 18) finding(217, v.number, true);
            } else {
                finding(217, v.number, false);
            }
        }
        if ((r.flags & DDT_FLAG_KEY_DECLARED) && r.type != 18) finding(220, v.number, false);
        std::string name;
        if (!dod_.name_of(v.number, name)) {
            finding(221, v.number, true);
            return false;
        }
        if (!dod_.name_leads(name, v.number == DDT_ROOT ? 0 : r.parent, v.number)) {
            finding(222, v.number, true);
            return false;
        }
        return true;
    }

    // The first child c of v and its siblings; false when the walk of the
    // siblings stopped (c is then not entered).
    bool chain_check(const Node& v, const Node& c, std::vector<Node>& chain) {
        // A KL child must have no sibling. If it lacks K itself, a K vertex is looked for among
        // its own children, and the type of that vertex must equal the key_type of c.
        if (c.rec.flags & DDT_FLAG_KL) {
            if (c.rec.next != 0) finding(223, c.number, false);
            if (!(c.rec.flags & DDT_FLAG_K)) {
                if (c.rec.first == 0) {
                    finding(224, c.number, false);
                } else {
                    std::set<int32_t> met;
                    int32_t n = c.rec.first;
                    DdtRecord k;
                    bool found = false;
                    // The number goes into met before the read, so a looping chain ends the
                    // search, as an unreadable sibling does; both leave found false and give 226.
                    // After a hit, n still holds the K vertex's number for finding 225.
                    while (n != 0 && met.insert(n).second && dod_.read(n, k) == ReadResult::Ok) {
                        if (k.flags & DDT_FLAG_K) {
                            found = true;
                            break;
                        }
                        n = k.next;
                    }
                    if (!found) finding(226, c.number, false);
                    else if (k.type != c.rec.key_type) finding(225, n, false);
                }
            }
        }
        // A set of its own is needed here: seen_ is filled only when vertices are visited, which
        // happens after this loop, so it could not stop a chain that runs in a circle.
        std::set<int32_t> met;
        int keys = 0;
        int32_t n = c.number;
        while (n != 0) {
            DdtRecord s;
            if (!met.insert(n).second) {
                finding(228, n, true);
                finding(230, n, false);
                return false;
            }
            if (dod_.read(n, s) != ReadResult::Ok) {
                finding(230, n, false);
                return false;
            }
            // A wrong parent link does not stop the chain, as the next link can still be followed.
            if (s.parent != v.number) finding(227, n, true);
            if (s.flags & DDT_FLAG_K) ++keys;
            chain.push_back(Node{n, s});
            n = s.next;
        }
        if (keys > 1) finding(229, c.number, false);
        return true;
    }

    DodFile& dod_;
    Reporter& rep_;
    std::vector<Node> stack_;
    std::set<int32_t> seen_;
};

}  // namespace

// The result is error_mark as it stands at the end, so a mark set before the call counts too
// unless Reporter::reset cleared it. A ChkStop thrown by a report passes through, and the closing
// messages are then not printed.
bool chk_dod_file(const CHK_JOB& job, Reporter& reporter) {
    print_message(201, " ", job.dod.c_str());
    DodFile dod;
    if (!dod.open(job.dod)) {
        print_message(202);
        reporter.error_mark = true;
        return true;
    }
    DodWalk(dod, reporter).run();
    dod.close();
    print_message(203);
    print_message(reporter.error_mark ? 199 : 198);
    return reporter.error_mark;
}

}  // namespace zepa::chk
