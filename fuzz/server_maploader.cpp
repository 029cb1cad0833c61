// Map files from packages: the collision model's loader over any bytes
// must end in a model or a drop, never read outside the file.
#include "server/CollisionModel.h"


#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        CM_LoadMapFromBytes("fuzz", bytes, "");
        float origin[3] = {0, 0, 0};
        int leaf = CM_PointLeafnum(origin);
        CM_LeafArea(leaf);
        CM_ClusterPVS(CM_LeafCluster(leaf));
    } catch (const Sys::DropErr&) {
    }
    CM_ClearMap();
    return 0;
}
