/* A short tour of the engine library through its exported C interface. */
#include <stdio.h>

#include "q7zepa32.h"

int main(void)
{
    printf("Root word: %s\n", q7ROOTWORD());
    return 0;
}
