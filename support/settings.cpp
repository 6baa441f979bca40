// Process-wide settings of the shell.
#include "support/settings.h"

int Priority = 100;
std::string CommandLineFile;
