/* A short tour of the engine library through its exported C interface only:
 * the version, engine parameters, a code-page translation, the trims, a full
 * file name, the trace file, a Tree file with a small hierarchical data set
 * (written, committed, reopened, walked and printed) and one error message
 * shown with and without the message library. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "q7zepa32.h"

static int low(int64_t v) { return (int)(uint32_t)(v & 0xFFFFFFFF); }
static int high(int64_t v) { return (int)(v >> 32); }

static void show_hex(const char *label, const char *text)
{
    printf("  %-22s", label);
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) printf(" %02X", *p);
    printf("\n");
}

/* ---- the Tree file ------------------------------------------------------- */

static int failures = 0;

/* Requests return 0 or minus a cursor state on success, below -8 on error. */
static int check(const char *what, int rc)
{
    if (rc < -8) {
        printf("  %s: error %d\n", what, rc);
        ++failures;
    }
    return rc;
}

/* Inserts a key on the level where the cursor stands: the level is searched
 * in the same request (Lvl_Key), so that Wrt_* knows where the key goes. */
static void put_int(TREECB *t, const char *key, int32_t value)
{
    check(key, TreeSKD(t, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, (void *)key, TREE_T_INT, &value));
}

static void put_text(TREECB *t, const char *key, const char *value)
{
    check(key, TreeSKD(t, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, (void *)key, TREE_T_TEXT, (void *)value));
}

static void put_bytes(TREECB *t, const char *key, const char *bytes, int32_t len)
{
    TREE_BYTES pair = {len, (void *)bytes};
    check(key, TreeSKD(t, Lvl_Key, Wrt_Vrt, TREE_T_TEXT, (void *)key, TREE_T_BYTES, &pair));
}

/* A new vertex without data, and down to its (empty) level. */
static void enter(TREECB *t, const char *key)
{
    check(key, TreeSK(t, Lvl_Key, Wrt_Key, TREE_T_TEXT, (void *)key));
    check(key, TreeS(t, Dn_Frst, 24));
}

static void leave(TREECB *t) { check("up", TreeS(t, Up_Stk, 24)); }

static char long_text[3000];

static void build_tree(const char *name)
{
    int err = 0;
    TREECB *t = TreeOpen(&err, name, 's');
    if (t == NULL) {
        printf("  cannot create %s: %d\n", name, err);
        ++failures;
        return;
    }
    check("root level", TreeS(t, Dn_Frst, 24));
    enter(t, "cities");
    enter(t, "Moscow");
    put_int(t, "founded", 1147);
    put_int(t, "population", 13010112);
    put_text(t, "river", "Moskva");
    leave(t);
    enter(t, "Oslo");
    put_int(t, "founded", 1040);
    put_int(t, "population", 709037);
    put_text(t, "river", "Akerselva");
    leave(t);
    leave(t);

    /* Integer keys through the command list: 239 searches the integer key on
     * the level and writes it with its data (here text, the type in p). */
    enter(t, "primes");
    static const int32_t primes[] = {2, 3, 5, 7, 11, 13};
    static const char *const names[] = {"two", "three", "five", "seven", "eleven", "thirteen"};
    for (int i = 0; i < 6; ++i) {
        int32_t key = primes[i];
        check("prime", TreeV(t, 239 + (TREE_T_TEXT << 8), &key, names[i], 0));
    }
    leave(t);

    /* Long data: 3000 bytes, stored in chunks under the vertex. */
    size_t at = 0;
    for (unsigned line = 1; at + 60 < sizeof long_text; ++line) {
        at += (size_t)snprintf(long_text + at, sizeof long_text - at, "Line %02u of a long text stored in chunks. ",
                               line);
    }
    put_bytes(t, "readme", long_text, (int32_t)at);

    check("commit", TreeCP(t));
    check("close", TreeClose(t));
}

/* A read stores the value in its stored type (q7zepa32.h, "Read buffers"):
 * the key buffer holds 256 bytes whatever the key's type, and the data
 * buffer is chosen by the type the request reports for the vertex. */
static void print_vertex(TREECB *t, int depth)
{
    char key[256];
    check("key", TreeSK(t, 21, Rd_Key, 0, key));
    int key_type = t->req.key_type, data_type = t->req.data_type;
    printf("  %*s", depth * 2, "");
    if (key_type == TREE_T_INT) {
        int32_t k;
        memcpy(&k, key, sizeof k);
        printf("%ld", (long)k);
    } else {
        printf("%s", key);
    }
    if (data_type == TREE_T_INT) {
        int32_t v = 0;
        check("data", TreeSD(t, 21, Rd_Dat, TREE_T_INT, &v));
        printf(" = %ld\n", (long)v);
    } else if (data_type == TREE_T_TEXT) {
        char v[256];
        check("data", TreeSD(t, 21, Rd_Dat, TREE_T_TEXT, v));
        printf(" = \"%s\"\n", v);
    } else if (data_type == TREE_T_BYTES) {
        TREE_BYTES pair = {0, NULL};
        check("length", TreeSD(t, 21, Rd_Dat, TREE_T_BYTES, &pair));
        char head[48];
        TREE_BYTES part = {(int32_t)sizeof head - 1, head};
        check("data", TreeSD(t, 21, Rd_Dat, TREE_T_BYTES, &part));
        head[part.len] = '\0';
        printf(" = %ld bytes: \"%s...\"\n", (long)pair.len, head);
    } else {
        printf("\n");
    }
}

