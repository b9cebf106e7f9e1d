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
/* Trees                                                                     */
/* ------------------------------------------------------------------------ */

/* Value types of keys and data at the tree interface. */
enum {
    TREE_T_NONE = 0,   /* nothing; a read stores one zero byte */
    TREE_T_TEXT = 1,   /* NUL-terminated text; a read stores up to 255
                          characters and the NUL: read buffers need 256 bytes */
    TREE_T_INT = 4,    /* int32_t */
    TREE_T_FLOAT = 5,  /* 4-byte float */
    TREE_T_DOUBLE = 6, /* 8-byte double */
    TREE_T_BYTES = 15, /* data only: a TREE_BYTES pair */
    TREE_T_TREE = 17   /* data only: reported for a vertex with a subtree */
};

/* Byte data (value type 15). Reading with len 0 stores the stored length;
 * reading with len n > 0 copies at most n bytes and stores the count. */
typedef struct TREE_BYTES {
    int32_t len;
    void *ptr;
} TREE_BYTES;

/* Cursor states: a request that succeeds returns minus the state. */
enum CURSOR_STATE {
    CURSOR_ON_VERTEX = 0, /* on a vertex */
    CURSOR_LVL = 1,       /* at an empty level (below a vertex without subtree) */
    CURSOR_G_A = 2,       /* gap of a key search: the key is not on the level */
    CURSOR_G_B = 3,       /* before the first vertex of the level */
    CURSOR_G_E = 4,       /* after the last vertex of the level */
    CURSOR_G_P = 5,       /* not produced by the engine */
    CURSOR_G_S = 6        /* stale: the position was removed by a change */
};

/* Op codes of tree requests (TREE_OP). Navigation 3..21, actions 24..50;
 * 21 and 24 do nothing, 5 reads the key of the vertex at local level
 * *(int32_t*)data into the key buffer without moving.
 *
 * Read buffers. The reads (Rd_Key, Rd_Dat, Rd_Vrt and op 5) store a value
 * in the type it is stored in, whatever type the request names: a text key
 * of 150 characters read with TREE_T_INT writes 151 bytes where the caller
 * may have put an int32_t. After any request, the handle's req.key_type and
 * req.data_type tell the types at the cursor; size the buffer by them, or
 * always pass buffers that hold the largest value:
 *   key (Rd_Key, Rd_Vrt, op 5): 256 bytes; a text key stores up to 255
 *     characters and the NUL, an integer key an int32_t, float 4 bytes,
 *     double 8, an empty key one zero byte.
 *   text data (Rd_Dat, Rd_Vrt): its stored length + 1 bytes, at most 256;
 *     integer data an int32_t, float 4 bytes, double 8.
 *   byte data: the data pointer must address a TREE_BYTES pair and the
 *     request must name TREE_T_BYTES (byte data is read into nothing else,
 *     and a pair takes nothing else); ptr must hold len bytes.
 * Rd_Vrt fills both buffers. */
enum TREE_OP {
    Dn_Root = 3, Up_Stk = 4, Up_Head = 6, Up_Loc = 7, Up_Glob = 8,
    Lvl_Key = 10, Lvl_Frs = 11, Lvl_Lst = 12, Lvl_Pvs = 14, Lvl_Nxt = 15,
    Dn_Key = 17, Dn_Frst = 18, Dn_Last = 19,
    Upd_Vrt = 26, Upd_Key = 27, Upd_Dat = 28,
    Rd_Vrt = 29, /* key: 256 bytes; data: see "Read buffers" above */
    Rd_Key = 30, /* key buffer of 256 bytes */
    Rd_Dat = 31, /* text: stored length + 1 (at most 256); bytes: a TREE_BYTES pair */
    Wrt_Vrt = 32, Wrt_Key = 33, Wrt_Dat = 34, Del_Vrt = 35, Del_Dat = 36,
    Ers_Vrt = 37, Ers_Dat = 38, Cpy_Vrt = 40, Cpy_Dat = 41, Mov_Vrt = 42, Mov_Dat = 43,
    Dup_Prc = 44, Rem_Cpy = 45, Sav_Prc = 46, Rst_Prc = 47, Add_Tre = 48, Sub_Tre = 49,
    Crs_Tre = 50
};

/* One tree request: the handle keeps the last one. After a request, key_type
 * and data_type hold the value types of the vertex at the cursor. */
typedef struct TREE_REQ {
    uint8_t nav;
    uint8_t act;
    uint8_t key_type;
    uint8_t zero0;
    void *key;
    uint8_t data_type;
    uint8_t zero1[7];
    void *data;
    struct TREE_REQ *next;
} TREE_REQ;

/* A cursor node of a tree handle. The cursor is a list from the top node
 * down to the frame base at the root vertex. */
typedef struct STACK {
    struct STACK *next;    /* towards the bottom of the cursor */
    uint16_t saved_level;  /* a frame link: the local level of the frame below */
    uint8_t kind;          /* 0 Dn_Root frame link, 1 level (or Sav_Prc link),
                              2 reference hop, 3 frame base */
    uint8_t state;         /* CURSOR_STATE */
    int32_t block;         /* block number */
    int32_t offset;        /* offset of the vertex in the block's vertex area */
} STACK;

/* The tree handle. Applications may set trace_name, report and trace; the
 * other fields are the engine's and may be read. Fields keep the order and
 * widths of the interface with natural alignment for 64-bit pointers. */
typedef struct TREECB {
    char magic[4];          /* "TRE\0"; "TRe\0" a released duplicate kept for
                               its slot; 0 after close */
    void *file;             /* the DA file's control block */
    const char *name;       /* the file name (inside the control block) */
    STACK *top;             /* cursor top */
    STACK *snapshot;        /* cursor copy taken at transaction begin */
    struct TREECB *next_all;   /* list of all handles, newest first */
    struct TREECB *ring;       /* next handle on the same file (circular) */
    char trace_name[12];    /* printed in trace lines; at most 11 characters */
    struct TREECB *next_trans; /* next handle of the open transaction */
    int32_t server_cursor;  /* server cursor id of a remote tree, else 0 */
    int16_t usable;         /* vertex-area size U: block size - 26 */
    uint16_t zero0;
    TREE_REQ req;           /* the last request */
    uint8_t capture;        /* capture switch of the access layer */
    uint8_t zero1;
    int16_t local_level;    /* depth within the current frame */
    int16_t global_level;   /* depth from the tree's root */
    uint16_t zero2;
    int32_t block_limit;    /* block numbers at or above are stored negated */
    uint8_t shift;          /* address shift */
    uint8_t report;         /* report switches: 1 tree/description/access
                               errors, 2 codes -9..-14, 4 cursor states */
    uint8_t trace;          /* trace switches: 1 op lines, 2 input values,
                               4 cursor dump, 8 vertex addresses, 0x10 only
                               transaction lines */
    uint8_t append;         /* append mode of the block split */
    uint8_t single_child;   /* set by the access layer */
    uint8_t dup_kind;       /* 0 primary, 1 duplicate, 3 duplicate made in a
                               transaction */
    uint8_t trans_mode;     /* 'r', 'w' or 0 */
    uint8_t read_only;      /* opened with 'r' or 'g' */
    uint32_t zero3;
} TREECB;

