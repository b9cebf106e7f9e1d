// Win and Dos: the texts of a Tree file (TEXT keys and TEXT data) recoded
// to code page 1251 or 866.
//
// The work is done on a copy beside the file, which replaces it only when
// complete: first every used block is walked without change, so that a
// damaged block stops the run before anything is recoded; then the blocks
// are recoded, and the header with its new code page is written last.
//
// Keys of a level are ordered by their bytes. A translation that is not
// increasing on the bytes the keys use would reorder a level and make its
// keys unreachable, so such a recoding is refused.
#include <cstdio>
#include <cstring>

#include "common/replace_file.h"
#include "common/tree_walk.h"
#include "q7da/commands.h"
#include "q7da/report.h"
#include "codepage.h"

namespace zepa::q7da {

namespace {

class TextRecoder : public tools::BlockVisitor {
public:
    TextRecoder(uint8_t* block, int from, int to, bool apply, bool* key_bytes)
        : b_(block), from_(from), to_(to), apply_(apply), key_bytes_(key_bytes) {}

    int code = EXIT_OK;
    bool changed = false;

    bool on_vertex(const tools::Vertex& v, int, bool, size_t) override {
        if (v.key_type == tools::KEY_TEXT && v.kind != tools::VertexKind::End && v.kind != tools::VertexKind::Bad) {
            for (size_t i = 0; i < v.key_len; ++i) key_bytes_[b_[v.key_pos + i]] = true;
            recode(v.key_pos, v.key_len);
        }
        if (v.data_code == tools::DATA_TEXT) recode(v.data_pos, v.data_len);
        return true;
    }