/* Prints the children of the current vertex, depth first. */
static void walk(TREECB *t, int depth)
{
    int rc = TreeS(t, Dn_Frst, 24);
    for (; rc == 0; rc = TreeS(t, Lvl_Nxt, 24)) {
        print_vertex(t, depth);
        if (t->req.data_type == TREE_T_TREE) walk(t, depth + 1);
    }
    check("walk", rc);
    check("up", TreeS(t, Up_Stk, 24));
}

static void tree_tour(void)
{
    printf("Tree file tour.tre: write, commit, reopen and walk\n");
    build_tree("tour.tre");
    int err = 0;
    TREECB *t = TreeOpen(&err, "tour.tre", 'r');
    if (t == NULL) {
        printf("  cannot reopen tour.tre: %d\n", err);
        ++failures;
        return;
    }
    walk(t, 0);
    TreeClose(t);
}

/* The same error with and without the message library: opening a Tree file
 * that does not exist. The engine reports it on its message channel. */
static void message_tour(void)
{
    int err = 0;
    printf("Opening missing.tre with engine flag 0x20 (numbers only):\n");
    fflush(stdout);
    q7daPrm(DAPRM_SET_FLAGS, Q7FLAG_NO_MSGLIB);
    TreeOpen(&err, "missing.tre", 'o');
    fflush(stderr);
    printf("  result %d\n", err);
    printf("Opening missing.tre without it (text from the message library):\n");
    fflush(stdout);
    q7daPrm(DAPRM_CLEAR_FLAGS, Q7FLAG_NO_MSGLIB);
    TreeOpen(&err, "missing.tre", 'o');
    fflush(stderr);
    printf("  result %d\n", err);
}

int main(void)
{
    printf("Root word: %s\n", q7ROOTWORD());

    int64_t ver = q7daPrm(DAPRM_VERSION, 0);
    printf("Engine parameters:\n");
    printf("  version                %d.%d\n", low(ver) >> 8, low(ver) & 0xFF);
    printf("  cache buffers          %d\n", low(q7daPrm(DAPRM_GET_CACHE, 0)));
    printf("  default block size     %d\n", low(q7daPrm(DAPRM_GET_BLOCK, 0)));
    int64_t set = q7daPrm(DAPRM_SET_BLOCK, 3000);
    printf("  block size 3000 asked  %d (asked %d)\n", low(set), high(set));
    q7daPrm(DAPRM_SET_BLOCK, 2048);
    printf("  message level          %d\n", low(q7daPrm(DAPRM_GET_LEVEL, 0)));
    printf("  engine flags           0x%X\n", low(q7daPrm(DAPRM_GET_FLAGS, 0)));
    printf("  TCP port               %d\n", low(q7daPrm(DAPRM_GET_TCP_PORT, 0)));
    printf("  API lock               %s\n", low(q7daPrm(DAPRM_GET_LOCK, 0)) ? "on" : "off");
    printf("  unknown code 27        %d\n", low(q7daPrm(27, 0)));

    /* "Привет" in code page 866. */
    char word[16] = "\x8F\xE0\xA8\xA2\xA5\xE2";
    printf("Code pages:\n");
    show_hex("866", word);
    int n = q7xlat(Q7CP_866, word, Q7CP_1251, NULL);
    show_hex("866 -> 1251 (in place)", word);
    char koi[16];
    q7xlat(Q7CP_1251, word, Q7CP_KOI8R, koi);
    show_hex("1251 -> KOI8-R", koi);
    q7xlat(Q7CP_1251, word, Q7CP_866, NULL);
    show_hex("1251 -> 866", word);
    printf("  characters             %d\n", n);

    char padded[32] = "\t a b \r\n";
    int len = q7trim(padded);
    printf("Trim: \"\\t a b \\r\\n\" -> \"%s\" (%d characters)\n", padded, len);

    char full[256];
    int rc = os_fullnm(full, "data/../tree.tre", 'f');
    printf("Full name of data/../tree.tre: %s (%d)\n", full, rc);

    q7Trace("tour: a line for the trace file, 100% literal\n");
    printf("Wrote one line to zepa.trc\n");

    /* The messages first: the flag decides only until the engine has
     * loaded the message library for its first text. */
    message_tour();
    tree_tour();
    return failures == 0 ? 0 : 1;
}
