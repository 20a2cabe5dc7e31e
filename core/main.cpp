/*
 * Hands the whole run to runProgram, whose result becomes the exit code.
 */
#include "core/startup.h"

int main() { return vrn::runProgram(); }