/* Opens a Tree file. mode: a letter ('c' create, refusing an existing file;
 * 's' create or truncate; 'u' open or create; 'o' open; 'r' and 'g' read
 * only; 'z' as 'o') with flag bits 0x100/0x200 for the DA layer and 0x400
 * for a silent open. A new file gets the version vertex; an existing one
 * must carry it. Returns the handle, or null with the code through err (when
 * err is not null): -15 not a Tree file, -18 an empty file opened for
 * reading, -17 no memory, or the DA layer's code. */
TREECB *TreeOpen(int *err, const char *name, int mode);
enum { Q7ORD_TreeOpen = 3 };

/* As TreeOpen; `track` (null or a TRACK_DESC of the DA layer: word 0 and
 * seven event callbacks) is copied into the file's track record, `wait` is
 * used by the transaction that opening a new file on a server begins. */
TREECB *TreeOpenEx(int *err, const char *name, int mode, const void *track, int wait);
enum { Q7ORD_TreeOpenEx = 109 };

/* Closes a primary handle and, with its last handle, the file (committing
 * it). 0, -19 for anything but an open primary handle (a duplicate is
 * released with TreeDLT), or the commit's code. */
int TreeClose(TREECB *h);
enum { Q7ORD_TreeClose = 4 };

/* Commit point of the handle's file: 0 or the DA layer's code; -19. */
int TreeCP(TREECB *h);
enum { Q7ORD_TreeCP = 5 };

/* Switches the undo journal of the handle's file on (on != 0) or off:
 * 0, -19, or the DA layer's code (-143 in a transaction). */
int TreeSJ(TREECB *h, int on);
enum { Q7ORD_TreeSJ = 6 };

/* Tree requests: navigation op `nav` then action op `act` (each 3..50),
 * with a typed key and/or typed data. Success: 0 or minus the cursor state
 * (-1..-8). Errors: -19 bad handle, -21 op outside 3..50, -16 a required
 * pointer missing, -46 op not available, -42 change on a read-only handle,
 * -24 change in a read transaction, -23 remote file outside a transaction,
 * -20/-22/-26/-28/-29 navigation, -47 damaged block, DA codes.
 * A read (Rd_Key, Rd_Dat, Rd_Vrt, op 5) writes the value in its stored
 * type: pass buffers as "Read buffers" at TREE_OP says (a key 256 bytes). */
int TreeS(TREECB *h, int nav, int act);
enum { Q7ORD_TreeS = 12 };
int TreeSK(TREECB *h, int nav, int act, int keytype, void *key);
enum { Q7ORD_TreeSK = 14 };
int TreeSD(TREECB *h, int nav, int act, int datatype, void *data);
enum { Q7ORD_TreeSD = 13 };
int TreeSKD(TREECB *h, int nav, int act, int keytype, void *key, int datatype, void *data);
enum { Q7ORD_TreeSKD = 15 };

/* Go to global level n (n >= 0), n levels relative to the current one
 * (n < -1), or one level up (n = -1). Result as TreeS; -22 out of range. */
int TreeSGLVL(TREECB *h, int n);
enum { Q7ORD_TreeSGLVL = 17 };
/* Go to local level n (n < 0: relative). Result as TreeS. */
int TreeSLVL(TREECB *h, int n);
enum { Q7ORD_TreeSLVL = 16 };

/* Makes (or re-makes) in *slot a duplicate of h: a second cursor on the same
 * tree, starting where h stands. *slot may be null, a duplicate made before
 * or a released one. -45 for a null slot, another kind of handle in it
 * or h itself; -17 no memory. The result is then that of a
 * request on h (0 or minus its cursor state). */
int TreeDUP(TREECB *h, TREECB **slot);
enum { Q7ORD_TreeDUP = 7 };
/* Releases the duplicate in *slot and sets *slot to null: as TreeDUP;
 * -45 when *slot holds no duplicate. */
int TreeDLT(TREECB *h, TREECB **slot);
enum { Q7ORD_TreeDLT = 8 };

/* Copies or moves from h to another handle: op 40 Cpy_Vrt (insert the
 * vertex's key at the other handle's level, then copy its data or subtree),
 * 41 Cpy_Dat (copy onto the other handle's vertex), 42 Mov_Vrt and 43
 * Mov_Dat (the same, then the source vertex or its data is deleted).
 * `target` is the other handle itself or the address of a variable that
 * holds it. Result as TreeS for h; -21 for another op, -19 for a null or
 * bad target, -36 the key exists in the target, -44 the target is not on a
 * vertex or lies inside the subtree copied, -43 a subtree between files of
 * different block sizes, -42/-24/-23 the target may not change. A copy that
 * fails midway keeps what was copied. */
int TreeCPY(int op, TREECB *h, void *target);
enum { Q7ORD_TreeCPY = 11 };

/* Saves the cursor (Sav_Prc): a new frame holding a copy of the current
 * path, on which the cursor goes on; moves and Dn_Root frames made after it
 * are undone at once by TreeRST. Result as TreeS; -17 no memory. */
int TreeSAV(TREECB *h);
enum { Q7ORD_TreeSAV = 9 };
/* Returns to the cursor saved by the latest TreeSAV (Rst_Prc), dropping every
 * frame above it. Result as TreeS (minus the restored state); -20 when no
 * saved cursor exists, the cursor then stays as it was. */
int TreeRST(TREECB *h);
enum { Q7ORD_TreeRST = 10 };

