// Q7HEX: the hex viewer.
#include "hex_viewer.h"

int main(int argc, char** argv) { return zepa::hex_main(argc, argv); }
