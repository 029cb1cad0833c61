/*
 * Parses the loader's words from left to right into LoaderOptions and stops at the first error.
 * Options are read until "--", and what follows is taken as the module and its arguments without
 * being interpreted. A runtime path and a module are required, and the rest keeps its defaults.
 * Descriptor mappings are checked for form, range and repeated targets here, but whether a source
 * is open only shows when they are applied.
 */
#include "LoaderArgs.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <string_view>

namespace NaClLoader {
namespace {

// Descriptor numbers beyond this are refused: no process here has that many
// open, and it keeps the number far from overflow.
constexpr int kMaxDescriptor = 1 << 20;

// Accepts a plain decimal number that fills the whole text, so "3x" and an empty text are refused.
// from_chars also reads a minus sign, hence the test for negative values. `out` is written only on
// success.
bool ParseDescriptorNumber(std::string_view text, int& out) {
    if (text.empty() || text.size() > 8) {
        return false;
    }
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxDescriptor) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

std::variant<LoaderOptions, ArgsError> ParseLoaderArgs(const std::vector<std::string>& args) {
    LoaderOptions options;
    bool sawRuntime = false;
    std::set<int> targets;
    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string& word = args[i];
        if (word == "--") {
            // Steps past the separator so that `i` is the index of the module path after the loop.
            i++;
            break;
        }
        if (word == "-B") {
            if (i + 1 >= args.size()) {
                return ArgsError{"missing argument for -B"};
            }
            // Takes the next word whatever it looks like, even "--". If -B is repeated, the last
            // one wins.
            options.runtimePath = args[++i];
            sawRuntime = true;
        } else if (word == "-e") {
            options.exceptionHandling = true;
        } else if (word == "-Q") {
            options.skipQualification = true;
        } else if (word == "-g") {
            options.debugStub = true;
        } else if (word == "-i") {
            if (i + 1 >= args.size()) {
                return ArgsError{"missing argument for -i"};
            }
            std::string_view text = args[++i];
            // Splits at the first colon, target before source: "100:7" shows the loader's
            // descriptor 7 as 100. A second colon lands in the source text and makes the number
            // invalid.
            size_t colon = text.find(':');
            DescriptorMapping mapping;
            if (colon == std::string_view::npos ||
                !ParseDescriptorNumber(text.substr(0, colon), mapping.target) ||
                !ParseDescriptorNumber(text.substr(colon + 1), mapping.source)) {
                return ArgsError{
                    fmt::format("bad descriptor mapping \"{}\" (expected <target>:<source>)", text)};
            }
            if (mapping.target <= 2) {
                return ArgsError{
                    fmt::format("descriptor mapping \"{}\" would replace a standard stream", text)};
            }
            // Two sources cannot share one number, as the later dup2 would silently replace the
            // earlier. One source may still serve several targets.
            if (!targets.insert(mapping.target).second) {
                return ArgsError{fmt::format("descriptor {} is mapped twice", mapping.target)};
            }
            // Matches a dash followed only by the letter v and adds one level per letter, so "-vv"
            // and "-v -v" both give 2. The length test keeps a lone "-" out.
            options.descriptors.push_back(mapping);
        } else if (word.size() >= 2 && word[0] == '-' &&
                   word.find_first_not_of('v', 1) == std::string::npos) {
            options.verbosity += static_cast<int>(word.size() - 1);
        } else {
            return ArgsError{fmt::format("unknown option \"{}\"", word)};
        }
    }
    if (!sawRuntime) {
        return ArgsError{"no integrated runtime given (-B)"};
    }
    // Also reached when "--" is absent, since the loop then ends with `i` at the end of the list.
    if (i >= args.size()) {
        return ArgsError{"no module given after \"--\""};
    }
    options.modulePath = args[i];
    options.moduleArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return options;
}

}  // namespace NaClLoader
