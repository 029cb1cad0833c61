// The saved reflection-probe grid text over arbitrary bytes; what parses is
// written back and must parse to the same values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/ReflectionProbes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SavedProbeGrid grid;
    std::string reason;
    if (ParseSavedProbeGrid(text, grid, reason)) {
        SavedProbeGrid again;
        if (!ParseSavedProbeGrid(FormatSavedProbeGrid(grid), again, reason) || again.cells != grid.cells) {
            __builtin_trap();
        }
    }
    return 0;
}
