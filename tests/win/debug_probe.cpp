// Writes one trace line through DebugPrint with the debug mode on, as -d does.
#include "support/settings.h"

int main()
{
    DefaultDebugChannel().SetOn(true);
    DebugPrint("debug channel %d\n", 7);
    return 0;
}
