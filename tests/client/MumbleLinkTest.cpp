// The positional-audio link against a real shared-memory object made by the
// test as the voice-chat program makes it: the objects that are refused
// (missing, too small, a planted symbolic link, someone else's), the record
// the client fills (version, name, swapped and scaled position, the fields
// it leaves zero), the printed vectors, and the unlink.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "client/ClientLocal.h"
#include "client/MumbleLink.h"
#include "support/LogCapture.h"

namespace {

const std::string shmDir = "/dev/shm";

// The object under the client's name, removed again at the end.
class SharedRecord {
public:
    // Create opens with O_EXCL, so an object left by an earlier run would make it fail unless it
    // is removed here.
    SharedRecord() { shm_unlink(CL_MumbleLinkName().c_str()); }
    ~SharedRecord() {
        if (bytes_)
            munmap(bytes_, size_);
        shm_unlink(CL_MumbleLinkName().c_str());
    }
    // A failed ASSERT leaves only this function: bytes_ then stays null and the calling test runs
    // on. Create doesn't unmap an earlier record, so call Remove before making another.
    void Create(size_t size) {
        int fd = shm_open(CL_MumbleLinkName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_NE(fd, -1) << std::strerror(errno);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping keeps the memory alive without the descriptor.
        close(fd);
        ASSERT_NE(p, MAP_FAILED);
        bytes_ = static_cast<uint8_t*>(p);
        size_ = size;
        // A non-zero fill, so that ZeroFrom proves the client wrote the zeros itself; a fresh
        // object would read as zero anyway.
        std::memset(bytes_, 0xAB, size_);
    }
    // Also clears names that Create didn't make, such as the symbolic link. Nulling bytes_ keeps
    // the destructor from unmapping a second time.
    void Remove() {
        if (bytes_)
            munmap(bytes_, size_);
        bytes_ = nullptr;
        shm_unlink(CL_MumbleLinkName().c_str());
    }
    uint32_t U32(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes_ + offset, 4);
        return v;
    }
    std::array<float, 3> Vec(size_t offset) const {
        std::array<float, 3> v;
        std::memcpy(v.data(), bytes_ + offset, 12);
        return v;
    }
    // The name is up to 256 four-byte characters from offset 44, ending at 44 + 4 * 256 = 1068,
    // where the second set of vectors begins. Each is narrowed to a char, which suits ASCII names.
    std::string Name() const {
        std::string name;
        for (size_t i = 0; i < 256 && U32(44 + 4 * i) != 0; i++)
            name += static_cast<char>(U32(44 + 4 * i));
        return name;
    }
    bool ZeroFrom(size_t offset) const {
        for (size_t i = offset; i < CL_MUMBLE_LINK_SIZE; i++)
            if (bytes_[i] != 0)
                return false;
        return true;
    }
    uint8_t* Bytes() { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// Writes straight into the raw player state of the snapshot: the origin at its start, the angles
// at offset 100. Roll is fixed at 0.
void SetPlayer(float x, float y, float z, float pitch, float yaw) {
    auto& ps = CL_Active().snap.ps;
    float origin[3] = {x, y, z};
    float angles[3] = {pitch, yaw, 0};
    std::memcpy(ps.data(), origin, sizeof(origin));
    std::memcpy(ps.data() + 100, angles, sizeof(angles));
}

void ExpectNear(const std::array<float, 3>& got, const std::array<float, 3>& want) {
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << "component " << i;
}

class MumbleLink : public testing::Test {
protected:
    void SetUp() override {
        Cvar_GetOrCreate("cl_useMumble", "0", 0);
        Cvar_GetOrCreate("cl_mumbleScale", "0.0254", 0);
        Cvar_Set("cl_useMumble", "1");
        // The unlink has to run with the cvar on, because with it off the client keeps its
        // mapping, and one from an earlier test would leak into this one.
        CL_MumbleLinkUnlink();
    }
    void TearDown() override {
        Cvar_Set("cl_useMumble", "1");
        CL_MumbleLinkUnlink();
        Cvar_Set("cl_useMumble", "0");
    }
    // Destroyed after TearDown, so the client has let go of the record before its name is removed.
    SharedRecord record_;
};

TEST_F(MumbleLink, ObjectsThatAreNotTheUsersOwnRecordAreRefused) {
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: the case cannot be made here
    };
    // On Linux a shared-memory object appears as a file in this directory, which lets the test
    // plant a link there or change the owner.
    const std::string path = shmDir + CL_MumbleLinkName();
    const std::string planted = shmDir + "/korvan-mumble-planted-" + std::to_string(getpid());
    const Case cases[] = {
        {"no object", [] { return true; }},
        {"too small",
         [&] {
             record_.Create(CL_MUMBLE_LINK_SIZE - 1);
             return true;
         }},
        {"a symbolic link",
         [&] {
             int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             EXPECT_NE(fd, -1);
             EXPECT_EQ(ftruncate(fd, CL_MUMBLE_LINK_SIZE), 0);
             close(fd);
             // The target has the full size and belongs to this user, so the link itself is the
             // one thing left to refuse.
             EXPECT_EQ(symlink(planted.c_str(), path.c_str()), 0);
             return true;
         }},
        {"another user's",
         [&] {
             // Only the superuser can give the object away.
             record_.Create(CL_MUMBLE_LINK_SIZE);
             return geteuid() == 0 && chown(path.c_str(), getuid() + 1, getgid()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.make()) {
            TestSupport::LogCapture log(Log::TTY_CONSOLE);
            CL_MumbleLinkOpen();
            EXPECT_TRUE(log.Contains("Mumble: Linking to Mumble application failed"));
            EXPECT_FALSE(log.Contains("okay"));
        }
        // Runs for skipped cases too, since the last one creates its object before it knows
        // whether the owner can be changed.
        record_.Remove();
        unlink(planted.c_str());
    }
}

TEST_F(MumbleLink, TheRecordGetsTheListenerInItsOwnAxes) {
    record_.Create(CL_MUMBLE_LINK_SIZE);
    {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        CL_MumbleLinkOpen();
        EXPECT_TRUE(log.Contains("Mumble: Linking to Mumble application okay"));
    }
    EXPECT_EQ(record_.Name(), "Stonewhistle");
    // 1104 is 1068 + 36, the end of the second set of three 12-byte vectors.
    EXPECT_TRUE(record_.ZeroFrom(1104));
    // Opening leaves the first word at 0; the first update sets it to 2.
    EXPECT_EQ(record_.U32(0), 0u);

    SetPlayer(100, 200, 300, 0, 0);
    CL_MumbleLinkUpdate();
    EXPECT_EQ(record_.U32(0), 2u);
    // The same listener is written twice. In each set the position is at base, the front vector at
    // base + 12 and the top vector at base + 24.
    for (size_t base : {size_t{8}, size_t{1068}}) {
        SCOPED_TRACE(base);
        // The scale is 0.0254 and the last two axes swap: 100, 200, 300 becomes 2.54, 300 * 0.0254
        // = 7.62, 200 * 0.0254 = 5.08.
        ExpectNear(record_.Vec(base), {2.54f, 7.62f, 5.08f});
        ExpectNear(record_.Vec(base + 12), {1, 0, 0});  // looking along x
        ExpectNear(record_.Vec(base + 24), {0, 1, 0});  // z up becomes y up
    }
    EXPECT_EQ(record_.Name(), "Stonewhistle");
    EXPECT_TRUE(record_.ZeroFrom(1104));

    // Looking 90 degrees to the left (yaw) and 90 down (pitch).
    SetPlayer(0, 0, 0, 0, 90);
    CL_MumbleLinkUpdate();
    // Yaw 90 faces along the game's y axis, which is the third component in the record. Offset 20
    // is the front vector of the first set.
    ExpectNear(record_.Vec(20), {0, 0, 1});
    SetPlayer(0, 0, 0, 90, 0);
    // At 2 the client also prints the vectors to stderr.
    Cvar_Set("cl_useMumble", "2");
    testing::internal::CaptureStderr();
    CL_MumbleLinkUpdate();
    std::string printed = testing::internal::GetCapturedStderr();
    ExpectNear(record_.Vec(20), {0, -1, 0});
    // The expected text uses the floats read back from the record, so rounding or a negative zero
    // prints the same on both sides.
    EXPECT_EQ(printed, fmt::sprintf("%f %f %f, %f %f %f, %f %f %f\n", 0.0f, 0.0f, 0.0f, record_.Vec(20)[0],
                                    record_.Vec(20)[1], record_.Vec(20)[2], record_.Vec(32)[0], record_.Vec(32)[1],
                                    record_.Vec(32)[2]));

    // While the link is off the record keeps its last values; a disconnect
    // with it off keeps the mapping, with it on the mapping goes.
    Cvar_Set("cl_useMumble", "0");
    CL_MumbleLinkUnlink();
    // Clearing the word by hand makes the next write visible: it returns to 2 only if the client
    // still has its mapping.
    record_.Bytes()[0] = 0;
    Cvar_Set("cl_useMumble", "1");
    CL_MumbleLinkUpdate();
    EXPECT_EQ(record_.U32(0), 2u);
    {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        CL_MumbleLinkUnlink();
        EXPECT_TRUE(log.Contains("Mumble: Unlinking from Mumble application"));
    }
    // The test's own mapping outlives the client's, so a word that stays 0 shows that the update
    // no longer reaches the record.
    record_.Bytes()[0] = 0;
    CL_MumbleLinkUpdate();
    EXPECT_EQ(record_.U32(0), 0u);
}

// Checks the conversion alone, without shared memory: -10, 20, 40 at scale 0.5 gives -5, then 40 *
// 0.5 = 20, then 20 * 0.5 = 10.
TEST(MumbleLinkVectors, ScaleAndAxes) {
    std::array<uint8_t, 112> ps{};
    float origin[3] = {-10, 20, 40};
    std::memcpy(ps.data(), origin, sizeof(origin));
    MumbleVectors v = CL_MumbleVectors(ps.data(), 0.5f);
    ExpectNear(v.position, {-5, 20, 10});
    ExpectNear(v.front, {1, 0, 0});
    ExpectNear(v.top, {0, 1, 0});
}

}  // namespace
