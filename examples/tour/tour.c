/* A short tour of the engine library through its exported C interface only:
 * the version, engine parameters, a code-page translation, the trims, a full
 * file name and the trace file. */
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
    return 0;
}
