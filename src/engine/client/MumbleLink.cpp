// The positional-audio link: the voice-chat program creates a shared-memory
// record, and the client writes the listener's position and orientation
// into it once per frame. Nothing is read back.

#include "client/ClientLocal.h"
#include "client/MumbleLink.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Byte offsets into the shared record. The blocks follow each other without gaps: three vectors of
// 12 bytes take 36, so 8 + 36 gives the name's 44, and 256 characters of 4 bytes bring 44 + 1024
// to the camera's 1068.
constexpr size_t OFFSET_VERSION = 0;
constexpr size_t OFFSET_TICK = 4;
constexpr size_t OFFSET_AVATAR = 8;  // position, front, top
constexpr size_t OFFSET_NAME = 44;
constexpr size_t OFFSET_CAMERA = 1068;
constexpr size_t NAME_CHARACTERS = 256;

// The mapped record; unmapped when the link ends or the process does.
class Mapping {
public:
    Mapping() = default;
    // Copying is off because two owners of one address would both call munmap on it.
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { Unmap(); }

    bool Mapped() const { return bytes_ != nullptr; }
    uint8_t* Bytes() const { return bytes_; }
    // Takes ownership of an address that mmap returned for CL_MUMBLE_LINK_SIZE bytes; a record
    // held before is unmapped first.
    void Set(void* bytes) {
        Unmap();
        bytes_ = static_cast<uint8_t*>(bytes);
    }
    void Unmap() {
        if (bytes_)
            munmap(bytes_, CL_MUMBLE_LINK_SIZE);
        // Cleared so that a second Unmap, or the destructor after one, does nothing.
        bytes_ = nullptr;
    }

private:
    uint8_t* bytes_ = nullptr;
};

Mapping& Link() {
    static Mapping mapping;
    return mapping;
}

// Maps the record when it is the user's own and as large as the layout; a
// descriptor that is not is closed without mapping.
void* MapOwnRecord(const std::string& name) {
    // Without O_CREAT the call fails when no record exists yet, so the client never makes one
    // itself.
    int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1)
        return nullptr;
    void* bytes = nullptr;
    struct stat st;
    // The size matters because touching mapped pages beyond the object's end raises SIGBUS.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
        st.st_size >= static_cast<off_t>(CL_MUMBLE_LINK_SIZE)) {
        void* mapped = mmap(nullptr, CL_MUMBLE_LINK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED)
            bytes = mapped;
    }
    // A mapping stays valid after its descriptor is closed, so the descriptor is not kept on
    // success either.
    close(fd);
    return bytes;
}

void WriteVector(uint8_t* at, const std::array<float, 3>& v) {
    std::memcpy(at, v.data(), sizeof(float) * 3);
}

}  // namespace

std::string CL_MumbleLinkName() {
    return fmt::sprintf("/MumbleLink.%d", static_cast<int>(getuid()));
}

MumbleVectors CL_MumbleVectors(const uint8_t* ps, float scale) {
    float origin[3], angles[3];
    // Copied with memcpy because a byte pointer need not be aligned for floats. The block must
    // hold at least 112 bytes, the end of the angles.
    std::memcpy(origin, ps, sizeof(origin));
    std::memcpy(angles, ps + 100, sizeof(angles));
    constexpr float toRadians = static_cast<float>(M_PI / 180.0);
    float sp = std::sin(angles[0] * toRadians), cp = std::cos(angles[0] * toRadians);
    float sy = std::sin(angles[1] * toRadians), cy = std::cos(angles[1] * toRadians);
    float sr = std::sin(angles[2] * toRadians), cr = std::cos(angles[2] * toRadians);
    // Angles are pitch, yaw and roll in degrees. A positive pitch looks down, hence -sp; with all
    // three at 0, forward is (1, 0, 0) and up is (0, 0, 1).
    float forward[3] = {cp * cy, cp * sy, -sp};
    float up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    // The game's z points up, the record's y does.
    MumbleVectors v;
    // The second and third components change places: origin (100, 200, 50) at scale 0.0254 becomes
    // (2.54, 1.27, 5.08).
    v.position = {origin[0] * scale, origin[2] * scale, origin[1] * scale};
    v.front = {forward[0], forward[2], forward[1]};
    v.top = {up[0], up[2], up[1]};
    return v;
}

void CL_MumbleLinkOpen() {
    if (Link().Mapped())
        return;
    void* bytes = MapOwnRecord(CL_MumbleLinkName());
    if (!bytes) {
        Log::Notice("Mumble: Linking to Mumble application failed");
        return;
    }
    Link().Set(bytes);
    uint8_t* record = Link().Bytes();
    // Clearing also ends the name, as the loop below writes no terminator.
    std::memset(record, 0, CL_MUMBLE_LINK_SIZE);
    const char* name = "Stonewhistle";
    for (size_t i = 0; name[i] && i < NAME_CHARACTERS; i++) {
        // Each character fills 4 bytes of the record. The cast to unsigned char keeps values above
        // 127 from being sign-extended.
        uint32_t wide = static_cast<unsigned char>(name[i]);
        std::memcpy(record + OFFSET_NAME + 4 * i, &wide, 4);
    }
    Log::Notice("Mumble: Linking to Mumble application okay");
}

void CL_MumbleLinkUnlink() {
    if (Cvar_GetInteger("cl_useMumble") == 0 || !Link().Mapped())
        return;
    Log::Notice("Mumble: Unlinking from Mumble application");
    Link().Unmap();
}

void CL_MumbleLinkUpdate() {
    // Computed before the mapping is checked, so that the printout at cl_useMumble 2 and above
    // works without a link.
    MumbleVectors v = CL_MumbleVectors(CL_Active().snap.ps.data(), Cvar_GetFloat("cl_mumbleScale", 0.0254f));
    if (Cvar_GetInteger("cl_useMumble") > 1) {
        std::fputs(fmt::sprintf("%f %f %f, %f %f %f, %f %f %f\n", v.position[0], v.position[1], v.position[2],
                                v.front[0], v.front[1], v.front[2], v.top[0], v.top[1], v.top[2])
                       .c_str(),
                   stderr);
    }
    uint8_t* record = Link().Bytes();
    if (!record)
        return;
    // Avatar and camera get the same vectors, 12 bytes apart within each block.
    for (size_t base : {OFFSET_AVATAR, OFFSET_CAMERA}) {
        WriteVector(record + base, v.position);
        WriteVector(record + base + 12, v.front);
        WriteVector(record + base + 24, v.top);
    }
    uint32_t version = 2;
    std::memcpy(record + OFFSET_VERSION, &version, 4);
    timeval now;
    gettimeofday(&now, nullptr);
    // Milliseconds, cut to the low 32 bits, so the value wraps after about 49.7 days. 10 s and
    // 250000 µs give 10250.
    uint32_t tick = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                          static_cast<uint64_t>(now.tv_usec) / 1000);
    std::memcpy(record + OFFSET_TICK, &tick, 4);
}
