/*
 * Hands the process arguments to ulmiMain and returns its exit code.
 */
#include "app/UlmiProgram.h"

int main(int argc, char **argv) { return ulmiMain(argc, argv); }