/* The command-list interpreter: runs the commands given as further
 * arguments, ended by a command word 0, and returns the last command's
 * result. A command word is an int: the command in bits 0-7, a parameter p
 * in bits 8-15 (0 counts as 1), the value type for commands taking a value
 * and the repeat count for moves. Every other argument is pointer-sized:
 * keys, data and int results are pointers, and the level values of commands
 * 7 and 8 are passed as intptr_t (a value above 32767 or below -32767 is
 * taken as the address of an int32_t). Commands:
 *   3 4 11 12 14 15 18 19     TreeS(h, command, 24), p times
 *   7 n / 8 n                 TreeSLVL(h, n) / TreeSGLVL(h, n)
 *   10 key / 17 key           TreeSK(h, command, 24, p, key)
 *   30 key                    TreeSK(h, 21, 30, p, key) (a 256-byte key)
 *   26 29 32 key data         TreeSKD(h, 10, command, 4, key, p, data)
 *   28 31 34 data             TreeSD(h, 21, command, p, data)
 *   35..38                    TreeS(h, 21, command)
 *   40..43 target             TreeCPY(command, h, target)
 *   46 / 47                   TreeSAV / TreeRST
 *   234                       Dn_Root p times unless at local level 0
 *   235..238                  begin a transaction over h unless its file is
 *                             in one ('w' 235 237, 'r' 236 238; 235 and 236
 *                             wait and ask whether to retry -142); it ends
 *                             with the list
 *   239/240 241/242 243/244 key data   Lvl_Key/Dn_Key with an int key,
 *                             then Upd_Vrt, Wrt_Vrt, Rd_Dat (data type p;
 *                             the reads take buffers as at TREE_OP)
 *   245/246 key, 247/248 key  Lvl_Key/Dn_Key, then Wrt_Key, Upd_Key
 *   249 250 / 251             stop below -8 (the start) / on any negative
 *   252 int* / 254 int*       store the global / local level
 *   253 / 255                 restore the global / local level at the end
 * A result below the stop threshold ends the list; an unknown command gives
 * -999 and ends it. The level restores (local first) and the transaction
 * end run however the list ended. */
int TreeV(TREECB *h, int command, ...);
enum { Q7ORD_TreeV = 87 };

/* Set operations on the keys of the children of the current vertices of A
 * and B (one level, keys only); `ignored` is not used. With C the result
 * keys are inserted into the children of C's current vertex; without C (null)
 * A's level changes. q7TreeAdd: union (without C, B's keys are added to A);
 * q7TreeSub: A's keys missing from B (without C, A loses the keys that B
 * has); q7TreeCros: keys in both (without C, A loses the keys that B lacks).
 * *count (when not null) gets the keys inserted or deleted, for q7TreeCros
 * the keys found in both. Every cursor is where it was afterwards. 0, -19
 * a bad handle, -45 one handle given twice, the first request error (-29
 * levels of different key classes, -26 a current vertex with plain data). */
int q7TreeAdd(void *ignored, TREECB *a, TREECB *b, TREECB *c, int *count);
enum { Q7ORD_q7TreeAdd = 18 };
int q7TreeCros(void *ignored, TREECB *a, TREECB *b, TREECB *c, int *count);
enum { Q7ORD_q7TreeCros = 19 };
int q7TreeSub(void *ignored, TREECB *a, TREECB *b, TREECB *c, int *count);
enum { Q7ORD_q7TreeSub = 20 };

/* ------------------------------------------------------------------------ */
/* Descriptions (Dod files)                                                  */
/* ------------------------------------------------------------------------ */

/* A Dod file is a Tree file that holds a description tree: numbered
 * description vertices (the root is 17, named "ZEPA_ROOT") with a type, a
 * name, a number format and flags, stored in four sections under the key
 * "DDT" (counter, records, name index, attributes). A description handle
 * (DDTCB, opaque) walks it with a path stack, like a tree handle walks a
 * tree: a command is a move (nav, TREE_OP 1..21; the write side 3..21),
 * then an action (24..50), with a typed key and typed data.
 *
 * Moves: Dn_Root, Up_Stk, Up_Loc/Up_Glob (data: int32_t level), Lvl_Key
 * and Dn_Key (key: the name as text, or the vertex number as TREE_T_INT),
 * Lvl_Frs, Lvl_Lst, Lvl_Pvs, Lvl_Nxt, Dn_Frst, Dn_Last, DDT_Lvl_Typ and
 * DDT_Dn_Typ (a vertex anywhere by number or by a unique name), 21 none.
 * Actions: read Rd_Key (text: the name, at most 255 characters and a NUL;
 * TREE_T_INT: the number), Rd_Dat and Rd_Vrt with a data letter as the data
 * type ('a' a whole DDT_DESC with texts, 'x' its first 30 bytes, 'n' and
 * 't' an LD_TEXT* that receives the name or the path text); write Wrt_Vrt
 * (create; key the name, data letter 'a'), Upd_Vrt (rename and redescribe),
 * Del_Vrt/Ers_Vrt (delete with the whole subtree).
 * Results: 0 on a vertex; the description's positions -9 no child (empty
 * level), -10 not found, -11 before the first, -12 after the last vertex,
 * -14 invalid position (below a position that is no vertex, or deleted);
 * errors -16 argument missing, -42 write on a description opened for
 * reading, -51 damaged structure, -53 no memory, -54 no description in the
 * file, -55 not a description handle, -56 no record with that number, -57
 * not at the root (or Rst_Prc without a saved path), -58 bad action, -59
 * level out of range, -60 a leaf has no children, -61 wrong key type or K
 * on a type that cannot be a key, -62 not an indexed vertex, -63 type not
 * allowed or data letter not 'a', -64 the name exists at this level (or no
 * create here), -65 delete where no vertex is, -66 type change of a vertex
 * with children, -67 a second vertex below a key level, -68 a key level as
 * a key level's entry, -69 a second key for a key level, -72 K out of
 * place, -73 a reference to a reference, -75 copy into its own subtree,
 * -76 not a copy, -77 the name is not unique, -78 move or action not
 * allowed. Tree and DA codes pass through. */
typedef struct DDTCB DDTCB;

/* Moves of descriptions only (TREE_OP codes). */
enum { DDT_Lvl_Typ = 16, DDT_Dn_Typ = 20 };

/* Vertex types of a description (byte 0 of DDT_DESC). */
enum {
    DDT_T_NONE = 0, DDT_T_TEXT = 1, DDT_T_LONG = 4, DDT_T_FLOAT = 5, DDT_T_DOUBLE = 6,
    DDT_T_LIST = 12, DDT_T_REF = 14, DDT_T_BYTES = 15, DDT_T_INNER = 17, DDT_T_KEY_LEVEL = 18,
    DDT_T_GROUP1 = 19, DDT_T_GROUP8 = 20, DDT_T_DATE = 43, DDT_T_TIME = 45
};
/* Flags of a vertex: K (a key of its key level), key declared (a key
 * level), KL (the entry of a key level whose key is a child), index
 * requested, value index. A caller sets only DDT_F_K and DDT_F_INDEX_REQ. */
enum { DDT_F_K = 0x01, DDT_F_KEY_DECLARED = 0x02, DDT_F_KL = 0x04, DDT_F_INDEX_REQ = 0x10,
       DDT_F_INDEX = 0x20 };

/* The vertex description exchanged with callers, byte-packed: bytes 0..29
 * as stored ('x' reads only these), then two long-text pointers ('a'). On
 * a read the texts are made anew and belong to the caller (q7ldtxtdl); the
 * pointers found there are given back first, so a record must start zeroed.
 * On a create `name` may carry further lines after the first (the name
 * itself is the command's key). */
