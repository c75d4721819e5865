/*
 * Hands the command line to wyk::run and returns its exit code.
 */
#include "shell.h"

int main(int argc, char** argv) { return wyk::run(argc, argv); }
