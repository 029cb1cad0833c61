// The RoQ decoder over arbitrary bytes: every chunk until the end or the
// first decoding error, which must be a BadROQException.
#include <string>

#include "renderer/resources/RoqDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoqDecoder dec;
    try {
        dec.Open(std::string(reinterpret_cast<const char*>(data), size));
        for (int i = 0; i < 1000 && !dec.AtEnd(); i++) {
            dec.DecodeChunk();
        }
    } catch (const BadROQException&) {
    }
    return 0;
}
