// Decodes arbitrary bytes as a sound file through the engine's reader;
// every answer is either empty or holds as many bytes as its size says.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/AudioPrivate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) {
        return 0;
    }
    Audio::AudioData decoded = Audio::DecodeOpus("fuzz", std::string_view(reinterpret_cast<const char*>(data), size));
    if (decoded.size < 0 || size_t(decoded.size) != decoded.rawSamples.size()) {
        __builtin_trap();
    }
    return 0;
}
