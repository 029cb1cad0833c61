// Demo files in a temporary home path: the first record's gamestate, the
// messages after the first full snapshot, the end mark, the reader's
// limits, playback names, automatic names and the commands' refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "client/client.h"
#include "client/Periphery.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Records, reads and names demos through the client's own functions, and checks the bytes and
// files they leave on disk. A demo is a row of records, each a sequence number and a length of
// four bytes followed by the message; both fields at -1 mark the end. The tests either record
// through CL_StartDemoRecording and read the result back, or build damaged files with Record and
// WriteAll and open them with CL_OpenDemoForPlayback. Recorder, connection and cvars are shared
// state, so a test must not leave a recording or playback running.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of its statement, so the bytes are written out
// before a caller opens the file.
void WriteAll(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The length is given apart from the bytes so that the two can disagree: Record(2, 10, "abcd")
// promises ten bytes and holds four.
std::string Record(int32_t sequence, int32_t length, const std::string& bytes) {
    std::string r(8, '\0');
    std::memcpy(r.data(), &sequence, 4);
    std::memcpy(r.data() + 4, &length, 4);
    return r + bytes;
}

bool Logged(TestSupport::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.Lines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class Demo : public testing::Test {
protected:
    void SetUp() override {
        FS::Initialize(home_.path(), home_.path(), {});
        configstrings_.assign(MAX_DEMO_CONFIGSTRINGS, "");
        baselines_.assign(MAX_GENTITIES, entityState_t{});
    }
    // Ends a recording that a failed assertion left open. This runs before the members are
    // destroyed, so the temporary folder still exists at that point.
    void TearDown() override { CL_StopDemoRecording(); }

    // The result points into the fixture's two vectors, so it is good only while they live and
    // keep their size.
    DemoGamestate Gamestate() {
        DemoGamestate g;
        g.lastMessageNum = 40;
        g.commandSequence = 7;
        g.lastServerCommand = 3;
        g.clientNum = 2;
        g.configstrings = configstrings_.data();
        g.baselines = baselines_.data();
        g.serverAddressText = "127.0.0.1";
        g.mapPath = "maps/arena.bsp";
        return g;
    }

    TestSupport::TempDir home_{"demo"};
    std::vector<std::string> configstrings_;
    std::vector<entityState_t> baselines_;
};

TEST_F(Demo, RecordingWritesTheGamestateTheMessagesAndTheEndMark) {
    configstrings_[0] = "\\mapname\\arena";
    configstrings_[1023] = std::string(9000, 'c');
    // Of the three baselines set here only this one has a nonzero number, and only it comes back
    // from the file.
    baselines_[3].number = 3;
    baselines_[3].modelindex = 12;
    baselines_[0].modelindex = 5;  // entity 0's number field is 0
    baselines_[9].eType = 4;       // so is this one's
    ASSERT_TRUE(CL_StartDemoRecording("first", Gamestate()));
    EXPECT_EQ(Cvar::GetValue("demo.status.isrecording"), "1");
    EXPECT_EQ(Cvar::GetValue("demo.status.filename"), "first");
    {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        EXPECT_FALSE(CL_StartDemoRecording("second", Gamestate()));
        EXPECT_TRUE(Logged(log, "Already recording."));
    }
    // The last argument of the append calls is the number of leading bytes to leave out: of these
    // seven, "abc" is stored. Message 41 comes before the full snapshot and is not written at all;
    // message 43 is nothing but its four header bytes and becomes an empty record.
    const uint8_t packet[] = {9, 9, 9, 9, 'a', 'b', 'c'};
    EXPECT_TRUE(CL_DemoWaitingForFullSnapshot());
    CL_AppendDemoMessage(41, packet, sizeof(packet), 4);
    CL_DemoFullSnapshotArrived();
    CL_AppendDemoMessage(42, packet, sizeof(packet), 4);
    CL_AppendDemoMessage(43, packet, 4, 4);
    CL_StopDemoRecording();
    EXPECT_EQ(Cvar::GetValue("demo.status.isrecording"), "0");
    EXPECT_FALSE(std::filesystem::exists(home_ / "demos/second.dm_86"));

    std::string file = ReadAll(home_ / "demos/first.dm_86");
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(file.size() - 8), std::string(8, '\xff'));

    fileHandle_t handle = CL_OpenDemoForPlayback("first");
    std::vector<uint8_t> message;
    int sequence = 0;
    ASSERT_EQ(CL_ReadDemoRecord(handle, sequence, message), DemoReadResult::MESSAGE);
    // One less than the lastMessageNum of 40, so the gamestate sorts before the messages that
    // follow it.
    EXPECT_EQ(sequence, 39);
    msg_t msg;
    InitNetMessage(&msg, message.data(), static_cast<int>(message.size()));
    msg.size = static_cast<int>(message.size());
    EXPECT_EQ(MSG_ReadInt32(&msg), 7);
    EXPECT_EQ(MSG_ReadUInt8(&msg), 2);
    EXPECT_EQ(MSG_ReadInt32(&msg), 3);
    std::map<int, std::string> strings;
    std::vector<entityState_t> baselines;
    // Each entry starts with a byte: 3 brings a configstring with its index, 4 a baseline as a
    // delta from an all-zero entity, and 8 ends the list. The check for reading past the end stops
    // the loop when that 8 never comes.
    for (;;) {
        int op = MSG_ReadUInt8(&msg);
        ASSERT_FALSE(MSG_ReadPastEnd(&msg));
        if (op == 8) {
            break;
        }
        if (op == 3) {
            int index = MSG_ReadInt16(&msg);
            strings[index] = MSG_ReadBigString(&msg);
        } else {
            ASSERT_EQ(op, 4);
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            entityState_t null{}, state{};
            MSG_ReadDeltaEntity(&msg, &null, &state, number);
            baselines.push_back(state);
        }
    }
    EXPECT_EQ(MSG_ReadInt32(&msg), 2);
    EXPECT_EQ(MSG_ReadUInt8(&msg), 8);
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_EQ(strings[0], "\\mapname\\arena");
    // Of the 9000 letters set above, 8190 survive the round trip.
    EXPECT_EQ(strings[1023], std::string(8190, 'c'));
    ASSERT_EQ(baselines.size(), 1u);
    EXPECT_EQ(baselines[0].number, 3);
    EXPECT_EQ(baselines[0].modelindex, 12);

    ASSERT_EQ(CL_ReadDemoRecord(handle, sequence, message), DemoReadResult::MESSAGE);
    EXPECT_EQ(sequence, 42);
    EXPECT_EQ(std::string(message.begin(), message.end()), "abc");
    ASSERT_EQ(CL_ReadDemoRecord(handle, sequence, message), DemoReadResult::MESSAGE);
    EXPECT_EQ(sequence, 43);
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(CL_ReadDemoRecord(handle, sequence, message), DemoReadResult::COMPLETE);
    FS_CloseHandle(handle);
}

TEST_F(Demo, ReaderLimits) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<DemoReadResult> results;
        bool drops;
    };
    // A file that stops between records or inside the eight header bytes counts as complete; one
    // that stops inside a message is truncated. The longest message allowed is 32768 bytes, and
    // 32769 drops. Of the negative lengths, -1 is the end mark while -2 and INT32_MIN drop. The
    // cut length field is built with an explicit size because its zero bytes would otherwise end
    // the literal.
    const std::vector<Case> cases = {
        {"end mark", Record(1, 3, "abc") + Record(-1, -1, ""), {DemoReadResult::MESSAGE, DemoReadResult::COMPLETE}, false},
        {"no end mark", Record(1, 3, "abc"), {DemoReadResult::MESSAGE, DemoReadResult::COMPLETE}, false},
        {"cut in the sequence", Record(1, 3, "abc") + "\x01\x02", {DemoReadResult::MESSAGE, DemoReadResult::COMPLETE}, false},
        {"cut in the length", Record(1, 3, "abc") + std::string("\x01\x00\x00\x00\x05", 5), {DemoReadResult::MESSAGE, DemoReadResult::COMPLETE}, false},
        {"cut in the message", Record(1, 3, "abc") + Record(2, 10, "abcd"), {DemoReadResult::MESSAGE, DemoReadResult::TRUNCATED}, false},
        {"largest message", Record(1, 32768, std::string(32768, 'x')), {DemoReadResult::MESSAGE, DemoReadResult::COMPLETE}, false},
        {"too long", Record(1, 32769, std::string(32769, 'x')), {}, true},
        {"negative", Record(1, -2, ""), {}, true},
        {"most negative", Record(1, INT32_MIN, ""), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(home_ / "demos/limits.dm_86", c.bytes);
        fileHandle_t handle = CL_OpenDemoForPlayback("limits");
        std::vector<uint8_t> message;
        int sequence = 0;
        for (DemoReadResult expected : c.results) {
            EXPECT_EQ(CL_ReadDemoRecord(handle, sequence, message), expected);
        }
        // The dropping cases list no results, so this is their first read. ADD_FAILURE is reached
        // only if that read returns instead of throwing.
        if (c.drops) {
            try {
                CL_ReadDemoRecord(handle, sequence, message);
                ADD_FAILURE() << "no drop";
            } catch (const Sys::DropErr& err) {
                EXPECT_STREQ(err.what(), "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
            }
        }
        FS_CloseHandle(handle);
    }
}

TEST_F(Demo, PlaybackNames) {
    WriteAll(home_ / "demos/Caps.DM_86", Record(-1, -1, ""));
    WriteAll(home_ / "demos/old.dm_85", Record(-1, -1, ""));
    WriteAll(home_ / "demos/new.dm_86", Record(-1, -1, ""));
    // A name may carry its extension, in capitals too, or leave it out. "old" exists only as
    // .dm_85, so the bare name must also find that older ending, though the error for a missing
    // file names .dm_86.
    for (const char* name : {"Caps.DM_86", "old", "new", "new.dm_86"}) {
        SCOPED_TRACE(name);
        fileHandle_t handle = CL_OpenDemoForPlayback(name);
        EXPECT_NE(handle, 0);
        FS_CloseHandle(handle);
    }
    try {
        CL_OpenDemoForPlayback("missing");
        ADD_FAILURE() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_STREQ(err.what(), "couldn't open demos/missing.dm_86");
    }
}

TEST_F(Demo, AutomaticNamesHoldOnlyPathCharacters) {
    time_t now = 1700000000;
    tm local{};
    localtime_r(&now, &local);
    // Built from local time like the name itself, so the expected text follows the time zone of
    // the machine.
    std::string stamp = fmt::sprintf("%04i-%02i-%02i_%02i%02i%02i", local.tm_year + 1900, local.tm_mon + 1,
                                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    struct Case {
        const char* address;
        const char* map;
        std::string expected;
    };
    // Colons, percent signs, spaces, backslashes and semicolons are left out. In the third case
    // the map part after the last slash loses its extension, its backslashes and its semicolon,
    // and the two dots come out as one, which gives "a.bc".
    const Case cases[] = {
        {"127.0.0.1", "maps/arena.bsp", stamp + "_127.0.0.1_arena"},
        {"::1", "maps/twin rooms.bsp", stamp + "_1_twinrooms"},
        {"fe80::1%eth0", "maps/a\\..\\b;c.bsp", stamp + "_fe801eth0_a.bc"},
        {"loopback", "maps/x.", stamp + "_loopback_x"},
    };
    for (const Case& c : cases) {
        std::string name = CL_AutomaticDemoName(now, c.address, c.map);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(FS::Path::IsValid("demos/" + name + ".dm_86", false)) << name;
    }
}

TEST_F(Demo, TimedemoLine) {
    // The rate is frames times 1000 over the milliseconds: 100 frames in 2000 give 50.0, and 7 in
    // 333 give 21.02, shown as 21.0. A time of 0 has no rate, so the line is empty.
    EXPECT_EQ(CL_TimedemoLine(100, 2000), "100 frames, 2.0s: 50.0 fps");
    EXPECT_EQ(CL_TimedemoLine(7, 333), "7 frames, 0.3s: 21.0 fps");
    EXPECT_EQ(CL_TimedemoLine(5, 0), "");
}

TEST_F(Demo, CommandsOutsideTheirStates) {
    // Not in a level, whatever state a case before left the client in.
    CL_Static().state = CA_DISCONNECTED;
    Cvar_GetOrCreate("cl_aviFrameRate", "25", 0);
    Cvar_GetOrCreate("cl_aviMotionJpeg", "1", 0);
    struct Case {
        const char* command;
        const char* text;
    };
    const Case cases[] = {
        {"demo_record", "You must be in a level to record."},
        {"demo_record_stop", "Not recording a demo."},
        {"demo_video", "The demo_video command can only be used when playing back demos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Cmd::ExecuteCommand(c.command);
        EXPECT_TRUE(Logged(log, c.text));
    }
}

TEST_F(Demo, VideoNamesCountUpWhilePlaying) {
    // Set, not only created: a case before may have left them changed.
    for (const auto& [name, value] :
         {std::pair{"cl_aviFrameRate", "25"}, std::pair{"cl_aviMotionJpeg", "1"}}) {
        Cvar_GetOrCreate(name, value, 0);
        Cvar_Set(name, value);
    }
    WriteAll(home_ / "demos/clip.dm_86", Record(-1, -1, ""));
    // Opening the demo is what makes "clip" the base of the automatic video names; the handle
    // itself is not needed. Playback is then switched on by hand, since demo_video refuses to run
    // without it.
    FS_CloseHandle(CL_OpenDemoForPlayback("clip"));
    CL_Connection().demoplaying = true;
    // The order matters: the second unnamed capture must get the next number after the first.
    for (const char* expected : {"videos/clip-0000.avi", "videos/clip-0001.avi", "videos/named.avi"}) {
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Cmd::ExecuteCommand(std::string(expected) == "videos/named.avi" ? "demo_video named" : "demo_video");
        EXPECT_TRUE(Logged(log, std::string("Writing demo video to ") + expected));
        EXPECT_TRUE(CL_IsCapturingVideo());
        Cmd::ExecuteCommand("demo_video_stop");
        EXPECT_FALSE(CL_IsCapturingVideo());
        EXPECT_TRUE(std::filesystem::exists(home_ / expected)) << expected;
    }
    // The connection outlives this test, and a later one must not find playback still on.
    CL_Connection().demoplaying = false;
}

}  // namespace
