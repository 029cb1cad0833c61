// A compiler info log of any shape, parsed for each vendor, and the listing
// of a source annotated with whatever was parsed. The first byte picks the
// vendor; a byte 0x01 separates the log from the source.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "renderer/programs/InfoLog.h"

namespace {

size_t Lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int vendor = data[0] % 6;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = text.find('\x01');
    std::string infoLog = split == std::string::npos ? text : text.substr(0, split);
    std::string source = split == std::string::npos ? text : text.substr(split + 1);
    bool unknown = false;
    auto errors = GLSL_ParseInfoLog(infoLog, vendor, &unknown);
    for (const InfoLogError& e : errors) {
        if (e.message.size() > infoLog.size()) {
            std::abort();
        }
    }
    for (int version : {120, 450}) {
        // Every terminated source line is listed.
        if (Lines(GLSL_BuildAnnotatedListing(source, errors, version)) < Lines(source)) {
            std::abort();
        }
    }
    return 0;
}
