// The 2D polygon and scene polygon adders with the counts and indexes a
// cgame sends: a header of five 32-bit values (vertex count, index count,
// polygon count, translation x, y) then vertices and indexes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "renderer/frontend/FrameRecords.h"
#include "renderer/Init.h"

namespace {

int32_t ReadInt(const uint8_t*& data, size_t& size) {
    int32_t value = 0;
    if (size >= 4) {
        std::memcpy(&value, data, 4);
        data += 4;
        size -= 4;
    }
    return value;
}

// What the caller's arrays hold bounds what a count may claim, except for
// counts the adders refuse before reading (negative or above the arrays).
int Claimed(int32_t claimed, size_t available) {
    if (claimed < 0 || static_cast<int64_t>(claimed) > 200000 || static_cast<size_t>(claimed) <= available) {
        return claimed;
    }
    return static_cast<int>(available);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Cvar::SetValue("logs.level.default", "warning");
        R_AllocateFrameRecords(600, 3000, false);
        return true;
    }();
    (void)ready;
    int32_t numVerts = ReadInt(data, size);
    int32_t numIndexes = ReadInt(data, size);
    int32_t numPolys = ReadInt(data, size);
    int32_t tx = ReadInt(data, size);
    int32_t ty = ReadInt(data, size);
    size_t vertBytes = std::min(size, static_cast<size_t>(std::max(numVerts, 0)) * sizeof(polyVert_t));
    std::vector<polyVert_t> verts(vertBytes / sizeof(polyVert_t) + 1);
    std::memcpy(verts.data(), data, vertBytes);
    data += vertBytes;
    size -= vertBytes;
    std::vector<int> indexes(size / 4 + 1);
    std::memcpy(indexes.data(), data, size / 4 * 4);
    size_t haveVerts = vertBytes / sizeof(polyVert_t);
    int nv = Claimed(numVerts, haveVerts);
    int ni = Claimed(numIndexes, size / 4);
    RE_2DPolyies(verts.data(), nv, 0);
    RE_2DPolyiesIndexed(verts.data(), nv, indexes.data(), ni, tx, ty, 0);
    // Polygons of nv vertices each, as many as the vertices hold.
    int np = numPolys;
    if (nv > 0 && np > 0 && static_cast<int64_t>(np) * nv > static_cast<int64_t>(haveVerts)) {
        np = static_cast<int>(haveVerts / static_cast<size_t>(nv));
    }
    if (nv > 0 && static_cast<size_t>(nv) > haveVerts) {
        np = 0;
    }
    R_AddPolysToFrame(1, nv, verts.data(), np);
    R_SwapCommandFrames();
    R_CurrentFrame().numPolys = 0;
    return 0;
}