#pragma pack(push, 1)
typedef struct DDT_DESC {
    uint8_t type;
    int32_t parent;      /* 0 for the root */
    int32_t next;        /* 0: last of its level */
    int32_t child;       /* first child (0 none); of a reference its target */
    uint8_t format[3];   /* number format */
    uint8_t flags;
    uint8_t key_type;
    uint8_t zero[8];
    int32_t number;      /* filled on read */
    struct LD_TEXT *name;  /* the name (line 1) and further lines */
    struct LD_TEXT *path;  /* path text of a list vertex or a reference */
} DDT_DESC;
#pragma pack(pop)

/* Opens a description of the Dod file `name`. mode: 'r' or 'g' read only
 * ('g' found along the search path), 'o' or 'z' an existing description,
 * 'u' open or create, 's' and 'c' a new file (as TreeOpen) with a new
 * description. A second open of a file shares its tree handles with the
 * first. The handle, or null with the code in *err (when err is not null).
 * DodOpenEx passes `wait` to the tree opens. */
DDTCB *DodOpen(int *err, const char *name, char mode);
enum { Q7ORD_DodOpen = 71 };
DDTCB *DodOpenEx(int *err, const char *name, char mode, int wait);
enum { Q7ORD_DodOpenEx = 111 };
/* Closes a description (and its copies when it is the file's last): 0,
 * -55, or the commit's code. The file is committed. */
int DodClose(DDTCB *h);
enum { Q7ORD_DodClose = 72 };
/* Write commands (moves 3..21) with key and data, key, data, neither. */
int DodSWKD(DDTCB *h, int nav, int op, int keytype, void *key, int datatype, void *data);
enum { Q7ORD_DodSWKD = 73 };
int DodSWK(DDTCB *h, int nav, int op, int keytype, void *key);
enum { Q7ORD_DodSWK = 74 };
int DodSWD(DDTCB *h, int nav, int op, int datatype, void *data);
enum { Q7ORD_DodSWD = 75 };
int DodSW(DDTCB *h, int nav, int op);
enum { Q7ORD_DodSW = 76 };
/* Read commands (moves 1..21). */
int DodSRKD(DDTCB *h, int nav, int op, int keytype, void *key, int datatype, void *data);
enum { Q7ORD_DodSRKD = 77 };
int DodSRK(DDTCB *h, int nav, int op, int keytype, void *key);
enum { Q7ORD_DodSRK = 78 };
int DodSRD(DDTCB *h, int nav, int op, int datatype, void *data);
enum { Q7ORD_DodSRD = 79 };
int DodSR(DDTCB *h, int nav, int op);
enum { Q7ORD_DodSR = 80 };
/* Copies the current vertex into the description *other: op Cpy_Vrt (a new
 * vertex of the same name at the other's level, with the whole subtree),
 * Mov_Vrt (the same; the source stays: references and indexes may name its
 * numbers), Cpy_Dat (the other's current vertex takes this vertex's
 * description and a copy of its subtree; its own name stays). References
 * copied with their target point at the copy. */
int DodCPY(int op, DDTCB *h, DDTCB **other);
enum { Q7ORD_DodCPY = 81 };
/* Duplicates the description's current frame into *copy (null: a new
 * copy); DodDLT frees a copy and sets *copy to null. -76 for a bad copy. */
int DodDUP(DDTCB *h, DDTCB **copy);
enum { Q7ORD_DodDUP = 82 };
int DodDLT(DDTCB *h, DDTCB **copy);
enum { Q7ORD_DodDLT = 83 };
/* Saves the path; DodRST returns to the latest saved path (-57 and no
 * change when none is saved). Saves nest. */
int DodSAV(DDTCB *h);
enum { Q7ORD_DodSAV = 84 };
int DodRST(DDTCB *h);
enum { Q7ORD_DodRST = 85 };
/* Commit point of the Dod file: 0, -55 or the DA layer's code. */
int DodCP(DDTCB *h);
enum { Q7ORD_DodCP = 86 };
/* A tree cursor on attribute code `code` of vertex *vertex (code 27 is the
 * caller's own area), created when missing unless the file is read only;
 * then *err is -2 and the cursor stands where the code would be. Drive it
 * with the Tree functions and give it back with DodURet. Null on failure
 * with the code in *err. */
TREECB *DodUSet(int *err, DDTCB *h, const int *vertex, int code);
enum { Q7ORD_DodUSet = 101 };
int DodURet(TREECB *cursor, DDTCB *h);
enum { Q7ORD_DodURet = 102 };
/* Declares a value index for the current vertex V (it must carry
 * DDT_F_INDEX_REQ, else -62): below the path vertex A at local level
 * `level` (negative: relative to the current level) the inner vertex
 * `index_name` with the key level `key_level_name`, its entry named after
 * the path vertex B below A with a reference to B and a "KEY" vertex of V's
 * type; then V's attribute codes 8 and 9 and the reference's code 7. Stops
 * at the first failing step and returns it; 0 when done. The low byte of
 * flags has no effect. Called again it reuses what exists. */
int DodAttr(DDTCB *h, int level, const char *index_name, const char *key_level_name, int flags);
enum { Q7ORD_DodAttr = 103 };

/* ------------------------------------------------------------------------ */
/* Access paths (Acs)                                                        */
/* ------------------------------------------------------------------------ */

/* An access path walks a data Tree file in step with the description of a
 * Dod file: a command names a move and an action (TREE_OP codes); the
 * description moves first, the data tree follows by the vertex it reached
 * (a described vertex by its number, the entry of a key level by a key
 * value), and keys and data are converted between the caller's types
 * (CONV_TYPE; 32 blank: the declared type) and the declared types.
 * Results: 0 and the cursor states -1..-8; the description states -9..-14;
 * errors -16 argument missing, -23/-24/-42 the data tree's mode forbids the
 * action, -70 a key level without a key, -81 no memory, -82 data write on
 * an inner vertex, -84 key type not allowed, -85 data read on an inner
 * vertex, -86 move not allowed, -87 action outside 24..50, -88 data write on
 * a key-level entry, -89 data or key write on a key vertex, -90 key write
 * on an entry without a key move, -91 not an Acs copy, -93 conversion
 * failed, -94 the other Acs is on another Dod file or vertex, -95 not an
 * Acs handle, -96 delete of a key vertex; tree and description codes pass
 * through. */

/* One cursor-cache slot: a compiled path and its own data-tree duplicate. */
typedef struct ACS_SLOT {
    int32_t vertex;        /* description vertex (while free: next free slot) */
    int16_t code;          /* attribute code of the path (7 list, 8 index) */
    uint8_t first_item;    /* first field item of the chain (0 none) */
    uint8_t zero0;
    struct TREECB *dup;    /* the slot's data-tree duplicate */
    int16_t hash_next, hash_prev;
    int16_t use_newer, use_older;
    uint8_t flags;         /* bits 0/1 chain dropped, bit 2 the path failed */
    uint8_t zero1[3];
    int32_t end_vertex;    /* the description vertex the path ends on */
} ACS_SLOT;

