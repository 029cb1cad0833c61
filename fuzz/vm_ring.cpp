// The engine's consumer of a module's command ring. Input: a u32 writer
// offset, then the ring's bytes (at least 8; the region is the 128-byte
// header plus them). Records are decoded as a text argument each.

#include "support/RingInput.h"
#include "support/TextRingHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSupport::TextRingHost host;
    FuzzSupport::ConsumeRingInput(host, data, size);
    return 0;
}
