// Process-wide settings of the shell.
#include "platform/settings.h"

int Priority = 100;
std::string CommandLineFile;