/* One step of a compiled path. */
typedef struct ACS_FIELD {
    int16_t next;          /* next item */
    uint8_t key_type;      /* declared type of a value key */
    uint8_t kind;          /* bits 0-2 step, 3 group, 4 last, 5 value key, 6 K end */
    int32_t value;         /* vertex number or level count */
    char *text;            /* a value key: the path element's text (engine
                              heap, freed with the chain), else null */
} ACS_FIELD;

/* The Acs handle. Fields keep the interface's order with natural alignment;
 * the members up to cmd are the head that a duplicate copies. */
typedef struct ACSCB {
    char magic[4];          /* "ACS\0" */
    struct TREECB *tree;    /* the data tree */
    DDTCB *ddt;             /* the description */
    uint8_t copy;           /* 1 for a copy made by AcsDUP */
    uint8_t zero0;
    int16_t global_level;   /* of the description */
    int16_t local_level;    /* of the description */
    uint8_t kl;             /* current vertex: entry of a key level */
    uint8_t k;              /* current vertex: key of its entry */
    uint8_t type;           /* current vertex type (17 after open) */
    uint8_t key_type;       /* declared key type */
    uint16_t zero1;
    int32_t dn;             /* number of the current description vertex */
    uint8_t report;         /* report switches (3 after open) */
    uint8_t trace;          /* trace switches: 1 lines, 2 also the DN line */
    char trace_name[12];    /* empty: the data file's name */
    uint8_t zero2;
    uint8_t manual_path;    /* set by the walk: list vertices not followed */
    uint8_t parent_group8;  /* the parent description vertex is of type 20 */
    uint8_t index_upkeep;   /* value indexes kept (1 after open) */
    uint16_t zero3;
    TREE_REQ cmd;           /* the current command */
    uint8_t zero4[8];
    uint8_t free_slot, free_item, newest, oldest;
    ACS_SLOT slots[10];     /* slot 0 unused */
    ACS_FIELD items[50];    /* item 0 unused */
    int16_t buckets[20];    /* hash heads of the slots, bucket 0 unused */
} ACSCB;

/* Opens an Acs on the Tree file `tree` (mode letter and bits in flags, as
 * TreeOpen; 0x400 silent) described by the Dod file `dod` (opened read
 * only, found along the search path). The handle, or null with the code in
 * *err; nothing stays open after a failure. AcsOpenEx passes `track` to the
 * data tree's open and `wait` to every tree open. */
ACSCB *AcsOpen(int *err, const char *dod, const char *tree, int flags);
enum { Q7ORD_AcsOpen = 21 };
ACSCB *AcsOpenEx(int *err, const char *dod, const char *tree, int flags, const void *track, int wait);
enum { Q7ORD_AcsOpenEx = 110 };
/* Closes the Acs, its data tree and its description: 0 or the first
 * failure; -95 for anything but an Acs. */
int AcsClose(ACSCB *h);
enum { Q7ORD_AcsClose = 22 };
/* Commit point of the data file; switch of its undo journal. */
int AcsCP(ACSCB *h);
enum { Q7ORD_AcsCP = 23 };
int AcsSJ(ACSCB *h, int on);
enum { Q7ORD_AcsSJ = 24 };
/* AcsDUP makes (*copy null) or remakes (*copy an earlier copy) a copy of the
 * Acs at its position; AcsDLT releases a copy and sets *copy to null. */
int AcsDUP(ACSCB *h, ACSCB **copy);
enum { Q7ORD_AcsDUP = 25 };
int AcsDLT(ACSCB *h, ACSCB **copy);
enum { Q7ORD_AcsDLT = 26 };
int AcsSAV(ACSCB *h);
enum { Q7ORD_AcsSAV = 27 };
int AcsRST(ACSCB *h);
enum { Q7ORD_AcsRST = 28 };
/* Two-Acs actions (Cpy_Vrt .. Mov_Dat, Add_Tre .. Crs_Tre) on the current
 * vertices; `other` is the other ACSCB or a pointer to one. */
int AcsCPY(int op, ACSCB *h, void *other);
enum { Q7ORD_AcsCPY = 29 };
/* Copies the subtree below the source's vertex into the destination's
 * vertex; flag != 0 goes on past failing steps. */
int Replica(ACSCB *src, ACSCB *dst, int flag);
enum { Q7ORD_Replica = 30 };
int AcsS(ACSCB *h, int nav, int op);
enum { Q7ORD_AcsS = 31 };
int AcsSD(ACSCB *h, int nav, int op, int datatype, void *data);
enum { Q7ORD_AcsSD = 32 };
int AcsSK(ACSCB *h, int nav, int op, int keytype, void *key);
enum { Q7ORD_AcsSK = 33 };
int AcsSKD(ACSCB *h, int nav, int op, int keytype, void *key, int datatype, void *data);
enum { Q7ORD_AcsSKD = 34 };
/* Up_Loc n (n < 0: n + the local level); Up_Glob n (-1: Up_Stk; n < -1:
 * n + the global level). */
int AcsSLVL(ACSCB *h, int n);
enum { Q7ORD_AcsSLVL = 35 };
int AcsSGLVL(ACSCB *h, int n);
enum { Q7ORD_AcsSGLVL = 36 };
/* The list interpreter: codes, each followed by its arguments, ended by a
 * code <= 0. The low byte selects the command, the second byte is a count
 * or a type. Pointer-or-value arguments (the levels of codes 7 and 8, the
 * int* of 252 and 254) are passed as intptr_t; key, data and handle
 * arguments as pointers. Returns the last result; -999 for an unknown code.
 * Codes: 3 4 11 12 14 15 18 19 moves; 7 8 levels; 10 17 key moves; 26 29 32
 * Lvl_Key by name with Upd_Vrt/Rd_Vrt/Wrt_Vrt (key, data); 28 31 34 data
 * actions; 30 Rd_Key; 35..38 deletes; 40..43 two-Acs actions; 46 47 save and
 * restore; 234 Dn_Root; 235..238 transactions; 239..248 key moves with an
 * action; 249..251 thresholds; 252..255 levels. */
int AcsV(ACSCB *h, int code, ...);
enum { Q7ORD_AcsV = 88 };

/* ------------------------------------------------------------------------ */
/* Transactions                                                              */
/* ------------------------------------------------------------------------ */

/* At most one transaction is open in a process. Its DA files are committed
 * only by its end and rolled back by its break; an end that changed two or
 * more local files writes the system journal "ZP$$$$$$.$SJ" first, so that a
 * crash between the commits rolls all of them back at the next open. Every
 * failure is reported with module "DIO". All take the API lock. */

