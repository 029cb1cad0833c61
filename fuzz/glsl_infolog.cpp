// A compiler info log of any shape, parsed for each vendor, and the listing
// of the same bytes (as a source) annotated with whatever was parsed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "renderer/programs/InfoLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    int vendor = data[0] % 6;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = text.find('\x01');
    std::string log = split == std::string::npos ? text : text.substr(0, split);
    std::string source = split == std::string::npos ? text : text.substr(split + 1);
    bool unknown = false;
    auto errors = GLSL_ParseInfoLog(log, vendor, &unknown);
    for (const InfoLogError& e : errors) {
        if (e.message.size() > log.size()) {
            std::abort();
        }
    }
    size_t lines = 0;
    for (char c : source) {
        lines += c == '\n' ? 1 : 0;
    }
    for (int version : {120, 450}) {
        // Every terminated source line is listed.
        std::string listing = GLSL_BuildAnnotatedListing(source, errors, version);
        size_t listed = 0;
        for (char c : listing) {
            listed += c == '\n' ? 1 : 0;
        }
        if (listed < lines) {
            std::abort();
        }
    }
    return 0;
    }
    int vendor = data[0] % 6;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = text.find('\x01');
    std::string log = split == std::string::npos ? text : text.substr(0, split);
    std::string source = split == std::string::npos ? text : text.substr(split + 1);
    bool unknown = false;
    auto errors = GLSL_ParseInfoLog(log, vendor, &unknown);
    for (const InfoLogError& e : errors) {
        if (e.message.size() > log.size()) {
            std::abort();
        }
    }
    for (int version : {120, 450}) {
        std::string listing = GLSL_BuildAnnotatedListing(source, errors, version);
        if (listing.size() < source.size() / 2) {
            // Every terminated source line is listed.
            size_t lines = 0;
            for (char c : source) {
                lines += c == '\n' ? 1 : 0;
            }
            if (lines > 0 && listing.empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
