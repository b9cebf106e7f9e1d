// Commands l, a, d and g on a message library (layout in msg_formats.h).
// Add and delete build the new library in "q7msg.$$$" beside it and rename
// that over the old one, so a failure leaves the library as it was.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands.h"
#include "console_texts.h"
#include "dos_time.h"
#include "files.h"
#include "headers.h"
#include "msg_formats.h"

namespace q7msg {
namespace {

// What the commands share about one library. msgc_lib_open fills everything except dir, which
// stays empty until read_directory runs. After a successful open, exists == false means that an
// add starts from nothing.
struct OpenLibrary {
    InFile file;
    std::string path;  // the file system path that opened
    bool exists = false;
    bool old_format = false;
    unsigned count = 0;
    std::uint32_t date = 0;
    size_t dir_offset = kLibHeaderSize;
    std::vector<DirEntry> dir;
};

// msgc_lib_open: opens and checks the header and the first directory entry.
int msgc_lib_open(const std::string& library, int command, OpenLibrary& lib) {
    lib.path = find_file_nocase(library);
    if (!lib.file.open(lib.path, command != 'l')) {
        // Only a library that is not there at all starts empty; one that
        // exists but does not open is never replaced.
        if (command == 'a' && errno == ENOENT) return 0;
        return msgc_error(E_OPEN, {}, 0, library);
    }
    lib.exists = true;
    // These 30 bytes hold the header and the first entry in either layout; the old one needs just
    // 2 + 22.
    Bytes head;
    if (!lib.file.read_at(0, kLibHeaderSize + kDirEntrySize, head)) return msgc_error(E_READ, library);
    ByteReader r(head);
    unsigned m0 = 0, m1 = 0, count = 0;
    r.u8(m0);
    r.u8(m1);
    if ((m0 == 'Z' && m1 == 'P') || (m0 == 'P' && m1 == 'Z')) {
        r.u32(lib.date);
        r.u16(count);
    } else if (command == 'l') {
        lib.old_format = true;
        lib.dir_offset = 2;
        r.seek(0);
        // Without a magic, the two bytes just tested are themselves the count, so reading starts
        // again at 0.
        r.u16(count);
    } else {
        return msgc_error(E_BAD_LIBRARY, {}, 0, library);
    }
    DirEntry first;
    r.seek(lib.dir_offset);
    Bytes member_head;
    std::uint32_t member_length = 0;
    // A compiled message file begins with its own total length, which has to equal the length in
    // the directory. This is the one content check the old format gets, having no magic. The entry
    // must be read before its offset is used, hence the order of the conditions. Later members are
    // not looked at here.
    if (count < 1 || count > kMaxMembers || !read_dir_entry(r, first) ||
        !lib.file.read_at(first.offset, 4, member_head) || !ByteReader(member_head).u32(member_length) ||
        member_length != first.length)
        return msgc_error(E_BAD_LIBRARY, {}, 0, library);
    lib.count = count;
    return 0;
}

// Needs a successful msgc_lib_open on an existing library, since count and dir_offset come from
// there.
int read_directory(const std::string& library, OpenLibrary& lib) {
    Bytes raw;
    if (!lib.file.read_at(lib.dir_offset, kDirEntrySize * lib.count, raw)) return msgc_error(E_READ, library);
    ByteReader r(raw);
    lib.dir.resize(lib.count);
    for (auto& e : lib.dir) read_dir_entry(r, e);
    return 0;
}

// Reads a member, refusing offsets and lengths that lie outside the file.
bool read_member(const OpenLibrary& lib, const DirEntry& e, Bytes& out) {
    const unsigned long long size = lib.file.size();
    // Testing the offset first keeps size - e.offset from wrapping, and no sum of two 32-bit
    // values can overflow. With size 1000 and offset 900, a length of 200 exceeds the remaining
    // 100 and is refused.
    if (e.offset > size || e.length > size - e.offset || e.length > kMaxMessageFile) return false;
    return lib.file.read_at(e.offset, e.length, out);
}

// The copy has no bound of its own: the name must be shorter than the 14-byte field, which
// msgc_lib_update checks before an add. The zeroed field then supplies the closing NUL. Offset and
// length are set when the directory is written.
DirEntry make_entry(const std::string& name) {
    DirEntry e;
    std::copy(name.begin(), name.end(), e.name);
    return e;
}

std::string date_text(const OpenLibrary& lib) {
    if (lib.old_format) return text(T_OLD_FORMAT);
    const DateTime d = msg_iden_decompose(lib.date);
    char buf[96];
    std::snprintf(buf, sizeof buf, ": %d/%02d/%d %02d:%02d:%02d", d.day, d.month, d.year, d.hour, d.minute,
                  d.second);
    return text(T_DATE) + buf;
}

// Compares whole elements between semicolons, so "men" does not match the list "menu;help". The
// list is lowered here, but base must already be in lower case. Blanks around an element count as
// part of it.
bool in_ignore_list(const std::string& list, const std::string& base) {
    const std::string l = lower(list);
    size_t start = 0;
    while (start <= l.size()) {
        const size_t semi = l.find(';', start);
        const size_t end = semi == std::string::npos ? l.size() : semi;
        if (l.compare(start, end - start, base) == 0 && end - start == base.size()) return true;
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return false;
}

}  // namespace

int msgc_list(const std::string& library) {
    OpenLibrary lib;
    if (int e = msgc_lib_open(library, 'l', lib)) return e;
    out866("\n" + library + " (" + date_text(lib) + ") {\n");
    // Entries are read one by one, so the names before a failed read have already been printed.
    for (unsigned i = 0; i < lib.count; ++i) {
        Bytes raw;
        DirEntry e;
        if (!lib.file.read_at(lib.dir_offset + kDirEntrySize * i, kDirEntrySize, raw))
            return msgc_error(E_READ, library);
        ByteReader r(raw);
        read_dir_entry(r, e);
        out866("   " + e.name_text() + "\n");
    }
    out866("}\n");
    return 0;
}

// Adds, replaces or deletes one member by rebuilding the whole library in memory. Nothing is
// written until every kept member has been read, so a damaged one stops the command early. The
// exception is deleting the sole member, which removes the file.
int msgc_lib_update(const std::string& library, const std::string& message_file, int command) {
    out866(message_file + ":\n");
    const std::string member = lower(base_part(message_file));
    // A name that does not fit the 14-byte field is refused, not cut: cut
    // names could collide with another member.
    if (command == 'a' && (member.empty() || member.size() >= kMemberNameField))
        return msgc_error(E_BAD_MESSAGE_FILE, message_file);

    OpenLibrary lib;
    if (int e = msgc_lib_open(library, command, lib)) return e;
    if (lib.exists)
        if (int e = read_directory(library, lib)) return e;
    // An index equal to the directory size means "not found"; for an add it is also the slot where
    // the new member goes.
    size_t index = lib.dir.size();
    for (size_t i = 0; i < lib.dir.size(); ++i)
        if (lower(lib.dir[i].name_text()) == member) {
            index = i;
            break;
        }

    Bytes added;
    size_t new_count = 0;
    if (command == 'a') {
        const std::string path = find_file_nocase(message_file);
        const ReadResult rr = read_file(path, kMaxMessageFile + 1, added);
        if (rr == ReadResult::Missing || rr == ReadResult::CannotOpen) return msgc_error(E_OPEN, {}, 0, message_file);
        if (rr == ReadResult::ReadError) return msgc_error(E_READ, message_file);
        if (!message_file_plausible(added)) return msgc_error(E_BAD_MESSAGE_FILE, message_file);
        // Replacing keeps the count, so it still works in a library of 100 members, where a new
        // name would make 101.
        new_count = index < lib.dir.size() ? lib.dir.size() : lib.dir.size() + 1;
        // A library of more members would no longer open.
        if (new_count > kMaxMembers) return msgc_error(E_BAD_LIBRARY, library);
    } else {
        if (index == lib.dir.size()) return msgc_error(E_NOT_FOUND, library, 0, message_file);
        // A library with no members would be refused by msgc_lib_open, so the file goes with its
        // last member.
        if (lib.dir.size() == 1) {
            lib.file.close();
            if (!unlink_path(lib.path)) return msgc_error(E_WRITE, library);
            return 0;
        }
        new_count = lib.dir.size() - 1;
    }

    // Header and directory first, then the members at running offsets.
    std::vector<DirEntry> dir;
    std::vector<Bytes> members;
    // j counts slots of the new library and old those of the existing one. Replacing member 1 of 3
    // puts the new data in slot 1 and moves old on to 2; deleting it fills slot 1 from old entry
    // 2. The order of the other members is kept.
    for (size_t j = 0, old = 0; j < new_count; ++j) {
        if (command == 'a' && j == index) {
            dir.push_back(make_entry(member));
            members.push_back(added);
            if (old == index) ++old;
            continue;
        }
        if (command == 'd' && old == index) ++old;
        Bytes data;
        if (!read_member(lib, lib.dir[old], data)) return msgc_error(E_READ, library);
        dir.push_back(lib.dir[old]);
        members.push_back(std::move(data));
        ++old;
    }
    Bytes out;
    ByteWriter w(out);
    w.u8('Z');
    w.u8('P');
    // Each rebuild clears the date, so command g has to run again after the last add or delete.
    w.u32(0);
    w.u16(static_cast<unsigned>(new_count));
    // Two members start at 8 + 22*2 = 52; if the first is 40 bytes long, the second gets offset
    // 92. With at most 100 members of 65,536 bytes the sum stays far below the 32-bit limit.
    std::uint32_t at = static_cast<std::uint32_t>(kLibHeaderSize + kDirEntrySize * new_count);
    for (size_t j = 0; j < new_count; ++j) {
        dir[j].offset = at;
        dir[j].length = static_cast<std::uint32_t>(members[j].size());
        at += dir[j].length;
        write_dir_entry(w, dir[j]);
    }
    for (const auto& m : members) w.bytes(m);

    // Being in the library's own directory keeps the temporary file on the same file system, as a
    // rename requires.
    const std::string temp = dir_part(library) + "q7msg.$$$";
    AtomicFile file;
    if (!file.create(library, temp)) return msgc_error(E_CREATE, {}, 0, lib.exists ? temp : library);
    if (!file.write(out)) return msgc_error(E_WRITE, lib.exists ? temp : library);
    lib.file.close();
    if (!file.commit()) return msgc_error(E_WRITE, library);
    return 0;
}

int msgc_gen_mhh(const std::string& library, const std::string& ignore, bool has_date, std::uint32_t date) {
    OpenLibrary lib;
    if (int e = msgc_lib_open(library, 'g', lib)) return e;
    if (int e = read_directory(library, lib)) return e;

    std::uint32_t newest = 0;
    DateTime newest_time;
    const std::string dir = dir_part(library);
    for (const auto& e : lib.dir) {
        std::string base = lower(e.name_text());
        // Cut at the dot, "menu.me" and "menu.mr" both lead to "menu.msg" beside the library.
        const size_t dot = base.find('.');
        if (dot != std::string::npos) base.resize(dot);
        if (in_ignore_list(ignore, base)) continue;
        const std::string source = dir + base + ".msg";
        InFile src;
        DateTime t;
        if (!src.open(find_file_nocase(source), false) || !file_dos_time(find_file_nocase(source), t))
            return msgc_error(E_OPEN, {}, 0, source);
        const std::uint32_t v = msg_iden(t);
        // Both variables change together: the number is stamped into the library, the broken-down
        // time goes into the header and the file times.
        if (v > newest) {
            newest = v;
            newest_time = t;
        }
    }
    // Comes after the loop, so a source that is neither present nor ignored fails the command even
    // when a date was given.
    if (has_date) {
        newest = date;
        newest_time = msg_iden_decompose(date);
    }

    Bytes stamp;
    ByteWriter(stamp).u32(newest);
    // Offset 2 is the date field just behind the magic; msgc_lib_open has refused the old format
    // for this command, where directory data would lie there.
    if (!lib.file.write_at(2, stamp)) return msgc_error(E_WRITE, library);
    lib.file.close();
    // Must follow the write and the close, as writing would set the modification time anew.
    set_file_dos_time(lib.path, newest_time);

    const std::string base = lower(mhh_base(library));
    const std::string mhh = dir + base + ".mhh";
    AtomicFile out;
    if (!out.create(mhh)) return msgc_error(E_CREATE, {}, 0, mhh);
    if (!out.write(mhh_text(base, newest_time)) || !out.commit()) return msgc_error(E_WRITE, {}, 0, mhh);
    set_file_dos_time(fs_path(mhh), newest_time);
    out866(base + ":\n");
    return 0;
}

}  // namespace q7msg
