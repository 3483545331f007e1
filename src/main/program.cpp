/*
 * Passes the arguments on unchanged; what shell_main returns becomes the exit status.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) { return kelto::shell_main(argc, argv); }
