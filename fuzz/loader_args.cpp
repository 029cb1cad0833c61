// The sandbox loader's command line: the input is the words, each ended by
// a NUL byte. Whatever the words, the parser answers with options or an
// error; options it takes never map over a standard stream, never map a
// descriptor twice and always give the module its own path first.

#include "LoaderArgs.h"

#include <cstdlib>
#include <set>
#include <string>
#include <variant>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += static_cast<char>(data[i]);
    }
    auto parsed = NaClLoader::ParseLoaderArgs(words);
    if (auto* options = std::get_if<NaClLoader::LoaderOptions>(&parsed)) {
        std::set<int> targets;
        for (const NaClLoader::DescriptorMapping& mapping : options->descriptors) {
            if (mapping.target <= 2 || mapping.source < 0 || !targets.insert(mapping.target).second)
                abort();
        }
        if (options->moduleArgs.empty() || options->moduleArgs[0] != options->modulePath)
            abort();
    }
    return 0;
}
