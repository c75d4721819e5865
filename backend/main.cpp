#include "core/startup.h"

int main() { return wyk::backend::run_main(); }
