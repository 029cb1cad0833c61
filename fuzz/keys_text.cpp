// Key arguments from bindings files, commands and the console-key list:
// any text parses to a key or to the invalid key, and every key that has a
// text form parses back to itself.
#include "sys/sys.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    Keyboard::Key key = Keyboard::KeyFromText(text);
    if (!key.IsValid()) {
        return 0;
    }
    std::string form = Keyboard::KeyToString(key);
    if (key.kind() != Keyboard::Key::SCANCODE && Keyboard::KeyFromText(form) != key) {
        std::abort();
    }
    Keyboard::DescribeKey(key);
    Keyboard::ParseCharacter(text);
    return 0;
}
