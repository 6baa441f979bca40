// Prints the message language that the program chose during its start-up (from
// the registry), and the locale value it read: "language N value TEXT".
#include <cstdio>

#include "platform/language.h"
#include "platform/system.h"

int main()
{
    char value[64];
    int read = ReadLocaleValue(value, sizeof value);
    std::printf("language %d value %s\n", Language, read == 0 ? value : "(none)");
    return 0;
}
