#pragma once

// The server's collision map for tests of the folders that read it through
// the server's interface (the client hands its visibility to the renderer):
// a map from bytes, as a spawn would load it, and a clear, as a map change
// does.

#include "server/CollisionModel.h"

#include <string>

namespace ServerTest {

inline void LoadCollisionMap(const std::string& name, const std::string& bytes) {
    CM_LoadMapFromBytes(name, bytes, "");
}

inline void ClearCollisionMap() {
    CM_ClearMap();
}

}  // namespace ServerTest
