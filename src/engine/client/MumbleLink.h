#pragma once

// The positional-audio link's record and the vectors written into it.
// Private to client/. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t CL_MUMBLE_LINK_SIZE = 10580;

// "/MumbleLink.<real user id>".
std::string CL_MumbleLinkName();

// Listener position (scaled to metres), front and top, in the record's
// y-up axes, from a player-state block (origin at byte 0, view angles at
// byte 100).
struct MumbleVectors {
    std::array<float, 3> position;
    std::array<float, 3> front;
    std::array<float, 3> top;
};
MumbleVectors CL_MumbleVectors(const uint8_t* ps, float scale);
