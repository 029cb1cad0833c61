// The skin reader over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/Skins.h"

// Registers one skin whose text is the input, then asks for one surface's shader through the
// returned handle.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SkinRegistry skins(SkinMaterial{nullptr, "<default>", true, false});
    // Ignores the requested name: whatever file is asked for, the input comes back without an
    // error.
    auto read = [&text](const std::string&, std::error_code& err) {
        err.clear();
        return text;
    };
    auto find = [](const std::string& name) { return SkinMaterial{nullptr, name, false, false}; };
    int handle = skins.RegisterSkin("models/fuzz.skin", read, find);
    skins.ShaderForSurface(handle, "head", SkinMaterial{});
    return 0;
}
