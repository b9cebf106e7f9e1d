// Value conversions between the CONV_TYPE codes of q7zepa32.h (q7conv) and
// their formats.
//
// CONV_FORMAT, the 20-byte format of a conversion (the working copy below
// keeps its fields by name; precision is kept as a number):
//   0  byte     NUM_FORMAT byte 0: bits 0-4 flags '-' '+' ' ' '#' '0',
//               bits 5-7 conversion index into "\0duxfegs" (0: the type's own)
//   1  byte     NUM_FORMAT byte 1: bits 0-6 width (127 = an explicit 0),
//               bit 7 the high size bit
//   2  char[3]  precision as decimal text (empty = none)
//   5  byte     not read
//   6  u16      DATE_FORMAT word (default 0x0039)
//   8  char     separator of date and time parts (default '/'; 0 = none)
//   9  3 bytes  not read
//   12 i32      longest text made from a long text (default 256)
//   16 char     fill character for leading zeros (0 = none)
//   17 char     decimal point (0 = '.')
//   18 char     thousands separator (0 = none)
//   19 byte     not read
// NUM_FORMAT byte 2: bits 0-6 precision (127 = an explicit 0), bit 7 the low
// size bit; the size (high, low) indexes "\0hlI" ('I' prints 64 bits).
//
// The conversion state is module-wide and unlocked: conversions are not
// thread-safe, as the interface says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "q7zepa32.h"

namespace zepa {

// Conversion statuses.
enum ConvStatus : int {
    CONV_OK = 0,
    CONV_EMPTY_PART = -1,
    CONV_BAD_TYPE = -2,
    CONV_BAD_PAIR = -3,
    CONV_NO_FIT = -4,
    CONV_NOT_NUMBER = -5,
    CONV_NOT_HEX = -6,
    CONV_ODD_HEX = -7,
    CONV_BAD_DATE = -9,
    CONV_BAD_TIME = -10,
    CONV_EMPTY_FORMAT = -11,
};

// DATE_FORMAT bits.
enum DateFormatBits : unsigned {
    DF_PAD_ZERO = 0x40,
    DF_PAD_BLANK = 0x80,
    DF_YEAR4 = 0x100,       // dates: four-digit year; times: twelve-hour clock
    DF_MONTH_NAME = 0x200,  // dates: month as a name; times: suffix in capitals
    DF_EMPTY_PARTS = 0x400,
    DF_NAME_CAPS = 0x800,
    DF_NAME_CAPITAL = 0x1000,
    DF_NAME_SHORT = 0x2000,
    DF_CURRENT_YEAR = 0x4000,
};
constexpr unsigned TF_12HOUR = DF_YEAR4;
constexpr unsigned TF_SUFFIX_CAPS = DF_MONTH_NAME;

constexpr int CONV_TEXT_MAX = 255;   // characters of every text buffer
constexpr int CONV_TEXT_BUF = 256;   // with its NUL

struct ConvFormat {
    uint8_t num0 = 0;          // flags and conversion
    uint8_t num1 = 0;          // width and high size bit
    int precision = -1;        // -1 none
    bool size_low = false;     // NUM_FORMAT byte 2 bit 7
    uint16_t date_format = 0x0039;
    char separator = '/';
    int32_t ld_limit = 256;
    char fill = 0;
    char decimal_point = 0;
    char thousands = 0;
};

// The conversion state of the current call.
struct ConvState {
    ConvFormat fmt;
    int status = 0;
    int src_type = 0;
    int dst_type = 0;
    bool date_checked = false;  // a date or time has been validated this call
};
ConvState& conv_state();

// The current default format (q7conv copies it for every conversion).
ConvFormat& conv_default_format();

// Converts with a format taken from a description vertex: 6 bytes, the three
// NUM_FORMAT bytes, fill, decimal point and thousands separator; for date and
// time types bytes 0-1 are the DATE_FORMAT word and byte 2 the separator.
int conv_with_format(int src_type, const void* src, int dst_type, void* dst, const char* format);

// The texts of message file "q7conv": the type letters, time pattern, date
// letters and month names, loaded once unless the engine has no library.
struct ConvTexts {
    char type_letters[51];
    char time_pattern[11];  // "hh.mm.ssPp"
    char date_letters[7];   // "dmynNc"
    char months[12][10];    // without their '.' padding
    char months_caps[12][10];
};
const ConvTexts& conv_texts();
// The same texts for changing them (tests install month names this way).
ConvTexts& conv_texts_for_update();

// ---- the families (each returns a status) -------------------------------
// Printing any printable source into `out` (CONV_TEXT_BUF bytes).
int conv_to_text(int src_type, const void* src, char* out);
// Text to a non-text destination.
int conv_from_text(const char* text, int dst_type, void* dst);
// Numeric values: integers as int64 with their signedness, reals as double.
int conv_store_signed(int64_t v, int dst_type, void* dst);
int conv_store_unsigned(uint64_t u, int dst_type, void* dst);
int conv_store_real(double x, int dst_type, void* dst);
// Printing a number under the working format.
int conv_print_signed(int64_t v, char* out);
int conv_print_unsigned(uint64_t u, char* out);
int conv_print_real(double x, char* out);
int conv_print_text(const char* text, char* out);
// Parsing a number under the working format.
int conv_parse_number(const char* text, int dst_type, void* dst);
// Bytes (15) and hex text.
int conv_bytes_to_text(const CONV_BYTES* b, char* out);
int conv_text_to_bytes(const char* text, CONV_BYTES* b);
int conv_bytes_to_ld(const CONV_BYTES* b, LD_TEXT** dst);
int conv_ld_to_bytes(const LD_TEXT* ld, CONV_BYTES* b);
// Number format values (41).
int conv_numfmt_to_text(const unsigned char* value, char* out);
int conv_text_to_numfmt(const char* text, unsigned char* value);
// Dates and times (43..48).
int conv_date_pair(int src_type, const void* src, int dst_type, void* dst);
int conv_date_to_text(int src_type, const void* src, char* out);
int conv_text_to_date(const char* text, int dst_type, void* dst);
int conv_datefmt_to_text(int src_type, const unsigned char* value, char* out);
int conv_text_to_datefmt(const char* text, int dst_type, unsigned char* value);

// Locale-independent snprintf of one validated pattern with one argument.
int conv_snprintf_c(char* out, size_t size, const char* pattern, ...) __attribute__((format(printf, 3, 4)));
// Locale-independent strtod (the text uses '.').
double conv_strtod_c(const char* text, char** end);

}  // namespace zepa
