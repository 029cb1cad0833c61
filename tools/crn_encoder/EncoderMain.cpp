// crn_encoder: writes a CRN file from raw 4x4 blocks, for test fixtures.
//   crn_encoder --format dxt1|dxt5|dxt5a|dxn --width W --height H
//               [--levels N] [--faces 1|6] <blocks> <output.crn>
// The blocks file holds every level, each level's faces one after the
// other, each face's blocks row after row.

#include "crn_encoder.h"

#include <fmt/core.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Returns 2 for a bad command line, while main returns 1 when a file cannot be read or written or
// the image cannot be encoded.
int Usage()
{
    fmt::print(stderr,
        "usage: crn_encoder --format dxt1|dxt5|dxt5a|dxn --width W --height H [--levels N] [--faces 1|6] "
        "<blocks> <output.crn>\n");
    return 2;
}

bool ParseNumber(std::string_view text, uint32_t& value)
{
    // For an unsigned target from_chars takes no leading space or sign, and comparing end refuses
    // trailing text: "64" passes, "64px" fails. The failing call has already stored 64, which does
    // no harm as each caller then leaves through Usage.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv)
{
    crn_encoder::Image image;
    std::string input, output;
    bool haveFormat = false;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--")) {
            // Each option takes a value, so an option in last place is an error.
            if (i + 1 >= argc)
                return Usage();
            std::string_view value = argv[++i];
            if (arg == "--format") {
                haveFormat = true;
                if (value == "dxt1")
                    image.format = crn_encoder::Format::DXT1;
                else if (value == "dxt5")
                    image.format = crn_encoder::Format::DXT5;
                else if (value == "dxt5a")
                    image.format = crn_encoder::Format::DXT5A;
                else if (value == "dxn")
                    image.format = crn_encoder::Format::DXN_XY;
                else
                    return Usage();
            } else if (arg == "--width") {
                if (!ParseNumber(value, image.width))
                    return Usage();
            } else if (arg == "--height") {
                if (!ParseNumber(value, image.height))
                    return Usage();
            } else if (arg == "--levels") {
                if (!ParseNumber(value, image.levels))
                    return Usage();
            } else if (arg == "--faces") {
                if (!ParseNumber(value, image.faces))
                    return Usage();
            } else {
                return Usage();
            }
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            return Usage();
        }
    }
    // output is filled only after input, so this test covers both names. A missing width is not
    // caught here: it stays 0, which Encode refuses.
    if (!haveFormat || output.empty())
        return Usage();

    std::ifstream in(input, std::ios::binary);
    if (!in) {
        fmt::print(stderr, "crn_encoder: cannot read '{}'\n", input);
        return 1;
    }
    // Stream-buffer iterators keep every byte, where formatted extraction would skip those that
    // look like white space.
    image.blocks.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<uint8_t> file;
    try {
        // Encoding comes before the output is opened, because trunc would empty an existing file
        // even when Encode refuses the image.
        file = crn_encoder::Encode(image);
    } catch (const std::invalid_argument& e) {
        fmt::print(stderr, "{}\n", e.what());
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Flushing here makes a full disk show up now and not in the destructor, which reports
    // nothing. A failed open ends here too, as the stream keeps its error state.
    if (!out.flush()) {
        fmt::print(stderr, "crn_encoder: cannot write '{}'\n", output);
        return 1;
    }
    return 0;
}