/* Begins a transaction over tree handles (description and Acs handles bring
 * their trees). mode: 'r' or 'w' (either case); 'u', "rw" or "wr" (two
 * characters in one int) mean 'w' and announce a string of per-handle modes
 * ('r'/'w' each; a blank or NUL ends it, the rest take the main mode) as the
 * first variable argument. wait: seconds a server may wait for its locks
 * (0: its default). Then the handles ending with a null, or one pointer to
 * a null-terminated array of handles. Every other handle on the same file
 * joins. At most 30 trees. 0; -143 a transaction is open, -147 the last end
 * failed (q7TransEnd clears it), -139 bad mode, -140 a handle that is none,
 * no handle, more than 30 trees or files on two servers, -124 a file on a
 * server without the network layer, -123 no memory, or a commit's code. */
int q7TransBegin(int mode, int wait, ...);
enum { Q7ORD_q7TransBegin = 330 };

/* As q7TransBegin with the per-handle modes (or null) and the
 * null-terminated handle array given directly. */
int q7vTransBegin(int mode, int wait, const char *modes, void **handles);
enum { Q7ORD_q7vTransBegin = 331 };

/* Ends the transaction: commits every changed file. handle: the first tree
 * of the begin (or the first one that is no duplicate), a handle leading to
 * it, or a pointer to one. 0; -144 no transaction, -140 another handle,
 * -148 the system journal cannot be created, -149 it cannot be written or a
 * file name does not fit its line (at most 77 characters, none below '!'),
 * -116 the current directory's name is too long for the journal's name,
 * or a commit's code. A failed end rolls back every local file it changed
 * and restores the trees' cursors; the transaction is then failed: its
 * files refuse block access (-147), q7TransBreak gives -144 and the next
 * q7TransEnd commits nothing, returns 0 and clears it. */
int q7TransEnd(void *handle);
enum { Q7ORD_q7TransEnd = 332 };

/* Breaks the transaction: rolls every changed file back to the begin and
 * restores each tree's levels and cursor; duplicates made inside it are
 * released. handle as for q7TransEnd. 0; -144 no transaction or a failed
 * one, -140 another handle, or a rollback's code (the transaction is then
 * failed as after a failed end). */
int q7TransBreak(void *handle);
enum { Q7ORD_q7TransBreak = 333 };

/* Lists the open transaction's trees that are no duplicates into handles
 * (room for 31: at most 30 and a null) and, when modes is not null, their
 * files' access letters 'r'/'w' (room for 31, NUL-terminated). The number
 * of trees; 0 and nothing written without a transaction; -141 more than 30. */
int q7TransList(char *modes, TREECB **handles);
enum { Q7ORD_q7TransList = 334 };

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

/* ------------------------------------------------------------------------ */
/* Long texts, value conversions, numbers and dates in words                 */
/* ------------------------------------------------------------------------ */

/* A long text: lines of chunks. A chunk holds up to 39 characters and a NUL
 * in `buf`; `text` points at its own `buf` and `size` is 40. A line is its
 * first chunk and that chunk's `next_chunk` chain; only a line's first chunk
 * uses `next_line` and `prev_line`. A long text is a pointer to the first
 * chunk of its first line. Chunks come from the engine's pool: build and free
 * them only with the q7ld functions. A caller may set up an LD_TEXT of its own
 * with `size` 0 and `text` pointing at a string (a plain string holder) as
 * the source of q7ldlcpy. Any other size marks a bad chunk: the function that
 * meets one reports it and changes nothing.
 * None of the q7ld functions takes the API lock; callers serialise them. */
typedef struct LD_TEXT {
    char *text;
    int16_t size;
    struct LD_TEXT *next_line;
    struct LD_TEXT *prev_line;
    struct LD_TEXT *next_chunk;
    char buf[40];
} LD_TEXT;

/* Sets one line to `text` up to its first '\n': an existing line reuses its
 * chunks (surplus chunks are given back), a null line gets new ones. A null
 * text leaves the line unchanged. Returns the line, or null when the chunks
 * could not be had (the line is then unchanged) or `line` is a bad chunk. */
LD_TEXT *q7ldfstr(const char *text, LD_TEXT *line);
enum { Q7ORD_q7ldfstr = 230 };
/* Makes a whole long text of `text` ('\n' separates lines) in `ld` (or new
 * lines); the lines that followed ld are given back. Returns the first line,
 * or null on failure: then everything, `ld` included, has been given back. */
LD_TEXT *q7ldftxt(const char *text, LD_TEXT *ld);
enum { Q7ORD_q7ldftxt = 231 };
/* Adds `text`: mode 'a' a new line after ld (result ld); 'b' a new line
 * before ld's first line (result the new first line); 'c' appended to line
 * ld; 'l' appended to ld's last line; 'n' a new last line (result ld). A '\n'
 * in appended text continues on the next line (created when missing). A null
 * text returns ld, a null ld a new line of the text. Null for another mode or
 * when no chunk could be had. */
LD_TEXT *q7ldadd(int mode, LD_TEXT *ld, const char *text);
enum { Q7ORD_q7ldadd = 232 };
/* Copies line's text into out: at most size - 1 characters and a NUL (a null
 * line gives ""). Nothing is written for a null out or size <= 0. Returns
 * out, or null for a bad chunk. */
char *q7ldtstr(const LD_TEXT *line, char *out, int size);
enum { Q7ORD_q7ldtstr = 233 };
/* Copies the whole text into buf, lines joined by '\n', at most size - 1
 * characters and a NUL. Returns buf, or null for a bad chunk. */
char *q7ldttxt(const LD_TEXT *ld, char *buf, int size);
enum { Q7ORD_q7ldttxt = 234 };
/* Copies one line into dst (a null dst gets new chunks); dst's line links
 * stay. A source of size 0 is a plain string holder. Returns dst; null when
 * chunks could not be had (dst is then unchanged). */
LD_TEXT *q7ldlcpy(const LD_TEXT *line, LD_TEXT *dst);
enum { Q7ORD_q7ldlcpy = 235 };
/* Number of characters of the line; 0 for null, -1 for a bad chunk. */
int q7ldlen(const LD_TEXT *line);
enum { Q7ORD_q7ldlen = 236 };
/* Number of lines from ld on; 0 for null, -1 for a bad chunk. */
int q7ldltxt(const LD_TEXT *ld);
enum { Q7ORD_q7ldltxt = 237 };
/* Gives back every chunk of every line from ld on. Returns null. */
LD_TEXT *q7ldtxtdl(LD_TEXT *ld);
enum { Q7ORD_q7ldtxtdl = 238 };
/* The n-th line counted from ld (n <= 1: ld itself); null when the text has
 * fewer lines. */
LD_TEXT *q7ldFindString(LD_TEXT *ld, int n);
enum { Q7ORD_q7ldFindString = 239 };

