/* acs-demo: records stored, found, updated and deleted through an access
 * path. It describes a small record type in a Dod file, then works on the
 * data Tree file only through the Acs functions: the description decides
 * how each field is keyed in the data tree and which type its value has,
 * and the Acs converts the program's texts into those types. Run from any
 * directory; it writes staff.dod and staff.tre there.
 *
 * The description:
 *   STAFF     key level: one entry per person, keyed by ID
 *     PERSON  the entry
 *       ID    long, the key (K)
 *       NAME  text
 *       BORN  date
 *       CITY  text, with a value index (DodAttr)
 *   BY_CITY   the index: CITIES, a key level keyed by the city, below each
 *             city a reference to STAFF whose entries are the persons'
 *             IDs; the Acs keeps it up to date as CITY is written
 */
#include <stdio.h>
#include <string.h>

#include "q7zepa32.h"

static int create(DDTCB *d, int nav, const char *name, int type, int flags) {
    DDT_DESC desc;
    char key[256];
    memset(&desc, 0, sizeof desc);
    desc.type = (uint8_t)type;
    desc.flags = (uint8_t)flags;
    snprintf(key, sizeof key, "%s", name);
    return DodSWKD(d, nav, Wrt_Vrt, TREE_T_TEXT, key, 'a', &desc);
}

static int describe(void) {
    int err = 0;
    DDTCB *d = DodOpen(&err, "staff.dod", 's');
    if (d == NULL) return err;
    if (create(d, Dn_Key, "STAFF", DDT_T_KEY_LEVEL, 0) != 0 || create(d, Dn_Frst, "PERSON", DDT_T_INNER, 0) != 0 ||
        create(d, Dn_Frst, "ID", DDT_T_LONG, DDT_F_K) != 0 || create(d, Lvl_Key, "NAME", DDT_T_TEXT, 0) != 0 ||
        create(d, Lvl_Key, "BORN", DDT_T_DATE, 0) != 0 || create(d, Lvl_Key, "CITY", DDT_T_TEXT, DDT_F_INDEX_REQ) != 0 ||
        DodAttr(d, 0, "BY_CITY", "CITIES", 0) != 0) {
        DodClose(d);
        return -1;
    }
    return DodClose(d);
}

/* Moves to field `field` of the person `id` (as text: the Acs converts it
 * into the declared long key). */
static int field(ACSCB *a, const char *id, const char *field_name, int action, char *value) {
    char key[256], name[256];
    snprintf(key, sizeof key, "%s", id);
    snprintf(name, sizeof name, "%s", field_name);
    AcsSGLVL(a, 0);
    AcsSK(a, Dn_Key, Upd_Key, TREE_T_TEXT, "STAFF");
    if (AcsSK(a, Dn_Key, action == Rd_Dat ? 24 : Upd_Key, TREE_T_TEXT, key) != 0) return -1;
    return AcsSKD(a, Dn_Key, action, TREE_T_TEXT, name, TREE_T_TEXT, value);
}

int main(void) {
    static const char *people[][4] = {{"1", "Ivanov", "12/03/1970", "Tver"},
                                      {"2", "Petrova", "01/11/1985", "Pskov"},
                                      {"3", "Sidorov", "24/12/1992", "Tver"}};
    int err = 0, i, rc;
    char value[256];
    TREECB *t;
    ACSCB *a;

    if ((err = describe()) != 0) {
        fprintf(stderr, "describe: %d\n", err);
        return 1;
    }
    t = TreeOpen(&err, "staff.tre", 's');
    if (t == NULL || TreeClose(t) != 0) return 2;
    a = AcsOpen(&err, "staff.dod", "staff.tre", 'o');
    if (a == NULL) {
        fprintf(stderr, "AcsOpen: %d\n", err);
        return 3;
    }

    /* Store: every field in its declared type, given as text. */
    for (i = 0; i < 3; ++i) {
        snprintf(value, sizeof value, "%s", people[i][1]);
        field(a, people[i][0], "NAME", Upd_Vrt, value);
        snprintf(value, sizeof value, "%s", people[i][2]);
        field(a, people[i][0], "BORN", Upd_Vrt, value);
        snprintf(value, sizeof value, "%s", people[i][3]);
        field(a, people[i][0], "CITY", Upd_Vrt, value);
    }
    printf("stored %d persons in staff.tre\n", i);

    /* Find by key. */
    if (field(a, "2", "BORN", Rd_Dat, value) == 0) printf("person 2 was born on %s\n", value);

    /* Find by the indexed field: the city is a key of the index, the
     * persons who live there are the entries below its reference. */
    AcsSGLVL(a, 0);
    AcsSK(a, Dn_Key, 24, TREE_T_TEXT, "BY_CITY");
    AcsSK(a, Dn_Key, 24, TREE_T_TEXT, "CITIES");
    snprintf(value, sizeof value, "Tver");
    if (AcsSK(a, Dn_Key, 24, TREE_T_TEXT, value) == 0 && AcsS(a, Dn_Frst, 24) == 0) {
        for (rc = AcsS(a, Dn_Frst, 24); rc == 0; rc = AcsS(a, Lvl_Nxt, 24)) {
            char id[256];
            if (AcsSK(a, 21, Rd_Key, TREE_T_TEXT, id) == 0) printf("person %s lives in Tver\n", id);
        }
    }

    /* Update, then delete a whole record. */
    snprintf(value, sizeof value, "Novgorod");
    field(a, "3", "CITY", Upd_Dat, value);
    if (field(a, "3", "CITY", Rd_Dat, value) == 0) printf("person 3 now lives in %s\n", value);
    AcsSGLVL(a, 0);
    AcsSK(a, Dn_Key, 24, TREE_T_TEXT, "STAFF");
    rc = AcsSK(a, Dn_Key, Del_Vrt, TREE_T_TEXT, "1");
    printf("person 1 deleted: %s\n", rc >= -8 ? "yes" : "no");
    printf("person 1 found afterwards: %s\n", field(a, "1", "NAME", Rd_Dat, value) == 0 ? "yes" : "no");
    return AcsClose(a) == 0 ? 0 : 4;
}
