/*
 * q7zepa32.h - the exported C interface of the ZEPA engine library
 * (libq7zepa32.so). This is the only header an application includes.
 *
 * Conventions
 * - Results are ERR_CODE ints: 0 or positive is success (a count, a handle
 *   number, a flag); -1..-8 are cursor states (not errors); below -8 are
 *   errors grouped by layer (-101..-151 DA files, journals and transactions).
 * - Every export takes the library's process-wide API lock on entry and
 *   leaves it before returning, unless its comment says "no lock". The lock is
 *   recursive. Engine parameter 22 switches it off and on.
 * - Texts are single-byte, code page 866 unless a function says otherwise.
 * - Ordinals: ELF has no export ordinals, so the functions are exported by
 *   name. Each function's ordinal is kept in the enum beside it (Q7ORD_<name>)
 *   because the ordinals are part of the interface that callers may record.
 *   Functions whose ordinal the interface does not fix were given one from
 *   201 up.
 * - No C++ exception ever crosses this interface.
 */
#ifndef Q7ZEPA32_H
#define Q7ZEPA32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version and operating-system exports                                      */
/* ------------------------------------------------------------------------ */

/* The engine's version text "ZEPA  Version 5.72  11.02.2013", a static
 * string. No lock. */
const char *q7ROOTWORD(void);
enum { Q7ORD_q7ROOTWORD = 209 };

/* Full name of `name` into `out` (at least 256 bytes). Mode 'G' or 'g' looks
 * a plain name up along the search path first (current directory, program
 * directory, the directories of $ZEPA, then $PATH) and gives the first place
 * where it opens for reading. Otherwise, or when nothing is found, the
 * absolute form of the name ('/' separators, "." and ".." folded). Returns 0,
 * or -116 when no full name can be formed (the name is then copied unchanged
 * when it fits). Names longer than 255 characters are refused, never cut.
 * No lock. */
int os_fullnm(char *out, const char *name, int mode);
enum { Q7ORD_os_fullnm = 210 };

/* Deletes a file: 0, or -108. No lock. */
int os_unlink(const char *name);
enum { Q7ORD_os_unlink = 211 };

/* Renames a file: 0, or -109. Never replaces an existing target (the rename
 * fails instead). No lock. */
int os_rename(const char *old_name, const char *new_name);
enum { Q7ORD_os_rename = 212 };

/* ------------------------------------------------------------------------ */
/* Trace                                                                     */
/* ------------------------------------------------------------------------ */

/* Writes `text` unchanged (it is not a format) to channel "TRACE", which the
 * library appends to the file "zepa.trc" in the current directory; a final
 * "\n" is written as "\r\n" and flushes the file. Texts are cut at 255
 * characters. Returns 0, or -1 when the text was cut. No lock. */
int q7Trace(const char *text);
enum { Q7ORD_q7Trace = 203 };

/* ------------------------------------------------------------------------ */
/* Code pages and trims                                                      */
/* ------------------------------------------------------------------------ */

/* Code page numbers of texts. */
enum { Q7CP_866 = 0, Q7CP_1251 = 1, Q7CP_KOI8R = 2 };

/* Translates `text` from code page `from` to code page `to` (0..2) into
 * `out`, or in place when `out` is null. from + 100: the input is a
 * length-prefixed string (byte 0 the length), else NUL-terminated; to + 100:
 * the output gets a length byte in front (texts over 255 characters are cut
 * at 255), else a NUL after the last character. `out` must hold the result
 * with its length byte or NUL. Returns the number of characters, -1 for a
 * null text, -2 for a bad `from`, -3 for a bad `to`. No lock. */
int q7xlat(int from, char *text, int to, char *out);
enum { Q7ORD_q7xlat = 204 };

/* The application's text code page setting (0..2, initially 0): sets it when
 * `code_page` is 0..2, otherwise only reads it. Returns the previous setting.
 * The engine stores it for the application only. No lock. */
int q7code(int code_page);
enum { Q7ORD_q7code = 205 };

