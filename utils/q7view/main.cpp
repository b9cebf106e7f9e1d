// Q7VIEW: the text viewer.
#include "view_file.h"

int main(int argc, char** argv) { return zepa::view_main(argc, argv); }
