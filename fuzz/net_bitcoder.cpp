// Drives the engine's message coder and a bit-by-bit reference coder through
// the same writes (values of every width, entity and player-state deltas,
// byte runs) and reads (past the end too) taken from the input; any
// difference in bytes, sizes, cursors or values is a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/net/ReferenceCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string diff = RefCoder::Check(data, size);
    if (!diff.empty()) {
        std::fprintf(stderr, "coders differ: %s\n", diff.c_str());
        std::abort();
    }
    return 0;
}
