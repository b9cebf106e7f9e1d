// dautil_print_blk0: the header print of the dump, per generation.
#include <cstdio>

#include "q7da/da_header.h"

namespace zepa::q7da {

namespace {

struct FlagName {
    uint16_t bit;
    const char* name;
};

constexpr FlagName kNewFlags[] = {
    {0x0001, " CRYP"},    {0x0002, " PSW"},     {0x0004, " old"},     {0x0008, " NOSJ"},
    {0x0040, " UNCOMPLETE"}, {0x0080, " LINKED"}, {0x0100, " rdonly"}, {0x0200, " remote"},
    {0x0400, " changed"}, {0x0800, " recover_link"}, {0x1000, " reset_sj"},
};
constexpr FlagName kOldFlags[] = {{0x0001, " CRYP"}, {0x0002, " PSW"}, {0x0020, " CRYP0"}, {0x0040, " UNCOMPLETE"}};
constexpr FlagName kOldOldFlags[] = {{0x0040, " UNCOMPLETE"}};

template <size_t N>
void print_flags(uint16_t flags, const FlagName (&names)[N]) {
    for (const FlagName& f : names) {
        if ((flags & f.bit) != 0) std::printf("%s", f.name);
    }
}

void print_bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) std::printf("%02X", p[i]);
}

// Journal time: seconds counted in 31-day months and 12-month years.
void print_trans_time(uint32_t t) {
    if (t == 0) {
        std::printf("NA");
        return;
    }
    std::printf("%02u/%02u/%02u - %02u:%02u:%02u", t / 32140800u % 100, t / 2678400u % 12 + 1, t / 86400u % 31 + 1,
                t / 3600u % 24, t / 60u % 60, t % 60);
}

}  // namespace

void print_cordt(const int16_t c[6], int year_add) {
    std::printf("   cordt: %02d-%02d-%d %02d:%02d:%02d", c[2], c[1], c[0] + year_add, c[3], c[4], c[5]);
}

void print_header(const DaHeader& h) {
    const Generation g = h.generation();
    std::printf("\nBlock 0 (%s)\n", generation_name(g));
    print_cordt(h.cordt, g == Generation::Ark ? 1900 : 0);
    std::printf("   fcounter=%ld", static_cast<long>(h.fcounter));
    std::printf("\n   flags: 0x%04X", h.flags);
    switch (g) {
    case Generation::New: print_flags(h.flags, kNewFlags); break;
    case Generation::OldOld: print_flags(h.flags, kOldOldFlags); break;
    default: print_flags(h.flags, kOldFlags); break;
    }
    std::printf("\n   blk0 size=%d   block size=%d   user size=%d", h.blk0_size, h.block_size, h.user_size);
    std::printf("\n   freelist=%ld   notused=%ld   space=%ld", static_cast<long>(h.freelist),
                static_cast<long>(h.notused), static_cast<long>(h.space));
    std::printf("\n   fixed=0x%08lX   version=%s", static_cast<unsigned long>(h.fixed), h.version);
    if (g != Generation::New) std::printf("   codeT=%c   reserve=%c", h.code_t, h.reserve);
    switch (g) {
    case Generation::OldOld: std::printf("\n   system journal name: %s", h.sysj_name); break;
    case Generation::Old:
        std::printf("\n   system journal name: %s", h.sysj_name);
        std::printf("\n   old cryptkey: ");
        print_bytes(h.old_key, 20);
        break;
    case Generation::Ark:
        std::printf("\n   system journal name: %s", h.sysj_name);
        std::printf("\n   ark cryptkey: ");
        print_bytes(h.old_key, 20);
        break;
    default:
        std::printf("\n   transaction link file: %s", h.sysj_name);
        std::printf("\n   transaction time = ");
        print_trans_time(h.trans_time);
        std::printf("\n   cryptkey: ");
        print_bytes(h.cryptkey, 32);
        break;
    }
    std::printf("\n");
}

}  // namespace zepa::q7da
