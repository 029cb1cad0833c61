#pragma once

// A RoQ video made by ffmpeg for the drawing tests: 64 x 64 frames, each of
// one colour of a palette of far-apart colours (frame n takes colour
// n mod 10), with ffmpeg's own decode of each frame's centre. Drawn frames
// are told apart by the nearest of those colours.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace TestSupport {

struct RoqClip {
    std::string bytes;                        // the file; empty when ffmpeg failed
    std::vector<std::array<int, 3>> centres;  // ffmpeg's decode, one per frame
};

inline std::array<int, 3> RoqPaletteColour(int frame) {
    static const std::array<int, 3> palette[10] = {
        {{230, 30, 30}},  {{30, 220, 30}},   {{30, 40, 230}}, {{230, 220, 30}}, {{30, 220, 230}},
        {{230, 40, 220}}, {{240, 240, 240}}, {{140, 70, 20}}, {{20, 130, 130}}, {{120, 120, 240}},
    };
    return palette[frame % 10];
}

// Drawn colours against the clip's, channel by channel.
inline std::string Describe(const std::array<int, 3>& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

inline bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
    for (int k = 0; k < 3; k++) {
        if (std::abs(a[k] - b[k]) > tolerance) {
            return false;
        }
    }
    return true;
}

inline bool HaveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Made in `dir` (which the caller owns) as clip.roq.
inline RoqClip MakeRoqClip(const std::string& dir, int frames) {
    constexpr int kSide = 64;
    RoqClip clip;
    {
        std::ofstream raw(dir + "/clip.rgb", std::ios::binary);
        for (int n = 0; n < frames; n++) {
            std::array<int, 3> c = RoqPaletteColour(n);
            for (int i = 0; i < kSide * kSide; i++) {
                for (int k = 0; k < 3; k++) {
                    raw.put(static_cast<char>(c[k]));
                }
            }
        }
    }
    std::string make = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 64x64 -r 30 -i '" + dir +
                       "/clip.rgb' -c:v roqvideo -f roq '" + dir +
                       "/clip.roq' >/dev/null 2>&1 && ffmpeg -v error -y -i '" + dir +
                       "/clip.roq' -f rawvideo -pix_fmt rgb24 '" + dir + "/decoded.rgb' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        return clip;
    }
    std::ifstream roq(dir + "/clip.roq", std::ios::binary);
    clip.bytes.assign(std::istreambuf_iterator<char>(roq), std::istreambuf_iterator<char>());
    std::ifstream decoded(dir + "/decoded.rgb", std::ios::binary);
    std::vector<uint8_t> rgb((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    const size_t frameBytes = kSide * kSide * 3;
    const size_t centre = (static_cast<size_t>(kSide / 2) * kSide + kSide / 2) * 3;
    for (size_t at = 0; at + frameBytes <= rgb.size(); at += frameBytes) {
        clip.centres.push_back({rgb[at + centre], rgb[at + centre + 1], rgb[at + centre + 2]});
    }
    return clip;
}

// The frame whose decoded centre is nearest the colour (the first of equals).
inline int NearestRoqFrame(const RoqClip& clip, const std::array<int, 3>& colour, int* distance = nullptr) {
    int best = -1, bestDistance = 1 << 30;
    for (size_t n = 0; n < clip.centres.size(); n++) {
        int d = 0;
        for (int k = 0; k < 3; k++) {
            d = std::max(d, std::abs(clip.centres[n][k] - colour[k]));
        }
        if (d < bestDistance) {
            best = static_cast<int>(n);
            bestDistance = d;
        }
    }
    if (distance) {
        *distance = bestDistance;
    }
    return best;
}

}  // namespace TestSupport
