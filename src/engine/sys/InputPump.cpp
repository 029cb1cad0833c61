#include <SDL.h>

#include "sys/sys.h"

// The window system's queue is pumped so the window stays responsive; the
// input events themselves wait in SDL's queue for the input code.
void IN_PumpSDLEvents() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_PumpEvents();
    }
}
