// Test fixture: a Dod file and its data Tree file made from a compact text,
// through the exported Dod and Tree functions only.
//
// The text has a description part and, after a line "%data", a data part.
// '#' starts a comment; blank lines are skipped.
//
// Description lines: indentation (two blanks a level) gives the parent;
//   NAME TYPE [K] [X] [->TARGET]
// TYPE is a letter: s inner, a key level, t text, i long, f float, d double,
// l byte string, k date, h time, r list, p reference, n none (type 0), or a
// number. K marks a key vertex, X asks for a value index, X=INDEX/LEVEL asks
// for one and declares it (DodAttr at level 0: the inner vertex INDEX below
// the root with the key level LEVEL), ->TARGET names the target of a
// reference (a vertex made on an earlier line).
//
// A description line may end with attribute paths: "@CODE" followed by
// elements, written into attribute code CODE of the vertex (code 7 is the
// path of a list vertex). An element is KIND (no value), KIND=TEXT,
// KIND:N (a long) or KIND=( ... ) (a group of the elements up to ")");
// KIND is the element's long key. Example of a list vertex whose path goes
// from the root down to ADDR and CITY:
//   LINK r @7 4 8=ADDR 9=CITY
//
// Data lines: PATH = VALUE. PATH names description vertices from the root,
// separated by '/'; a key level's name is followed by [KEY], the key value
// of the entry (typed by the key level's key type). In the data tree a
// description vertex is keyed by its number, a key level's entries by their
// key values; VALUE (text, or a number for the numeric types) becomes the
// data of the last vertex. A PATH without "= VALUE" makes the vertices only.
//
// After a line "%acs" the data lines go through an access path instead
// (AcsOpen on both files): each part of PATH is a move down by name, a
// key in brackets a move down to that entry (as text, converted by the Acs
// into the declared key type), and VALUE text converted into the declared
// data type. The Acs keeps the value indexes up to date.
#pragma once

#include <map>
#include <string>

namespace zepa::testing {

struct DodFixture {
    std::string dod_path;                 // base + ".dod"
    std::string data_path;                // base + ".tre"
    std::map<std::string, int> numbers;   // vertex number by name (the last made of a name)
    int error = 0;                        // 0, or the failing call's result
    std::string message;                  // what failed, with its line
    bool ok() const { return error == 0; }
};

// Creates (or replaces) base.dod and base.tre from `text` (extensions with
// different first letters: a file's undo journal is named after that
// letter); both files are closed afterwards.
DodFixture build_dod_fixture(const std::string& base, const std::string& text);

}  // namespace zepa::testing
