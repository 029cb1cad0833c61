#pragma once

#include <cstddef>
#include <cstdint>

struct Vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    // Indexing by axis number keeps loops over the three axes short; the
    // branches fold away for constant indices.
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

struct Vec4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

// A rotation is a unit quaternion, vector part first.
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    friend constexpr bool operator==(const Quat&, const Quat&) = default;
};

// Column-major: element (row r, column c) is m[4 * c + r].
struct Matrix4 {
    float m[16] = {};

    constexpr float& operator[](int i) { return m[i]; }
    constexpr float operator[](int i) const { return m[i]; }
    constexpr float* data() { return m; }
    constexpr const float* data() const { return m; }
};

// A point p is on the plane when normal · p == dist and in front of it when
// the product is greater. The users fill type with their own classification;
// signbits has bit i set when normal component i is negative.
struct Plane {
    Vec3 normal;
    float dist = 0.0f;
    uint8_t type = 0;
    uint8_t signbits = 0;
    uint8_t pad[2] = {};
};

// A convex polygon. The struct is variable sized: it is allocated with room
// for numPoints points, of which only the first four are declared here.
struct Winding {
    int32_t numPoints = 0;
    Vec3 p[4];
};

// Degrees to radians multiplies by pi / 180 taken in double precision and
// rounded to float; radians to degrees multiplies by 180 and then by 1 / pi.
inline constexpr float DEG2RAD(float a) {
    return a * static_cast<float>(0.017453292519943295);
}
inline constexpr float RAD2DEG(float a) {
    return a * 180.0f * static_cast<float>(0.3183098861837907);
}
