/*
 * Passes the command line to form_main and returns its exit code.
 */
#include "form_main.h"

int main(int argc, char** argv) { return q7form::form_main(argc, argv); }
