// Demos end to end with the real executable: one korvan records the
// bundled map on its listen server (automatically and by command), a
// second one, with no server, plays the files back into the active state,
// at the recorded pace and as a timedemo; damaged and hostile files end in
// their drop and leave the client working.

#include "server/ServerTestSupport.h"
#include "support/ProgramCachePool.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

namespace {

using namespace ServerTest;

// Starting the level builds every GLSL program: slow on a software
// renderer under the sanitizers.
constexpr auto LEVEL_TIMEOUT = std::chrono::seconds(120);

std::vector<std::string> ClientArgs(const std::string& home) {
    int port;
    {
        UdpSocket probe;
        port = probe.Port();
    }
    return {"-homepath", home, "-set", "net_enabled", "1", "-set", "net_ip", "127.0.0.1", "-set", "net_port",
            std::to_string(port), "-set", "r_mode", "-1", "-set", "r_customwidth", "160", "-set",
            "r_customheight", "120", "-set", "r_fullscreen", "0", "-set", "common.breakpad.enabled", "0"};
}

// Lets the executable run some frames (each brings a snapshot of the
// local server).
bool RunFrames(Korvan& korvan, int frames) {
    size_t mark = korvan.Size();
    korvan.Command("delay " + std::to_string(frames) + "f echo \"frames\" \"passed\"");
    return korvan.WaitFor("frames passed", mark, LEVEL_TIMEOUT) != std::string::npos;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Record(int32_t sequence, int32_t length, const std::string& bytes) {
    std::string r(8, '\0');
    std::memcpy(r.data(), &sequence, 4);
    std::memcpy(r.data() + 4, &length, 4);
    return r + bytes;
}

// The records of a demo file: (offset, length) of each, the end mark left
// out.
std::vector<std::pair<size_t, int32_t>> Records(const std::string& file) {
    std::vector<std::pair<size_t, int32_t>> records;
    for (size_t at = 0; at + 8 <= file.size();) {
        int32_t length;
        std::memcpy(&length, file.data() + at + 4, 4);
        if (length < 0 || at + 8 + static_cast<size_t>(length) > file.size()) {
            break;
        }
        records.emplace_back(at, length);
        at += 8 + static_cast<size_t>(length);
    }
    return records;
}

// Records the bundled map on the listen server into `home`: automatically
// from the first full snapshot, then by command; the automatic recording's
// name goes into `automatic`.
void RecordDemos(const std::string& home, std::string& automatic) {
    std::vector<std::string> args = ClientArgs(home);
    for (const char* a : {"-set", "cl_autorecord", "1", "+devmap", "twinrooms"}) {
        args.emplace_back(a);
    }
    Korvan korvan(args);
    size_t at = korvan.WaitFor("recording to demos/", 0, LEVEL_TIMEOUT);
    ASSERT_NE(at, std::string::npos) << korvan.Output();
    size_t end = korvan.WaitFor(".dm_86.", at);
    ASSERT_NE(end, std::string::npos);
    automatic = korvan.Output().substr(at, end - 7 - at);
    ASSERT_TRUE(RunFrames(korvan, 40)) << korvan.Output();
    size_t mark = korvan.Size();
    // Recording runs: the command refuses a second one.
    korvan.Command("demo_record second");
    ASSERT_NE(korvan.WaitFor("Already recording.", mark), std::string::npos) << korvan.Output();
    korvan.Command("demo_record_stop");
    ASSERT_NE(korvan.WaitFor("Stopped demo.", mark), std::string::npos);
    mark = korvan.Size();
    korvan.Command("demo_record_stop");
    ASSERT_NE(korvan.WaitFor("Not recording a demo.", mark), std::string::npos);
    korvan.Command("demo_record bycommand");
    ASSERT_NE(korvan.WaitFor("recording to demos/bycommand.dm_86.", mark), std::string::npos)
        << korvan.Output().substr(mark);
    ASSERT_TRUE(RunFrames(korvan, 40));
    korvan.Command("demo_record_stop");
    ASSERT_NE(korvan.WaitFor("Stopped demo.", mark), std::string::npos);
}

// Where the recording made for this build's executable is kept for every
// case, each of which CTest runs in a process of its own.
std::string SharedRecording() {
    return std::string(KORVAN_TEST_TMP_ROOT) + "/demo-recordings/" +
           TestSupport::ProgramCacheKey(TestSupport::KorvanBinary());
}

// Under CTest the recording is made once, by this case, before the cases
// that play it (the fixture demo_recording).
TEST(KorvanDemoRecording, TheBundledMapIsRecordedAutomaticallyAndByCommand) {
    std::string root = std::string(KORVAN_TEST_TMP_ROOT) + "/demo-recordings";
    std::filesystem::create_directories(root);
    TestSupport::TempDir staging(root, "staging");
    std::string automatic;
    RecordDemos(staging / "home", automatic);
    ASSERT_FALSE(HasFatalFailure());
    // Only the recordings are kept, beside the automatic one's name.
    std::filesystem::create_directories(staging / "kept");
    std::filesystem::copy(staging / "home/demos", staging / "kept/demos", std::filesystem::copy_options::recursive);
    WriteAll(staging / "kept/automatic.txt", automatic);
    // The earlier recording of this build gives way at once.
    std::string shared = SharedRecording();
    std::error_code ignored;
    std::filesystem::remove_all(shared, ignored);
    std::filesystem::rename(staging / "kept", shared);
}

class KorvanDemo : public testing::Test {
protected:
    // The recording of the case above, or one of its own when the case has
    // not run for this build.
    static void SetUpTestSuite() {
        std::string shared = SharedRecording();
        if (std::filesystem::exists(shared + "/automatic.txt")) {
            source_ = shared;
            automatic_ = ReadAll(shared + "/automatic.txt");
            return;
        }
        recorder_ = std::make_unique<TestSupport::TempDir>("demorecord");
        source_ = recorder_->path();
        RecordDemos(source_, automatic_);
    }
    static void TearDownTestSuite() { recorder_.reset(); }

    void SetUp() override {
        if (automatic_.empty() || !std::filesystem::exists(source_ + "/demos/bycommand.dm_86")) {
            GTEST_FAIL() << "nothing was recorded";
        }
        std::filesystem::create_directories(home_.path() + "/demos");
        for (const std::string& name : {automatic_, std::string("bycommand")}) {
            std::filesystem::copy_file(source_ + "/demos/" + name + ".dm_86",
                                       home_.path() + "/demos/" + name + ".dm_86");
        }
        player_ = std::make_unique<Korvan>(ClientArgs(home_.path()));
        ASSERT_NE(player_->WaitFor("--- Common Initialization Complete ---", 0, LEVEL_TIMEOUT), std::string::npos)
            << player_->Output();
    }

    // Plays a demo; the output from the command on, up to the text that
    // ends it (or everything when it never came).
    std::string Play(const std::string& name, const std::string& until) {
        size_t mark = player_->Size();
        // Words the echo joins, so that a command line shown on the
        // terminal never reads as the output looked for.
        player_->Command("set activeAction \"echo \\\"demo-entered\\\" \\\"level\\\"\"");
        player_->Command("demo_play " + name);
        size_t end = player_->WaitFor(until, mark, LEVEL_TIMEOUT);
        std::string out = player_->Output().substr(mark);
        // Whatever the demo did, the client answers afterwards.
        player_->Command("echo \"still\" \"here\"");
        EXPECT_NE(player_->WaitFor("still here", mark), std::string::npos) << player_->Output().substr(mark);
        return end == std::string::npos ? out : player_->Output().substr(mark, end - mark);
    }

    static std::unique_ptr<TestSupport::TempDir> recorder_;
    static std::string source_;
    static std::string automatic_;
    TestSupport::TempDir home_{"demoplay"};
    std::unique_ptr<Korvan> player_;
};

std::unique_ptr<TestSupport::TempDir> KorvanDemo::recorder_;
std::string KorvanDemo::source_;
std::string KorvanDemo::automatic_;

TEST_F(KorvanDemo, RecordingsPlayBackIntoTheLevelAndEnd) {
    // Automatic names: date, time, server and map, without path characters.
    EXPECT_TRUE(std::regex_match(automatic_, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}_loopback_twinrooms")))
        << automatic_;
    for (const std::string& name : {automatic_, std::string("bycommand")}) {
        SCOPED_TRACE(name);
        std::string file = ReadAll(home_.path() + "/demos/" + name + ".dm_86");
        ASSERT_GE(file.size(), 8u);
        EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));
        // The gamestate, then the kept messages from a full snapshot on.
        EXPECT_GE(Records(file).size(), 10u);

        std::string out = Play(name, "Demo completed");
        EXPECT_NE(out.find("demo-entered level"), std::string::npos) << out;
        EXPECT_EQ(out.find("Delta from invalid frame"), std::string::npos) << out;
        EXPECT_EQ(out.find("truncated"), std::string::npos) << out;
    }
    // A name already carrying the extension, in capitals, is not extended.
    std::filesystem::rename(home_.path() + "/demos/bycommand.dm_86", home_.path() + "/demos/Upper.DM_86");
    EXPECT_NE(Play("Upper.DM_86", "Demo completed").find("demo-entered level"), std::string::npos);

    // Timed: the frame count, the seconds and the rate, one decimal each.
    player_->Command("set demo.timedemo 1");
    std::string out = Play(automatic_, "Demo completed");
    EXPECT_TRUE(std::regex_search(out, std::regex("\n[0-9]+ frames, [0-9]+\\.[0-9]s: [0-9]+\\.[0-9] fps\n"))) << out;
}

// A video of the demo from the moment it enters the level: the client
// writes one frame per fixed frame step until the demo ends, and ffprobe
// reads as many as it says it wrote.
TEST_F(KorvanDemo, ItsVideoHoldsEveryFrameWritten) {
    FILE* probe = popen("command -v ffprobe", "r");
    char found[256] = {};
    bool haveProbe = probe && fgets(found, sizeof(found), probe) != nullptr;
    if (probe)
        pclose(probe);
    if (!haveProbe)
        GTEST_SKIP() << "ffprobe is not installed";
    size_t mark = player_->Size();
    player_->Command("set cl_aviMotionJpeg 0");
    player_->Command("set activeAction \"demo_video clip\"");
    player_->Command("demo_play bycommand");
    size_t end = player_->WaitFor("Demo completed", mark, LEVEL_TIMEOUT);
    ASSERT_NE(end, std::string::npos) << player_->Output().substr(mark);
    ASSERT_NE(player_->WaitFor(" frames to videos/clip.avi", mark), std::string::npos) << player_->Output().substr(mark);
    std::smatch m;
    std::string out = player_->Output().substr(mark);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Wrote ([0-9]+):0 frames to videos/clip.avi"))) << out;
    int frames = std::stoi(m[1]);
    EXPECT_GT(frames, 0);

    std::string avi = ReadAll(home_.path() + "/videos/clip.avi");
    ASSERT_GE(avi.size(), 52u);
    uint32_t headerFrames;
    std::memcpy(&headerFrames, avi.data() + 48, 4);
    EXPECT_EQ(headerFrames, static_cast<uint32_t>(frames));
    std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                          "-of csv=p=0 " + TestSupport::ShellQuote(home_.path() + "/videos/clip.avi") + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string read;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), p))
        read += buffer;
    pclose(p);
    EXPECT_EQ(read, std::to_string(frames) + "\n");
}

