#include "sys/sys.h"

// Without a window there is nothing to poll.
void IN_PumpSDLEvents() {}