    bool on_error(tools::WalkError e, const tools::Vertex& v, int) override {
        switch (e) {
        case tools::WalkError::BadKeyType:
            std::printf("\nERR: BAD key type -- %d", v.key_type);
            code = EXIT_RECODE_KEY_TYPE;
            break;
        case tools::WalkError::BadDataType:
            std::printf("\nERR: BAD data type -- %d", v.data_code);
            code = EXIT_RECODE_DATA_TYPE;
            break;
        case tools::WalkError::SkippedEnd:
            std::printf("\nERR: SKIPPED END of LEVEL");
            code = EXIT_RECODE_SKIPPED_END;
            break;
        case tools::WalkError::UnexpectedEnd:
            std::printf("\nERR: UNEXPECTED END of LEVEL");
            code = EXIT_RECODE_UNEXPECTED_END;
            break;
        case tools::WalkError::BadSubtreeLength:
            std::printf("\nERR: BAD subtree length - correct end");
            code = EXIT_RECODE_SUBTREE;
            break;
        }
        return false;
    }

private:
    void recode(size_t pos, size_t len) {
        if (!apply_ || len == 0) return;
        uint8_t before[256];
        std::memcpy(before, b_ + pos, len);
        cp_xlat_bytes(from_, to_, b_ + pos, len);
        if (std::memcmp(before, b_ + pos, len) != 0) changed = true;
    }
    uint8_t* b_;
    int from_, to_;
    bool apply_;
    bool* key_bytes_;
};

// True when the translation keeps the order of every pair of key bytes used.
bool keeps_key_order(const bool* used, int from, int to) {
    int last = -1;
    for (int c = 0; c < 256; ++c) {
        if (!used[c]) continue;
        const int t = cp_xlat_byte(from, to, static_cast<unsigned char>(c));
        if (t <= last) return false;
        last = t;
    }
    return true;
}

// One pass over the used blocks of `f`: a check (apply false) or the
// recoding, which writes back every block whose texts changed.
int recode_pass(const BlockFile& f, const DaHeader& h, Workspace& ws, int to, bool apply, bool* key_bytes) {
    const int bs = h.block_size;
    uint8_t* b = ws.block.data();
    for (int32_t n = 1; n < h.notused; ++n) {
        const IoResult r = f.read_block(n, bs, b);
        if (r == IoResult::Error) return fail(EXIT_READ_ERROR, "Read error from file: ", f.name());
        if (r == IoResult::Short) return fail(EXIT_UNEXPECTED_EOF, "unexpected end of file: ", f.name());
        const uint16_t flags = u16_at(b, 16);
        if ((flags & B_FREE) != 0) continue;
        if ((flags & B_CRYPT) != 0) {
            return fail(EXIT_CANT_FIX, "Encrypted file recoding is not supported. file: ", f.name());
        }
        TextRecoder recoder(b, h.code_t, to, apply, key_bytes);
        const size_t used = tools::clamp_used(u16_at(b, tools::TREE_USED_AT), static_cast<size_t>(bs));
        if (!tools::walk_block(b, static_cast<size_t>(bs), used, recoder)) return recoder.code;
        if (recoder.changed && !f.write_block(n, bs, b)) return fail(EXIT_WRITE_ERROR, "Write error to file: ", f.name());
    }
    return EXIT_OK;
}

bool copy_file(const BlockFile& from, const BlockFile& to, Workspace& ws) {
    const int64_t size = from.size();
    uint8_t* buf = ws.work.data();
    for (int64_t at = 0; at < size;) {
        const size_t n = static_cast<size_t>(size - at < static_cast<int64_t>(WORK_AREA_SIZE) ? size - at : WORK_AREA_SIZE);
        if (from.read_at(at, buf, n) != IoResult::Ok || !to.write_at(at, buf, n)) return false;
        at += static_cast<int64_t>(n);
    }
    return true;
}

}  // namespace

int cmd_recode(const Options& opt, Workspace& ws, int target) {
    BlockFile f;
    if (!f.open(opt.file1, true)) return fail(EXIT_CANT_OPEN, "Can't open file: ", opt.file1);
    uint8_t head[HDR_NEW] = {};
    size_t got = 0;
    if (f.read_at(0, head, sizeof head, &got) == IoResult::Error) {
        return fail(EXIT_READ_ERROR, "Read error from file: ", opt.file1);
    }
    DaHeader h;
    decode_header(head, got, h);
    if (!header_check(h, true)) return fail(EXIT_FORMAT, "Unknown file format: ", opt.file1);
    if (h.generation() != Generation::New || got < HDR_NEW) {
        return fail(EXIT_FORMAT, "Bad blk0 format, try to fix first. file: ", opt.file1);
    }
    if ((h.flags & (F_CRYP | F_PSW)) != 0) {
        return fail(EXIT_CANT_FIX, "Encrypted file recoding is not supported. file: ", opt.file1);
    }
    if (h.code_t == target) return fail(EXIT_NOT_REQUIRED, "Recoding not required. file: ", opt.file1);
    if (h.code_t > 2) return fail(EXIT_FORMAT, "Unknown file format: ", opt.file1);

    bool key_bytes[256] = {};
    int rc = recode_pass(f, h, ws, target, false, key_bytes);
    if (rc != EXIT_OK) return rc;
    if (!keeps_key_order(key_bytes, h.code_t, target)) {
        return fail(EXIT_CANT_FIX, "Recoding would break the key order. file: ", opt.file1);
    }

    tools::ReplacementFile temp;
    if (!temp.create(opt.file1, "$$q7da$$.", f.mode())) return fail(EXIT_CANT_CREATE, "Can't create file: ", opt.file1);
    BlockFile out;
    out.adopt(temp.fd(), temp.path());
    if (!copy_file(f, out, ws)) {
        out.release();
        return fail(EXIT_WRITE_ERROR, "Write error to file: ", temp.path());
    }
    rc = recode_pass(out, h, ws, target, true, key_bytes);
    if (rc == EXIT_OK) {
        h.code_t = static_cast<uint8_t>(target);
        encode_new_header(h, head);
        if (!out.write_at(0, head, sizeof head)) rc = fail(EXIT_WRITE_ERROR, "Write error to file: ", temp.path());
    }
    out.release();
    if (rc != EXIT_OK) return rc;
    // The file stays locked until the new one has taken its place.
    if (!temp.commit()) return fail(EXIT_WRITE_ERROR, "Write error to file: ", opt.file1);
    std::printf("\nOK\n");
    return EXIT_OK;
}

}  // namespace zepa::q7da
