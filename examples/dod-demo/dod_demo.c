/* dod-demo: describes a small record type in a Dod file, stores a few
 * records in a data Tree file laid out by that description, and prints the
 * description back. Run from any directory; it writes persons.dod and
 * persons.tre there.
 *
 * The description:
 *   PERSONS   key level: one entry per person, keyed by ID
 *     PERSON  the entry
 *       ID    long, the key (K)
 *       NAME  text
 *       BORN  date
 *       CITY  text, with a value index (DodAttr)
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

static int number_of(DDTCB *d) {
    int32_t n = 0;
    return DodSRK(d, 21, Rd_Key, TREE_T_INT, &n) == 0 ? n : -1;
}

static const char *type_name(int type) {
    switch (type) {
    case DDT_T_INNER: return "inner";
    case DDT_T_KEY_LEVEL: return "key level";
    case DDT_T_TEXT: return "text";
    case DDT_T_LONG: return "long";
    case DDT_T_DATE: return "date";
    case DDT_T_REF: return "reference";
    default: return "other";
    }
}

/* Prints the vertex at the path top and everything below it. */
static void print_tree(DDTCB *d, int depth) {
    char name[256];
    DDT_DESC x;
    int rc;
    memset(&x, 0, sizeof x);
    if (DodSRKD(d, 21, Rd_Vrt, TREE_T_TEXT, name, 'x', &x) != 0) return;
    printf("%*s%-8s #%d %s%s%s%s\n", 2 * depth, "", name, x.number, type_name(x.type),
           (x.flags & DDT_F_K) ? ", key" : "", (x.flags & DDT_F_KEY_DECLARED) ? ", keyed" : "",
           (x.flags & DDT_F_INDEX_REQ) ? ", indexed" : "");
    /* Only these types have children; a move down from a leaf is refused. */
    if (x.type != DDT_T_NONE && x.type != DDT_T_INNER && x.type != DDT_T_KEY_LEVEL &&
        x.type != DDT_T_GROUP1 && x.type != DDT_T_GROUP8) {
        return;
    }
    for (rc = DodSR(d, Dn_Frst, 24); rc == 0; rc = DodSR(d, Lvl_Nxt, 24)) print_tree(d, depth + 1);
    DodSR(d, Up_Stk, 24);
}

int main(void) {
    int err = 0, i;
    int32_t persons, id, name, born, city;
    DDTCB *d;
    TREECB *t;
    static const struct { int32_t id; const char *name; int32_t born; const char *city; } people[] = {
        {1, "Ivanov", 19700312, "Tver"}, {2, "Petrova", 19851101, "Pskov"}, {3, "Sidorov", 19921224, "Tver"}};

    d = DodOpen(&err, "persons.dod", 's');
    if (d == NULL) {
        fprintf(stderr, "DodOpen: %d\n", err);
        return 1;
    }
    /* Below the root: the key level, its entry, the key and the fields. */
    if (create(d, Dn_Key, "PERSONS", DDT_T_KEY_LEVEL, 0) != 0) return 2;
    persons = number_of(d);
    if (create(d, Dn_Frst, "PERSON", DDT_T_INNER, 0) != 0) return 3;
    if (create(d, Dn_Frst, "ID", DDT_T_LONG, DDT_F_K) != 0) return 4;
    id = number_of(d);
    if (create(d, Lvl_Key, "NAME", DDT_T_TEXT, 0) != 0) return 5;
    name = number_of(d);
    if (create(d, Lvl_Key, "BORN", DDT_T_DATE, 0) != 0) return 6;
    born = number_of(d);
    if (create(d, Lvl_Key, "CITY", DDT_T_TEXT, DDT_F_INDEX_REQ) != 0) return 7;
    city = number_of(d);
    /* The value index of CITY, below the root. */
    if ((err = DodAttr(d, 0, "BY_CITY", "CITIES", 0)) != 0) {
        fprintf(stderr, "DodAttr: %d\n", err);
        return 8;
    }

    /* The data tree: a description vertex is keyed by its number, an
     * entry of the key level by the person's ID. */
    t = TreeOpen(&err, "persons.tre", 's');
    if (t == NULL) {
        fprintf(stderr, "TreeOpen: %d\n", err);
        return 9;
    }
    for (i = 0; i < 3; ++i) {
        int32_t key = people[i].id, date = people[i].born;
        char text[256];
        TreeSGLVL(t, 0);
        TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &persons);
        TreeSK(t, Dn_Key, Upd_Key, TREE_T_INT, &key);
        TreeSKD(t, Dn_Key, Upd_Vrt, TREE_T_INT, &id, TREE_T_INT, &key);
        snprintf(text, sizeof text, "%s", people[i].name);
        TreeSKD(t, Lvl_Key, Upd_Vrt, TREE_T_INT, &name, TREE_T_TEXT, text);
        TreeSKD(t, Lvl_Key, Upd_Vrt, TREE_T_INT, &born, TREE_T_INT, &date);
        snprintf(text, sizeof text, "%s", people[i].city);
        TreeSKD(t, Lvl_Key, Upd_Vrt, TREE_T_INT, &city, TREE_T_TEXT, text);
    }
    printf("stored %d persons in persons.tre\n", i);
    TreeClose(t);

    printf("the description in persons.dod:\n");
    {
        int32_t zero = 0;
        DodSRD(d, Up_Glob, 24, TREE_T_INT, &zero);
    }
    print_tree(d, 0);
    return DodClose(d) == 0 ? 0 : 10;
}
