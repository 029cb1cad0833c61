// What the world code does not offer yet: the visible-surface walk and the
// light interactions need the front end's view records, the vertex buffers
// the back end's state cache; until then the walks add nothing and no GL
// buffer is made.

#include "renderer/resources/resources.h"
#include "renderer/world/world.h"


void R_AddLightInteractionsRecursive(mnode_t*, trRefLight_t*, int, int) {}