TEST_F(KorvanDemo, DamagedAndHostileFilesEndInTheirDrop) {
    std::string good = ReadAll(home_.path() + "/demos/bycommand.dm_86");
    auto records = Records(good);
    ASSERT_GE(records.size(), 3u);
    std::string gamestate = good.substr(0, 8 + static_cast<size_t>(records[0].second));
    // Cut inside the last record's message.
    auto [lastAt, lastLength] = records.back();
    std::string cut = good.substr(0, lastAt + 8 + static_cast<size_t>(lastLength) / 2);

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"cut", cut, {"demo-entered level", "Demo file was truncated.", "Demo completed"}},
        {"toolong", gamestate + Record(99, 40000, std::string(40000, 'x')),
         {"CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"}},
        {"negative", Record(1, -7, ""), {"CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN"}},
        {"empty", "", {"Demo completed"}},
        {"garbage", Record(1, 64, std::string(64, '\x9c')), {"CL_ParseServerMessage: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(home_.path() + "/demos/" + c.name + ".dm_86", c.bytes);
        std::string out = Play(c.name, c.expected.back());
        size_t at = 0;
        for (const std::string& text : c.expected) {
            at = out.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << " in\n" << out;
        }
    }
    std::string out = Play("nothing", "couldn't open demos/nothing.dm_86");
    EXPECT_NE(out.find("couldn't open demos/nothing.dm_86"), std::string::npos) << out;
    out = Play("", "starts playing a demo file");
    EXPECT_NE(out.find("usage: demo_play <demoname>"), std::string::npos) << out;
}

}  // namespace
