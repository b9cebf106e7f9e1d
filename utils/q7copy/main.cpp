/*
 * Passes the command line to dcopy_main and returns its exit code.
 */
#include "dcopy.h"

int main(int argc, char** argv) { return q7copy::dcopy_main(argc, argv); }