/* Value types of q7conv (CONV_TYPE). */
enum CONV_TYPE {
    CONV_TEXT = 1,        /* NUL-terminated text; as a destination 256 bytes */
    CONV_INT = 4,         /* int32_t */
    CONV_FLOAT = 5,       /* float */
    CONV_DOUBLE = 6,      /* double */
    CONV_BYTES_T = 15,    /* CONV_BYTES */
    CONV_DIGIT = 33,      /* one character '0'..'9' */
    CONV_I8 = 34, CONV_I16 = 35,
    CONV_I32 = 36,        /* refused from unsigned values of 2^31 or more */
    CONV_U8 = 37, CONV_U16 = 38,
    CONV_I32U = 39,       /* int32_t printed as unsigned */
    CONV_U32 = 40,
    CONV_NUMFMT = 41,     /* 6 bytes: the 3 number-format bytes, fill, 0, 0 */
    CONV_LDTEXT = 42,     /* LD_TEXT* (a destination must hold null or a long text) */
    CONV_DATE = 43,       /* int32_t year * 10000 + month * 100 + day */
    CONV_DATE_REC = 44,   /* the first three fields of CONV_DATETIME */
    CONV_TIME = 45,       /* int32_t hour * 10000 + minute * 100 + second */
    CONV_TIME_REC = 46,   /* CONV_DATETIME, hour, minute and second used */
    CONV_DATEFMT = 47,    /* 3 bytes: uint16_t date format word, separator */
    CONV_TIMEFMT = 48     /* 3 bytes: uint16_t time format word, separator */
};

/* Type 15: a count and the bytes. As a destination `count` on entry is the
 * capacity of `bytes` (0 or less: 256 bytes); on return the bytes stored. */
typedef struct CONV_BYTES {
    int32_t count;
    unsigned char *bytes;
} CONV_BYTES;

/* The date-time record (types 44 and 46). */
typedef struct CONV_DATETIME {
    int16_t year, month, day, hour, minute, second;
} CONV_DATETIME;

/* Converts one value from type src_type to dst_type with the current default
 * format. A null source of a date or time type means now; a null destination
 * converts into scratch space and only the status remains. Status: 0 done;
 * -1 a date with an empty day or month (still converted); -2 a type the
 * conversion does not handle; -3 a date or time type with anything but its
 * partner; -4 the value does not fit; -5 a text that is not a number; -6 a
 * character that is not a hex digit; -7 an odd number of hex digits; -9 a bad
 * date or date format; -10 a bad time or time format; -11 an empty format
 * text. Not thread-safe (module state). No lock. */
int q7conv(int src_type, const void *src, int dst_type, void *dst);
enum { Q7ORD_q7conv = 240 };

/* An integer (rounded half away from zero) in Russian words, code page 866:
 * ordinal 0/1, gender 0 masculine, 1 feminine, 2 neuter, 3 plural, grammatical
 * case 0..5 (nominative, accusative, genitive, dative, instrumental,
 * prepositional), capitals 0 none, 8 every letter, other the first letter.
 * Writes at most size - 1 characters and a NUL. Returns the plural class of
 * the number (0 for ..1, 1 for ..2-4, 2 otherwise), or -42 for "много" (above
 * 9.99e14). No lock. */
int q7numtxt(double value, int ordinal, int gender, int gcase, int capitals, char *out, int size);
enum { Q7ORD_q7numtxt = 241 };
/* A money amount in words: flags bits 0-2 the case, 0x08 capitals, 0x10 a
 * capital first letter, 0x20 the fraction as two digits, 0x40/0x60 in words,
 * 0x80 leaves out the whole part. `units` (or null): "stem/form1/form2-4/
 * form5+", and when a fraction is written a second such list after its NUL.
 * The amount is rounded to hundredths before it is split. Returns the plural
 * class of the last number written, -1 when nothing was written, -42 for a
 * whole part above 9.99e14. No lock. */
int q7convMoneyTxt(double amount, unsigned flags, char *out, int size, const char *units);
enum { Q7ORD_q7convMoneyTxt = 242 };
/* A packed date yyyymmdd in words ("<day> <month> <year> года"), flags bits
 * 0-2 the case of the day, 0x08/0x10 capitals. Returns a pointer to the NUL
 * that ends the text (out itself when size <= 0). No lock. */
char *q7convDateTxt(int yyyymmdd, unsigned flags, char *out, int size);
enum { Q7ORD_q7convDateTxt = 243 };
/* A decimal number in words with `decimals` (0..6) fraction digits; flag
 * 0x100 drops trailing zeros of the fraction, 0x08/0x10 capitals. The value
 * is rounded to the decimals before it is split. Returns the text's length.
 * No lock. */
int q7convDoubleTxt(double value, int decimals, unsigned flags, char *out, int size);
enum { Q7ORD_q7convDoubleTxt = 244 };

/* ------------------------------------------------------------------------ */
/* Network connections and the administrator                                 */
/* ------------------------------------------------------------------------ */
/* A client reaches a server by name over TCP (engine parameter 18 sets the
 * port, 17770 by default; the name is a dotted IPv4 address or a host name).
 * It keeps at most five connections, one per server name, shared by
 * reference count. A connection handle is the slot (0..4) in its low 4 bits,
 * with 0x4000 when the call opened the connection. Errors: -160 transport
 * failure (the connection is closed), -161 no transport, -166 not connected,
 * -167 five connections in use, -168 no greeting (or refused), -169 bad
 * handle, -170 no transport reached the server, -171 other protocol version,
 * -176 a bad reply, -183 a request the server does not know. Every function
 * takes the API lock; a reply is awaited at most about 360 seconds. */

/* 0 when a transport can be started, -161 when none can, -888 no memory. */
int q7netEnvironment(void);
enum { Q7ORD_q7netEnvironment = 350 };
/* The station identity. kind 'B'/'b': id (4 bytes 0xFF) and address (the 6
 * address bytes) in binary; any other kind: id "FFFFFFFF" and address as 12
 * hexadecimal digits, each with a NUL (9 and 13 bytes). Null pointers are
 * skipped. Returns 0. */
int q7netGetAddr(int kind, char *id, char *address);
enum { Q7ORD_q7netGetAddr = 351 };
/* Connects to `server` (null: the connected server of the highest slot),
 * trailing blanks ignored. Returns a connection handle or an error. */
int q7netConnect(const char *server);
enum { Q7ORD_q7netConnect = 352 };
/* Drops one reference; the last one sends Abrt, closes, pauses 0.5 s and
 * returns 0 (-160 when Abrt could not be sent); otherwise the remaining
 * count. -17 closes every connection. -169 for a bad handle. */
int q7netDisConnect(int handle);
enum { Q7ORD_q7netDisConnect = 353 };
/* Server information into `buffer`, every part appended: sub_type 0 the
 * server's memory budget (i32); 1 a drive's free bytes (the first i16 of the
 * buffer gives the drive, 0 current, 1 = A; a negative value -P asks for
 * drives P..26: i16 26, then one i32 each); 2 the 30-byte status record
 * (version word 0x0548, flags, client slots, connected clients, ...); 3 the
 * 16-byte names of the connected clients; 4 the paths of the open DA files;
 * 5 the 16-byte names of the resources. At most 16384 bytes are written.
 * Returns the result of the last part (3..5: the count), -1 for a sub_type
 * outside 0..5, or the first error. */
