// Russian number words in code page 866 (q7numtxt and the money, date and
// decimal texts built on it).
#pragma once

#include <cstdint>
#include <string>

namespace zepa {

enum WordGender { W_MASC = 0, W_FEM = 1, W_NEUT = 2, W_PLURAL = 3 };
enum WordCase { W_NOM = 0, W_ACC = 1, W_GEN = 2, W_DAT = 3, W_INS = 4, W_PREP = 5 };

constexpr double WORDS_MAX = 9.99e14;  // above it a number is "много"
constexpr int WORDS_TOO_MANY = -42;

// One word of the table: the row of `value` (0..20, tens, hundreds, 1000,
// 10^6, 10^9, 10^12) in the form asked for, appended to `out`. False when
// the table has no such row.
bool num_word_form(std::string& out, int64_t value, bool ordinal, int gender, int gcase);

// The plural class of a whole number: 0 for ..1, 1 for ..2-4, 2 otherwise
// (teens count as a whole).
int num_plural_class(uint64_t n);

// The words of a whole number (at most WORDS_MAX) appended to `out`; returns
// its plural class.
int num_words(std::string& out, uint64_t n, bool ordinal, int gender, int gcase);

// Capitals: 8 every letter, another non-zero value the first letter only.
void words_capitalise(std::string& s, int capitals);

// The currency form of a "stem/form1/form2-4/form5+" list for a plural class.
std::string num_pick_form(const char* list, int plural_class);

// Copies `s` into out (at most size - 1 characters and a NUL); the number of
// characters written.
int words_emit(const std::string& s, char* out, int size);

}  // namespace zepa
