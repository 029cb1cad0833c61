// What the world code does not offer yet: the front end has no interaction
// list for a light to add to, so the light walk (WorldVisibility's
// AddLightInteractions) is not reached from here and adds nothing.

#include "renderer/world/world.h"

void R_AddLightInteractionsRecursive(mnode_t*, trRefLight_t*, int, int) {}