/* In-place trims of tab, LF, FF, CR and blank (no other control character).
 * q7ltrim removes leading ones, q7rtrim trailing ones, q7trim both. Each
 * returns the new length (-1 for a null text). No lock. */
int q7trim(char *text);
enum { Q7ORD_q7trim = 206 };
int q7ltrim(char *text);
enum { Q7ORD_q7ltrim = 207 };
int q7rtrim(char *text);
enum { Q7ORD_q7rtrim = 208 };

/* ------------------------------------------------------------------------ */
/* Engine parameters and the error hook                                      */
/* ------------------------------------------------------------------------ */

/* Engine parameter codes of q7daPrm. */
enum DAPRM_CODE {
    DAPRM_GET_CACHE = 0,      /* cache buffer count (initially 65,536) */
    DAPRM_SET_CACHE = 1,      /* 5..131,072; ignored once the cache exists */
    DAPRM_GET_BLOCK = 2,      /* default block size of new files (2,048) */
    DAPRM_SET_BLOCK = 3,      /* rounded to 1,024, 2,048, 4,096 or 8,192 */
    DAPRM_GET_LEVEL = 4,      /* message level 1..7 of the DA error report */
    DAPRM_SET_LEVEL = 5,      /* -199..-100: expected error; > 0: level */
    DAPRM_GET_EXPECTED = 6,   /* expected error code (never reported) */
    DAPRM_SET_EXPECTED = 7,
    DAPRM_GET_FLAGS = 8,      /* engine flags; 0x02 remote layer, 0x04 cipher */
    DAPRM_REPLACE_FLAGS = 9,  /* replace the bits of mask 0xF8 */
    DAPRM_SET_FLAGS = 10,     /* set bits (value & 0xF8) */
    DAPRM_CLEAR_FLAGS = 11,   /* clear bits (value & 0xF8) */
    DAPRM_VERSION = 12,       /* 5 * 256 + 72 */
    DAPRM_GET_LANGUAGE = 13,  /* message language letter 'E' or 'R' */
    DAPRM_MSG_CODEPAGE = 14,  /* 866/1251: message code page; 0: get the
                                 letter; other: set the letter */
    DAPRM_GET_NETBIOS = 15, DAPRM_SET_NETBIOS = 16,
    DAPRM_GET_TCP_PORT = 17, DAPRM_SET_TCP_PORT = 18, /* 1 sets 17,770 */
    DAPRM_GET_LOCAL = 19, DAPRM_SET_LOCAL = 20,
    DAPRM_GET_LOCK = 21, DAPRM_SET_LOCK = 22,         /* the API lock */
    DAPRM_GET_DATA_CODEPAGE = 23, DAPRM_SET_DATA_CODEPAGE = 24,
    DAPRM_GET_TEXT_CODEPAGE = 25, DAPRM_SET_TEXT_CODEPAGE = 26
};

/* Engine flag bits (DAPRM_GET_FLAGS and the set/clear codes). */
enum {
    Q7FLAG_REMOTE_INSTALLED = 0x02, /* reported only */
    Q7FLAG_CIPHER_INSTALLED = 0x04, /* reported only */
    Q7FLAG_NO_SYSJOURNAL = 0x08,    /* commit several files without the system journal */
    Q7FLAG_SILENT = 0x10,           /* no error texts, no DA error hook */
    Q7FLAG_NO_MSGLIB = 0x20,        /* texts print as "Message #%d file '%s'" */
    Q7FLAG_RECOVER_NO_ASK = 0x40,   /* crash recovery rolls back without asking */
    Q7FLAG_RECOVER_REFUSE = 0x80    /* with 0x40: recovery refused (-136) */
};

/* Reads or sets engine parameter `code` (DAPRM_CODE). The low 32 bits of the
 * result are the parameter's value as the code describes; the high 32 bits
 * carry a second value for some codes. Codes above 26 give -1 in the low half.
 * No lock (the parameters are atomics). */
