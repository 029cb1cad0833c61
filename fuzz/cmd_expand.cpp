// Dollar-sign expansion of variable names in a command line, then the
// tokeniser over the result.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        Cvar::SetValue("fz", "a b;c//d\"e\\f$g$/*h");
        Cvar::SetValue("fuzz.empty", "");
        Cvar::SetValue("x", "$x$");
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string expanded = Cmd::ExpandCvars(text);
    Cmd::Args args(expanded);
    (void)args;
    return 0;
}
