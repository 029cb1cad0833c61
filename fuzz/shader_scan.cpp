// The scan of a package's shader scripts over arbitrary bytes: the input is
// cut at NUL bytes into up to four script files.
#include <string>
#include <vector>

#include "renderer/resources/ShaderInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0 && files.size() < 4) {
            files.emplace_back();
        } else {
            files.back().push_back(static_cast<char>(data[i]));
        }
    }
    R_IndexShaderFiles(files);
    return 0;
}
