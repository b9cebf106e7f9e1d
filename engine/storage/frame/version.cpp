/*
 * Exports a fixed version string with static storage; callers never free it.
 */
#include "q7zepa32.h"
#include "export.h"

ZEPA_EXPORT const char* q7ROOTWORD(void)
{
    return "ZEPA  Version 5.72  11.02.2013";
}