int64_t q7daPrm(int code, int value);
enum { Q7ORD_q7daPrm = 201 };

/* The application's error hook: called once for every reported error with
 * the module ("DIO" for DA files, journals and transactions; "TREE", "DDT",
 * "ACS" for the other layers) and the code. The result is ignored. */
typedef int (*ERR_HOOK)(const char *module, int code);

/* Installs the error hook (null removes it); returns the previous hook. */
ERR_HOOK q7SetErrHook(ERR_HOOK hook);
enum { Q7ORD_q7SetErrHook = 202 };

/* ------------------------------------------------------------------------ */
/* Cipher                                                                    */
/* ------------------------------------------------------------------------ */

/* The application's password callback for enciphered DA files: called with
 * the file's name, a buffer and its size (32). A result of 0 or more means
 * the buffer holds the password (at most 32 characters, NUL-terminated; the
 * buffer really has room for 33 bytes); a negative result refuses, and the
 * open fails with that result. The default callback refuses with -106.
 * Files enciphered without a password use the built-in password instead:
 * the environment variable ZEPA_BUILTIN_PASSWORD when it is set and not
 * empty (its first 32 characters), else "Q7zp". */
typedef int (*PSW_FUNC)(const char *file_name, char *buffer, int size);

/* Installs the password callback; null restores the default. Stays
 * installed until replaced. */
void q7SetPswFunc(PSW_FUNC func);
enum { Q7ORD_q7SetPswFunc = 280 };

/* q7Crypt flags; the mode goes in bits 8..11 (Q7CRY_MODE(m)). */
enum {
    Q7CRY_LOAD_KEY = 0x01, /* load the key register from `key` (below) */
    Q7CRY_READ_KEY = 0x02, /* copy the key register (32 bytes) into `key` */
    Q7CRY_ENCIPHER = 0x04,
    Q7CRY_DECIPHER = 0x08, /* ignored beside Q7CRY_ENCIPHER */
    Q7CRY_MAC = 0x10       /* return the authentication value */
};
#define Q7CRY_MODE(m) ((m) << 8)
enum {
    Q7CRY_SCRAMBLE = 1,       /* the engine's word scramble */
    Q7CRY_SIMPLE = 2,         /* simple replacement (64-bit blocks) */
    Q7CRY_GAMMA = 3,          /* gamma (counter) mode, needs `iv` */
    Q7CRY_GAMMA_FEEDBACK = 4  /* gamma with feedback, needs `iv` */
};
/* Key length that copies the key register into `key` even with
 * Q7CRY_LOAD_KEY. */
enum { Q7CRY_KEY_READ_BACK = 5911 };

/* The cipher of DA files for the application, over a process-wide 32-byte
 * key register (the key of q7Crypt only; opening or using an enciphered DA
 * file never changes it). Load the key in the same call that uses it.
 * - Q7CRY_LOAD_KEY: `key_length` 5911 copies the register into `key` (32
 *   bytes); any other length loads it: the first min(length, 32) bytes are
 *   the text's and the rest are derived from them (a length of 0 or less
 *   derives every byte from the register's old contents).
 * - Q7CRY_ENCIPHER / Q7CRY_DECIPHER: copies `length` bytes of `input` to
 *   `output` (when they differ; they may overlap), then works on `output` in
 *   place over `length` rounded down to a multiple of 8; the remaining bytes
 *   stay copied. Gamma modes take `iv` as two 32-bit words (null counts as
 *   zeros). Other mode numbers only copy.
 * - Q7CRY_MAC: the result is the low 32 bits of the authentication value of
 *   the `length` bytes of `output` (of `input` when neither enciphering nor
 *   deciphering), the last 8-byte group padded with zeros.
 * Returns the value with Q7CRY_MAC, else 0; never fails. */
int q7Crypt(int flags, char *key, int key_length, const void *input, void *output, int length,
            const uint32_t *iv);
enum { Q7ORD_q7Crypt = 281 };

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* Q7ZEPA32_H */
