// keytest: the key-code viewer.
#include "key_names.h"

int main() { return zepa::keytest_main(); }
