#include "program/startup.h"

int main() { return vrn::runProgram(); }
