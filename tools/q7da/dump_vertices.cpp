// dautil_dump_vertices: one line per vertex of a tree block, nested
// subtrees two blanks deeper, with the level checks of the shared walker.
#include <cstdio>
#include <cstring>

#include "common/tree_walk.h"
#include "q7da/commands.h"

namespace zepa::q7da {

using tools::Vertex;
using tools::VertexKind;
using tools::WalkError;

namespace {

void print_text(const uint8_t* p, size_t n) {
    std::putchar('"');
    std::fwrite(p, 1, n, stdout);
    std::putchar('"');
}

// A key or data value of a fixed-size type at p (the walker checked that its
// bytes lie inside the block).
void print_value(int type, const uint8_t* p) {
    switch (type) {
    case tools::KEY_CHAR: std::printf("%ld", static_cast<long>(tools::read_int_le(p, 1))); break;
    case tools::KEY_SHORT: std::printf("%ld", static_cast<long>(tools::read_int_le(p, 2))); break;
    case tools::KEY_LONG: std::printf("%ld", static_cast<long>(tools::read_int_le(p, 4))); break;
    case tools::KEY_FLOAT: {
        float f = 0;
        std::memcpy(&f, p, 4);
        std::printf("%f", static_cast<double>(f));
        break;
    }
    case tools::KEY_DOUBLE: {
        double d = 0;
        std::memcpy(&d, p, 8);
        std::printf("%f", d);
        break;
    }
    default: break;
    }
}

class VertexPrinter : public tools::BlockVisitor {
public:
    VertexPrinter(const uint8_t* block, int block_size, int32_t notused, bool ark)
        : b_(block), bs_(block_size), notused_(notused), ark_(ark) {}

    bool on_vertex(const Vertex& v, int depth, bool first, size_t level_end) override {
        std::printf("\n%04X: ", static_cast<unsigned>(v.pos));
        for (int i = 0; i < depth; ++i) std::printf("  ");
        std::printf("%02X (%s, %s)", v.code, tools::key_type_name(v.key_type), tools::data_code_name(v.data_code));
        if (first) std::printf("  ENDLVL=%04X", static_cast<unsigned>(level_end));
        if (v.kind == VertexKind::Bad) return true;
        std::printf("  KEY=");
        if (v.key_type == tools::KEY_TEXT) {
            print_text(b_ + v.key_pos, v.key_len);
        } else {
            print_value(v.key_type, b_ + v.key_pos);
        }
        print_data(v);
        return true;
    }

    bool on_error(WalkError e, const Vertex& v, int) override {
        switch (e) {
        case WalkError::BadKeyType: std::printf("\nERR: BAD key type!!! --- %s", tools::key_type_name(v.key_type)); break;
        case WalkError::UnexpectedEnd: std::printf("\nERR: UNEXPECTED END of LEVEL"); break;
        case WalkError::SkippedEnd: std::printf("\nERR: SKIPPED END of LEVEL"); break;
        case WalkError::BadSubtreeLength: std::printf("\nERR: BAD subtree length - correct end"); break;
        case WalkError::BadDataType: std::printf("\nERR: BAD data type"); break;
        }
        return true;
    }

private:
    void print_data(const Vertex& v) {
        switch (v.data_code) {
        case tools::DATA_EMPTY: return;
        case tools::DATA_TEXT:
            std::printf("  DATA=");
            print_text(b_ + v.data_pos, v.data_len);
            return;
        case tools::DATA_LOG_S:
            std::printf("  DATA=");
            for (size_t i = 0; i < v.data_len; ++i) std::printf("%02X", b_[v.data_pos + i]);
            return;
        case tools::DATA_LOG_L:
        case tools::DATA_STRUCT: std::printf("  SUBTREE LEN=%d", v.sub_len); return;
        case tools::DATA_REF_S:
        case tools::DATA_REF_G: print_reference(v); return;
        default:
            std::printf("  DATA=");
            // Data codes 2..6 have the sizes of key types 2..6.
            print_value(v.data_code, b_ + v.data_pos);
            return;
        }
    }

    void print_reference(const Vertex& v) {
        const int32_t block = ark_ ? v.ref : tools::ref_to_block(v.ref, bs_);
        std::printf("  REF=%06lX (blk=%ld)", static_cast<unsigned long>(static_cast<uint32_t>(v.ref)),
                    static_cast<long>(block));
        if (block < 2 || block >= notused_) std::printf("\nERR: BAD Refernce block");
    }

    const uint8_t* b_;
    int bs_;
    int32_t notused_;
    bool ark_;
};

}  // namespace

void dump_vertices(const uint8_t* block, int block_size, int32_t notused, bool ark) {
    size_t used = u16_at(block, tools::TREE_USED_AT);
    const size_t max = static_cast<size_t>(block_size) - 27;
    if (used > max) {
        std::printf("\nERR: Bad Tree End field");
        used = max;
    }
    VertexPrinter printer(block, block_size, notused, ark);
    tools::walk_block(block, static_cast<size_t>(block_size), used, printer);
}

void dump_hex(const uint8_t* block, int block_size) {
    for (int off = 0; off < block_size; off += 16) {
        std::printf("\n%04X:  ", static_cast<unsigned>(off));
        const int n = block_size - off < 16 ? block_size - off : 16;
        for (int i = 0; i < 16; ++i) {
            if (i < n) {
                std::printf("%02X", block[off + i]);
            } else {
                std::printf("  ");
            }
            if (i == 15) break;
            std::printf((i % 4 == 3) ? "--" : " ");
        }
        std::printf("  ");
        for (int i = 0; i < n; ++i) {
            const uint8_t c = block[off + i];
            const bool hidden = c == 0 || (c >= 7 && c <= 13) || c == 26 || c == 127;
            std::putchar(hidden ? '.' : c);
        }
    }
}

}  // namespace zepa::q7da
