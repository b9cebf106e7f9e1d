// Every pair of value types through q7conv, with a sample value of each type
// that fits every numeric type: the status follows from the pair alone.
#include <cstring>
#include <string>
#include <vector>

#include "access_fixture.h"

namespace {

using access_test::AccessTest;

// The test crosses this list of 21 codes with itself, so 441 conversions run. A code added here
// also needs a rule in expected() and, unless date_fmt_ suits it, a case in sample().
const std::vector<int> kTypes = {1, 4, 5, 6, 15, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48};

bool numeric(int t) { return t == 4 || t == 5 || t == 6 || (t >= 33 && t <= 40); }

// The status that the rules give for the sample values below.
int expected(int src, int dst) {
    // Text targets are settled first because they succeed from any source in the list; the
    // branches below then deal with non-text targets alone.
    if (dst == 1 || dst == 42) return 0;
    const bool text_like = src == 1 || src == 42;  // both hold the text "5"
    if (text_like) {
        if (numeric(dst) || dst == 41) return 0;
        if (dst == 15) return -7;                    // one hex digit
        if (dst == 43 || dst == 44 || dst == 47) return -9;
        return -10;                                  // 45, 46, 48
    }
    // Dates and times convert to text or to their partner: 43 pairs with 44, and 45 with 46. A
    // type is not its own partner, so 43 -> 43 expects -3.
    if (src >= 43 && src <= 46) {
        const int partner = src == 43 ? 44 : src == 44 ? 43 : src == 45 ? 46 : 45;
        return dst == partner ? 0 : -3;
    }
    if (numeric(src)) return numeric(dst) ? 0 : -2;
    return -2;  // bytes, number and date formats convert only to text
}

class ConvPairs : public AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        // This text holds one pool chunk for the whole test, which is the 1 in the final pool
        // count.
        q7conv(CONV_TEXT, "5", CONV_LDTEXT, &ld_);
        std::memset(numfmt_, 0, sizeof numfmt_);
        numfmt_[0] = 0x20;  // 'd'
    }
    void TearDown() override {
        q7ldtxtdl(ld_);
        AccessTest::TearDown();
    }
    const void* sample(int type) {
        switch (type) {
        case 1: return "5";
        case 4: case 36: case 39: return &i32_;
        case 40: return &u32_;
        case 5: return &f_;
        case 6: return &d_;
        case 15: return &bytes_;
        case 33: return &digit_;
        case 34: return &i8_;
        case 35: return &i16_;
        case 37: return &u8_;
        case 38: return &u16_;
        case 41: return numfmt_;
        case 42: return &ld_;
        case 43: return &date_;
        case 44: return &date_rec_;
        case 45: return &time_;
        case 46: return &time_rec_;
        default: return date_fmt_;  // 47, 48
        }
    }

    LD_TEXT* ld_ = nullptr;
    // Has no initializer, so SetUp must fill it before a sample is taken.
    unsigned char numfmt_[6];
    int32_t i32_ = 5;
    uint32_t u32_ = 5;
    float f_ = 5;
    double d_ = 5;
    unsigned char byte_ = 5;
    CONV_BYTES bytes_{1, &byte_};
    char digit_ = '5';
    int8_t i8_ = 5;
    int16_t i16_ = 5;
    uint8_t u8_ = 5;
    uint16_t u16_ = 5;
    int32_t date_ = 20240315;
    CONV_DATETIME date_rec_{2024, 3, 15, 0, 0, 0};
    int32_t time_ = 130500;
    CONV_DATETIME time_rec_{0, 0, 0, 13, 5, 0};
    unsigned char date_fmt_[3] = {0x39, 0, '/'};
};

TEST_F(ConvPairs, EveryPairGivesTheStatusOfItsRule) {
    for (const int src : kTypes) {
        for (const int dst : kTypes) {
            alignas(8) unsigned char out[300] = {};
            unsigned char bytes[300] = {};
            CONV_BYTES b{0, bytes};
            LD_TEXT* ld = nullptr;
            // The shape of the target depends on its type: 15 needs a CONV_BYTES pointing at a
            // buffer, 42 receives an LD_TEXT pointer, and the rest write straight into out,
            // aligned to 8 for a double.
            void* to = dst == 15 ? static_cast<void*>(&b) : dst == 42 ? static_cast<void*>(&ld) : out;
            EXPECT_EQ(q7conv(src, sample(src), dst, to), expected(src, dst)) << src << " -> " << dst;
            // ld is still null for targets other than 42. Freeing inside the loop keeps the pool
            // count independent of the number of pairs.
            q7ldtxtdl(ld);
        }
    }
    EXPECT_EQ(pool_used(), 1u);  // the sample long text
}

}  // namespace