int q7netAdmServerInfo(const char *server, int sub_type, void *buffer);
enum { Q7ORD_q7netAdmServerInfo = 354 };
/* Logs in as the server's administrator (at most 32 characters of the
 * password are sent). Returns the connection handle, which stays open, or
 * -303 wrong password, -302 another connection is the administrator. */
int q7_login(const char *server, const char *password);
enum { Q7ORD_q7_login = 355 };
/* Logs out and drops the connection. Returns the result (-301 when the
 * connection is not the administrator's). */
int q7_logout(int handle);
enum { Q7ORD_q7_logout = 356 };
/* Sends the server status value: value & 0x0F == 0x0F stops the server
 * after its reply; bit 0x10 switches its status screen off. -301 without
 * the administrator's rights. */
int q7_setstat(int handle, int value);
enum { Q7ORD_q7_setstat = 357 };
/* Registers the client's network name and links the remote DA files (names
 * "server:path"). mode 0: the key NAME of the configuration file `name` (at
 * most 78 characters; null or empty: "zpnet.cfg"); mode 2: a 15-character
 * name built from the first three characters of `name` (or of the program's
 * name), the process and the station address, copied back into `name` (80
 * bytes) when it holds 15 characters or more; any other mode: `name` itself.
 * Returns 0 or the error (reported). */
int q7NetLink(int mode, char *name);
enum { Q7ORD_q7NetLink = 360 };
/* Unlinks the remote DA files: drops every connection and, unless keep_name,
 * the client's name. */
void q7NetOff(int keep_name);
enum { Q7ORD_q7NetOff = 361 };

/* ------------------------------------------------------------------------ */
/* Plain files, local or on a server                                         */
/* ------------------------------------------------------------------------ */

/* A name whose colon stands at its third character or later, with no '/'
 * or '\' before it, names a file on a server ("SERVER:path"); any other
 * name is a local file. Remote opens, creates, closes, deletes, reads,
 * writes and seeks need the administrator's login on that server first
 * (q7_login; -301 otherwise). A remote file handle is 6144..6153; at most
 * ten are open. Every function takes the API lock. */

/* 0 when the file exists, -102 when not. */
int q7_exist(const char *name);
enum { Q7ORD_q7_exist = 380 };
/* The full name into buf (at least 256 bytes): for a server file "SERVER:"
 * and the server's full path. 0, or an error (-116 no full name). */
int q7_fullnm(char *buf, const char *name, int mode);
enum { Q7ORD_q7_fullnm = 381 };
/* Opens a file: flags 0 read, 1 write, 2 read and write. A handle or an
 * error (-104 when ten server files are open). */
int q7_open(const char *name, int flags);
enum { Q7ORD_q7_open = 382 };
/* Creates a file empty (flags: attributes, 1 read-only). A handle or an
 * error (-103 when ten server files are open). */
int q7_creat(const char *name, int flags);
enum { Q7ORD_q7_creat = 383 };
/* Deletes a file: 0, -108, or -127 for a server file the server holds open. */
int q7_unlink(const char *name);
enum { Q7ORD_q7_unlink = 384 };
/* Closes a handle: 0 or -107; -17 closes every server file. */
int q7_close(int handle);
enum { Q7ORD_q7_close = 385 };
/* Reads up to count bytes: the bytes read, or -111 / the server's error. */
int q7_read(int handle, void *buffer, int count);
enum { Q7ORD_q7_read = 386 };
/* Writes count bytes: the bytes written, or -112 / the server's error. */
int q7_write(int handle, const void *buffer, int count);
enum { Q7ORD_q7_write = 387 };
/* Moves the position (origin 0 start, 1 current, 2 end): the new position
 * or -113. */
int q7_lseek(int handle, int offset, int origin);
enum { Q7ORD_q7_lseek = 388 };
/* The file's length in bytes (the position is kept), or -113. */
int q7_filelength(int handle);
enum { Q7ORD_q7_filelength = 389 };

/* ------------------------------------------------------------------------ */
/* Resources held by a server                                                */
/* ------------------------------------------------------------------------ */

/* A resource is a named 32-byte value on a server with an open count and a
 * lock that one client at a time holds. Names have at most 47 characters; a
 * first byte 0x17 asks for a permanent resource. Handles are 0x17010000 |
 * entry. Access codes: a type letter in the low byte ('c' 1 byte, 'i' 2,
 * 'f'/'l' 4, 'd' 8, 'm' the whole 32 bytes, 's' a string: 32 bytes read,
 * its length + 1 written) and an element index in bits 8-15 ('0'..'9'
 * stand for 0..9); the element starts at (index * size) & 31 and ends at
 * byte 32 at the latest. Errors: -172 table full, -173 bad handle, -174
 * lock held, -175 bad access letter, -123 no memory. Every function takes
 * the API lock. */

int q7ResourceOpen(const char *server, const char *name);
enum { Q7ORD_q7ResourceOpen = 390 };
/* Drops one reference (the last releases this client's lock); -17 closes
 * every resource. */
int q7ResourceClose(int handle);
enum { Q7ORD_q7ResourceClose = 391 };
/* value: the open count (99 permanent); lock: 2 another client holds it,
 * -2 this client does, 0 free. Null pointers are skipped. */
int q7ResourceTest(int handle, int *value, int *lock);
enum { Q7ORD_q7ResourceTest = 392 };
/* Takes the lock: 0, or -174 when any client holds it (a caller that waits
 * retries). */
int q7ResourceLock(int handle);
enum { Q7ORD_q7ResourceLock = 393 };
/* Releases the lock: 0, or -174 when another client holds it. */
int q7ResourceUnlock(int handle);
enum { Q7ORD_q7ResourceUnlock = 394 };
/* Copies the element `access` names to out (for 's': 32 bytes, not
 * necessarily NUL-terminated). */
int q7ResourceRead(int handle, int access, void *out);
enum { Q7ORD_q7ResourceRead = 395 };
/* Writes the element `access` names from in: -174 when another client
 * holds the lock. */
int q7ResourceWrite(int handle, int access, const void *in);
enum { Q7ORD_q7ResourceWrite = 396 };
/* The administrator's command on a resource named in full, on the handle
 * q7_login returned: action 'd' delete, 'f' make permanent, 'l' lock, 'r'
 * release (value > 0: the new open count), 'u' unlock. 0, -1 no such
 * resource, -2 a bad action, -301 not the administrator. */
int q7ResourceAdmin(int connection, const char *name, int action, int value);
enum { Q7ORD_q7ResourceAdmin = 397 };

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* Q7ZEPA32_H */
