// The positional-audio link in the real executable: with a record made by
// the test as the voice-chat program makes it, the client joining its own
// listen server links when it becomes active, writes the listener every
// frame, and unlinks when it disconnects.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr size_t RECORD_SIZE = 10580;

std::string RecordName() {
    return "/MumbleLink." + std::to_string(getuid());
}

float Float(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

TEST(KorvanMumbleLink, TheActiveClientWritesTheListenerIntoTheRecord) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (!std::filesystem::exists(std::string(binDir) + "/pkg/map-twinrooms_1.0.kzpdir")) {
        GTEST_SKIP() << "the bundled map package is not built";
    }
    shm_unlink(RecordName().c_str());
    int fd = shm_open(RecordName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_NE(fd, -1) << std::strerror(errno);
    ASSERT_EQ(ftruncate(fd, RECORD_SIZE), 0);
    void* mapped = mmap(nullptr, RECORD_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    const uint8_t* record = static_cast<const uint8_t*>(mapped);

    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home;
    auto version = [&] {
        uint32_t v;
        std::memcpy(&v, record, 4);
        return v;
    };
    {
        ServerTest::Korvan korvan({"-homepath", home.path(), "-set", "common.breakpad.enabled", "0", "-set",
                                   "cl_useMumble", "1", "+devmap", "twinrooms"});
        size_t linked = korvan.WaitFor("Mumble: Linking to Mumble application okay", 0, std::chrono::seconds(240));
        ASSERT_NE(linked, std::string::npos) << korvan.Output();
        // The record is written at the end of the frame that linked it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (version() != 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        korvan.Command("disconnect");
        EXPECT_NE(korvan.WaitFor("Mumble: Unlinking from Mumble application", linked, std::chrono::seconds(60)),
                  std::string::npos)
            << korvan.Output();
    }
    shm_unlink(RecordName().c_str());

    EXPECT_EQ(version(), 2u);
    std::string name;
    for (size_t i = 0; i < 256 && record[44 + 4 * i]; i++)
        name += static_cast<char>(record[44 + 4 * i]);
    EXPECT_EQ(name, "Stonewhistle");
    // The player stands: the front is level and of unit length, the top
    // points up, which is the record's y.
    for (size_t base : {size_t{8}, size_t{1068}}) {
        SCOPED_TRACE(base);
        float fx = Float(record + base + 12), fy = Float(record + base + 16), fz = Float(record + base + 20);
        EXPECT_NEAR(std::sqrt(fx * fx + fy * fy + fz * fz), 1.0f, 1e-4f);
        EXPECT_GT(Float(record + base + 28), 0.9f);
    }
    EXPECT_EQ(std::memcmp(record + 8, record + 1068, 36), 0);
    munmap(mapped, RECORD_SIZE);
}
