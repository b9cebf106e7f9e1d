// Command c: compiles a message source into the English and Russian compiled
// message files and the ".mh" header, all three stamped with the source's
// last-write time. A failed run writes none of them and keeps the old ones.
#include <memory>

#include "commands.h"
#include "console_texts.h"
#include "dos_time.h"
#include "files.h"
#include "headers.h"
#include "msg_formats.h"
#include "source_text.h"

namespace q7msg {
namespace {

constexpr size_t kSourceLimit = 65535;
constexpr size_t kTextBuffer = 65536;

// The name with the extension of its last component replaced by `ext`, or
// '.' and `ext` appended when that component has none.
std::string with_extension(const std::string& name, const std::string& ext) {
    const size_t comp = name.find_last_of("/\\");
    const size_t start = comp == std::string::npos ? 0 : comp + 1;
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot >= start) return name.substr(0, dot + 1) + ext;
    return name + "." + ext;
}

// ".msg" is appended when the last component, after its leading dots, holds
// no '.'.
std::string source_name(const std::string& file1) {
    const size_t comp = file1.find_last_of("/\\");
    size_t start = comp == std::string::npos ? 0 : comp + 1;
    while (start < file1.size() && file1[start] == '.') ++start;
    return file1.find('.', start) == std::string::npos ? file1 + ".msg" : file1;
}

// Writes one compiled message file; 0 or the error.
int write_compiled(AtomicFile& out, const std::string& path, const std::vector<std::string>& texts) {
    if (!out.create(path)) return msgc_error(E_CREATE, {}, 0, path);
    if (!out.write(build_message_file(texts))) return msgc_error(E_WRITE, {}, 0, path);
    return 0;
}

}  // namespace

int msgc_compile(const Options& o) {
    const std::string source = source_name(o.file1);
    const std::string base = o.file2.empty() ? source : o.file2;
    out866(source + ":\n");

    const std::string mh_path = with_extension(source, "mh");
    Bytes raw;
    // One byte past the limit tells a source that does not fit.
    const ReadResult rr = read_file(find_file_nocase(source), kSourceLimit + 1, raw);
    if (rr == ReadResult::Missing || rr == ReadResult::CannotOpen) return msgc_error(E_OPEN, {}, 0, source);
    AtomicFile mh;
    if (!mh.create(mh_path)) return msgc_error(E_CREATE, {}, 0, mh_path);
    if (rr == ReadResult::ReadError) return msgc_error(E_READ, source);
    if (raw.empty()) return msgc_error(E_EMPTY, source);
    DateTime stamp;
    const bool have_stamp = file_dos_time(find_file_nocase(source), stamp);

    std::string text(raw.begin(), raw.end());
    const size_t stop = text.find_first_of(std::string("\0\x1a", 2));
    if (stop != std::string::npos) text.resize(stop);
    // A text longer than the source buffer is refused, never compiled in part.
    if (text.size() > kSourceLimit) return msgc_error(E_OVERFLOW, source);

    SourceReader reader(text);
    std::vector<std::string> english, russian;
    size_t english_used = 0, russian_used = 0;
    std::string header;
    const std::string mhb = mh_base(mh_path);
    for (;;) {
        SourceMessage m;
        std::string bad;
        int bad_number = 0;
        const ReadMsg r = msgc_read_msg(reader, m, bad, bad_number);
        if (r == ReadMsg::End) break;
        if (r == ReadMsg::UnexpectedEnd) return msgc_error(E_UNEXPECTED_END, source);
        if (r == ReadMsg::BadLine) return msgc_error(E_BAD_LINE, source, bad_number, bad);
        // The text buffers hold each text with its NUL.
        russian_used += m.russian.size() + 1;
        english_used += m.english.size() + 1;
        if (russian_used > kTextBuffer || english_used > kTextBuffer) return msgc_error(E_OVERFLOW, source);
        russian.push_back(m.russian);
        english.push_back(m.english);
        if (english.size() == 1) header = mh_head(mhb);
        header += mh_entry(m.identifier, static_cast<int>(english.size() - 1), o.comment_letter, m.russian,
                           m.english);
    }
    if (english.empty()) return msgc_error(E_EMPTY, source);
    // Neither the reader nor add takes a compiled file over the limit.
    if (message_file_size(english) > kMaxMessageFile || message_file_size(russian) > kMaxMessageFile)
        return msgc_error(E_OVERFLOW, source);
    header += mh_tail(mhb, static_cast<int>(english.size()));
    if (!mh.write(header)) return msgc_error(E_WRITE, {}, 0, mh_path);

    const std::string me_path = with_extension(base, "me");
    const std::string mr_path = with_extension(base, "mr");
    AtomicFile me, mr;
    if (int e = write_compiled(me, me_path, english)) return e;
    if (int e = write_compiled(mr, mr_path, russian)) return e;
    // All three are complete: put them in place together, or keep the old ones.
    const std::string paths[] = {mh_path, me_path, mr_path};
    if (const int failed = commit_together({&mh, &me, &mr}); failed >= 0)
        return msgc_error(E_WRITE, {}, 0, paths[failed]);
    if (have_stamp)
        for (const auto& p : {mh_path, me_path, mr_path}) set_file_dos_time(fs_path(p), stamp);
    return 0;
}

}  // namespace q7msg
