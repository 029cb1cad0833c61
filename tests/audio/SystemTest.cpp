// The subsystem's life, the sample registry, the OpenAL wrappers and error
// checks, reverb presets and slots, and the console commands.

#include <AL/efx-presets.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "AudioTestSupport.h"
#include "support/TiedChild.h"

// Exercises the audio subsystem from the outside, mostly on OpenAL Soft's null driver, and reads
// the results from its state, its log and the output of its console commands. Cases that use the
// Audio_ fixture run with the subsystem started; the plain TEST cases run without it or start it
// themselves. Cases that depend on the driver list run again in a child process, whose exit status
// and output become the parent's result. Console variables and the shared sound pak outlive a
// case, so cases that change a variable in the shared process put it back at their end.
extern char** environ;

namespace {

using namespace AudioTest;

constexpr const char* ALONE_VARIABLE = "KORVAN_AUDIO_CASE_ALONE";

// OpenAL Soft reads its driver list (ALSOFT_DRIVERS) once a process, at its
// first use, so a case about the drivers cannot follow another audio case in
// the same process. Run from any other case, it starts this program anew for
// itself alone and reports that run (returns false); in that run it returns
// true and the case goes on.
bool InAProcessOfItsOwn() {
    // The name is built as suite.case, for example AudioOff.NoDeviceAtAllFailsInit. It serves both
    // as the child's test filter and as the mark by which the child knows itself.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    const char* alone = getenv(ALONE_VARIABLE);
    if (alone && name == alone) {
        return true;
    }
    // The link gives the running binary's real path, so the restart depends neither on argv[0] nor
    // on the working directory.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + name;
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    std::vector<std::string> environment;
    std::string prefix = std::string(ALONE_VARIABLE) + "=";
    for (char** e = environ; *e; e++) {
        // An inherited copy of the variable is left out. With two entries of the same name, getenv
        // in the child could find the old one, and the child would start a child of its own.
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) {
            environment.emplace_back(*e);
        }
    }
    environment.push_back(prefix + name);
    std::vector<char*> envp;
    // The pointers are taken only once the list is complete. A later push_back could move the
    // strings and leave the earlier pointers dangling.
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the
    // duplicates on 1 and 2. A spare write end held there could delay the end of file that the
    // read loop waits for.
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    pid_t pid = -1;
    int err = TestSupport::TiedSpawn()
                  .Open(0, "/dev/null", O_RDONLY)
                  .Dup(out[1], 1)
                  .Dup(out[1], 2)
                  .Start(&pid, self.c_str(), argv.data(), envp.data());
    // The parent's write end must go before the read loop, or read would never return 0 and the
    // loop would hang.
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        ADD_FAILURE() << "cannot start " << self << ": " << std::strerror(err);
        return false;
    }
    std::string output;
    char buffer[4096];
    // The pipe is drained before waitpid. A child that writes more than the pipe holds would
    // otherwise block on its output while the parent waits for its exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // GoogleTest can also exit with 0 when a filter matches no case, so the exit status alone is
    // not enough. The summary line proves that one case ran and passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return false;
}

// Puts OpenAL Soft on its null driver before the base fixture's SetUp runs. The order matters
// because the driver list is read once, at first use; a later change would have no effect in this
// process.
class Audio_ : public LoopbackTest {
protected:
    void SetUp() override {
        setenv("ALSOFT_DRIVERS", "null", 1);
        LoopbackTest::SetUp();
    }
};

// Calls the public operations without an Init before them. Queries answer with 0 or nullptr, and
// the calls with no result to check pass if they return without crashing.
TEST(AudioOff, EveryOperationIsANoOp) {
    SharedPak();
    EXPECT_FALSE(Audio::IsInitialised());
    EXPECT_EQ(Audio::RegisterSFX("sound/null"), 0);
    EXPECT_EQ(Audio::GetSampleRegistry(), nullptr);
    const float origin[3] = {0, 0, 0};
    Audio::StartSound(true, origin, 0, 0);
    Audio::StartLocalSound(0);
    Audio::AddEntityLoopingSound(1, 0);
    Audio::StartMusic("sound/null", "");
    Audio::SetReverb(0, "cave", 1);
    Audio::BeginRegistration();
    Audio::EndRegistration();
    Audio::Update();
    Audio::StopAllSounds();
    Audio::Shutdown();
    EXPECT_EQ(RunCommand("listAudioSamples"), (std::vector<std::string>{"0 samples"}));
    RunCommand("testReverb cave");
    RunCommand("startSoundCaptureTest");
    EXPECT_FALSE(Audio::State().captureRunning);
}

// Names a driver that does not exist, so that neither a chosen nor a default device can open. Init
// must return false, log the failure once, and leave registration answering 0 as it does before
// any start.
TEST(AudioOff, NoDeviceAtAllFailsInit) {
    if (!InAProcessOfItsOwn()) {
        return;
    }
    SharedPak();
    setenv("ALSOFT_DRIVERS", "nothing-here", 1);
    CaptureTarget log;
    EXPECT_FALSE(Audio::Init());
    EXPECT_FALSE(Audio::IsInitialised());
    EXPECT_EQ(log.Count("Could not open an OpenAL device."), 1) << log.All();
    EXPECT_EQ(Audio::RegisterSFX("sound/null"), 0);
}

TEST(AudioOff, AMissingNamedDeviceFallsBackToTheDefault) {
    if (!InAProcessOfItsOwn()) {
        return;
    }
    SharedPak();
    setenv("ALSOFT_DRIVERS", "null", 1);
    Cvar::SetValue("audio.al.device", "no such device");
    // The capture starts before Init, since the fallback message is logged while the device is
    // being opened.
    CaptureTarget log;
    ASSERT_TRUE(Audio::Init());
    EXPECT_EQ(log.Count("Could not open OpenAL device 'no such device', trying the default device."), 1)
        << log.All();
    // Each device name ends with a newline, so the null driver's single device gives exactly this
    // string.
    EXPECT_EQ(Cvar::GetValue("audio.al.availableDevices"), "No Output\n");
    // Latched: a new name waits for the next start.
    Cvar::SetValue("audio.al.device", "other");
    EXPECT_EQ(Audio::State().device != nullptr, true);
    Audio::Shutdown();
    EXPECT_FALSE(Audio::IsInitialised());
    Cvar::SetValue("audio.al.device", "");
}

// Start-up alone puts sound/null in the registry. A name with no file gets that default sample's
// handle, so callers always hold something playable while the subsystem runs.
TEST_F(Audio_, StartUpListsTheDefaultSample) {
    EXPECT_EQ(RunCommand("listAudioSamples"), (std::vector<std::string>{"sound/null", "1 samples"}));
    int null = Audio::GetSampleRegistry()->defaultSample->handle;
    EXPECT_EQ(Audio::RegisterSFX("sound/null"), null);
    EXPECT_EQ(Audio::RegisterSFX("sound/missing"), null);
}

TEST_F(Audio_, RegistrationGivesOneHandlePerNameAndKeepsHandledSamples) {
    SoundPak& pak = SharedPak();
    pak.Add("sound/r1.wav", MakeWav({1, 8000, 16, ConstantSamples(100, 1), ""}));
    pak.Add("sound/r2.wav", MakeWav({1, 8000, 16, ConstantSamples(100, 1), ""}));
    // This file differs from the two good ones in its first field, 3 instead of 1. That is enough
    // for it to fail to load, and its name then answers with the default sample's handle.
    pak.Add("sound/bad.wav", MakeWav({3, 8000, 16, ConstantSamples(100, 1), ""}));
    // The files added above are looked up after this reload, so it comes before the first
    // registration.
    pak.Reload();
    int r1 = Audio::RegisterSFX("sound/r1");
    EXPECT_GT(r1, 0);
    EXPECT_EQ(Audio::RegisterSFX("sound/r1"), r1);
    EXPECT_EQ(Audio::RegisterSFX("sound/bad"), Audio::GetSampleRegistry()->defaultSample->handle);

    // Inside a window samples load at its end; a sample with a handle stays.
    Audio::BeginRegistration();
    auto r2 = Audio::RegisterSample("sound/r2");
    EXPECT_FALSE(r2->loaded);
    EXPECT_EQ(Audio::RegisterSample("sound/bad")->loaded, false);
    Audio::EndRegistration();
    EXPECT_TRUE(r2->loaded);
    // The list shows what the end of the window kept: r1 stays though the window never named it,
    // because it has a handle; r2 was loaded; bad failed to load and is gone.
    EXPECT_EQ(RunCommand("listAudioSamples"),
              (std::vector<std::string>{"sound/null", "sound/r1", "sound/r2", "3 samples"}));
    EXPECT_EQ(Audio::SampleOfHandle(r1)->GetName(), "sound/r1");
    // Handles outside the table, below or above it, give nullptr and not the default sample.
    EXPECT_EQ(Audio::SampleOfHandle(-1), nullptr);
    EXPECT_EQ(Audio::SampleOfHandle(100000), nullptr);
}

// Handles are not reused across a restart: the same name gets a new number, while the old number
// still finds its old sample. That sample has no buffer any more, so names must be registered
// again after each start.
TEST_F(Audio_, ARestartRegistersAgainWithNewHandles) {
    SoundPak& pak = SharedPak();
    pak.Add("sound/r3.wav", MakeWav({1, 8000, 16, ConstantSamples(100, 1), ""}));
    pak.Reload();
    int before = Audio::RegisterSFX("sound/r3");
    Audio::Shutdown();
    ASSERT_TRUE(Audio::InitLoopback(RATE));
    int after = Audio::RegisterSFX("sound/r3");
    EXPECT_NE(after, before);
    EXPECT_EQ(Audio::SampleOfHandle(before)->GetName(), "sound/r3");
    // The old sample lost its buffer with its device.
    EXPECT_EQ(Audio::SampleOfHandle(before)->GetBuffer().Name(), 0u);
    Audio::StartLocalSound(after);
    Audio::Update();
}

TEST(ALErrors, NamesOfTheCodes) {
    struct Case {
        ALenum code;
        const char* name;
    } cases[] = {{0, "No Error"},           {0xA001, "Invalid name"},      {0xA002, "Invalid enum"},
                 {0xA003, "Invalid value"}, {0xA004, "Invalid operation"}, {0xA005, "Out of memory"},
                 {0xA006, "Unknown OpenAL error"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Audio::AL::ErrorToString(c.code), c.name);
    }
}

// Feed returns the error code in both modes; audio.al.checkAllCalls only decides whether errors
// are also logged. The upload is invalid because a 16-bit stereo frame takes 2 × 2 = 4 bytes and
// the data has 3.
TEST_F(Audio_, UploadErrorsAreAnsweredAndReportedOnlyWhenChecking) {
    Audio::AudioData bad;
    bad.sampleRate = 8000;
    bad.byteDepth = 2;
    bad.numberOfChannels = 2;
    bad.size = 3;  // not a whole stereo frame
    bad.rawSamples.resize(3);
    {
        CaptureTarget log;
        Audio::AL::Buffer buffer;
        EXPECT_EQ(buffer.Feed(bad), AL_INVALID_VALUE);
        EXPECT_EQ(log.Count("OpenAL error"), 0) << log.All();
    }
    Cvar::SetValue("audio.al.checkAllCalls", "1");
    {
        CaptureTarget log;
        Audio::AL::Buffer buffer;
        ALint ignored;
        // Leaves an error pending on purpose, after the buffer was made so that its creation
        // cannot consume it. OpenAL keeps the first error until it is read, so Feed must clear
        // this one first or it would return Invalid name in place of its own Invalid value.
        alGetSourcei(0xdeadbeef, AL_SOURCE_STATE, &ignored);
        EXPECT_EQ(buffer.Feed(bad), AL_INVALID_VALUE);
        // The expected text includes a line number, so this check must be updated if the reported
        // number changes.
        EXPECT_EQ(log.Count("Unhandled OpenAL error on line 137: Invalid name"), 1) << log.All();
        EXPECT_EQ(log.Count("Unhandled OpenAL error: Invalid value"), 1) << log.All();
    }
    Cvar::SetValue("audio.al.checkAllCalls", "0");
}

// Each wrapper owns one OpenAL name and deletes it when destroyed. The name is kept outside the
// block so that it can be tested afterwards: alive after a move, gone once the last owner has left
// scope.
TEST_F(Audio_, WrappersOwnOneNameAndMoveIt) {
    ALuint name;
    {
        Audio::AL::Buffer a;
        name = a.Name();
        ASSERT_TRUE(alIsBuffer(name));
        Audio::AL::Buffer b(std::move(a));
        EXPECT_EQ(a.Name(), 0u);
        EXPECT_EQ(b.Name(), name);
        Audio::AL::Buffer c;
        // The target already owns a name of its own here, so this covers assignment over a live
        // buffer as well as the transfer.
        c = std::move(b);
        EXPECT_TRUE(alIsBuffer(name));
    }
    EXPECT_FALSE(alIsBuffer(name));
    {
        Audio::AL::Source a;
        name = a.Name();
        Audio::AL::Source b(std::move(a));
        EXPECT_TRUE(alIsSource(name));
    }
    EXPECT_FALSE(alIsSource(name));
    {
        Audio::AL::EffectSlot a;
        name = a.Name();
        Audio::AL::EffectSlot b(std::move(a));
        EXPECT_TRUE(alIsAuxiliaryEffectSlot(name));
    }
    EXPECT_FALSE(alIsAuxiliaryEffectSlot(name));
    {
        Audio::AL::Effect a;
        name = a.Name();
        Audio::AL::Effect b(std::move(a));
        EXPECT_TRUE(alIsEffect(name));
    }
    EXPECT_FALSE(alIsEffect(name));
    // Deleting a name twice would leave an Invalid name error here, so this also shows that
    // moved-from wrappers delete nothing.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Compares a sample of presets with the constants of efx-presets.h. Exact float comparison is fine
// because both sides should hold the same literals. Lookup is case-sensitive, and "none" is a
// request to SetReverb, not a preset.
TEST(ReverbPresets, TheTableHoldsThePublishedValues) {
    std::vector<std::string> names = Audio::SortedPresetNames();
    EXPECT_EQ(names.size(), 113u);
    struct Case {
        const char* name;
        EFXEAXREVERBPROPERTIES published;
    } cases[] = {{"generic", EFX_REVERB_PRESET_GENERIC},
                 {"cave", EFX_REVERB_PRESET_CAVE},
                 {"castle_smallroom", EFX_REVERB_PRESET_CASTLE_SMALLROOM},
                 {"driving_incar_luxury", EFX_REVERB_PRESET_DRIVING_INCAR_LUXURY},
                 {"smallwaterroom", EFX_REVERB_PRESET_SMALLWATERROOM}};
    for (const Case& c : cases) {
        const Audio::ReverbProperties* p = Audio::GetPresetByName(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        const EFXEAXREVERBPROPERTIES& e = c.published;
        EXPECT_EQ(p->density, e.flDensity);
        EXPECT_EQ(p->decayTime, e.flDecayTime);
        EXPECT_EQ(p->reflectionsDelay, e.flReflectionsDelay);
        EXPECT_EQ(p->lateReverbGain, e.flLateReverbGain);
        EXPECT_EQ(p->echoTime, e.flEchoTime);
        EXPECT_EQ(p->lfReference, e.flLFReference);
        EXPECT_EQ(p->decayHFLimit, e.iDecayHFLimit);
    }
    EXPECT_EQ(Audio::GetPresetByName("CAVE"), nullptr);
    EXPECT_EQ(Audio::GetPresetByName("none"), nullptr);
}

TEST_F(Audio_, SlotsRecordTheCgamesRequestsThroughATest) {
    auto& slots = *Audio::State().reverbSlots;
    CaptureTarget log;
    Audio::SetReverb(1, "generic", 0.25f);
    EXPECT_EQ(slots[1].appliedRatio, 0.25f);
    Audio::SetReverb(2, "cave", 0.5f);
    EXPECT_EQ(slots[2].presetName, "cave");
    // "none" fades the slot out by setting its ratio to 0 but keeps the preset name, so the slot
    // still reads cave.
    Audio::SetReverb(2, "none", 0.7f);
    EXPECT_EQ(slots[2].presetName, "cave");
    EXPECT_EQ(slots[2].appliedRatio, 0.0f);
    Audio::SetReverb(0, "nowhere", 0.5f);
    EXPECT_EQ(log.Count("Reverb preset 'nowhere' doesn't exist."), 1) << log.All();
    EXPECT_EQ(slots[0].presetName, "generic");
    Audio::SetReverb(3, "cave", 1);
    Audio::SetReverb(0, "cave", NAN);
    // A NaN ratio refuses the whole request: the preset name is not taken either.
    EXPECT_EQ(slots[0].presetName, "generic");

    EXPECT_EQ(RunCommand("testReverb CAVE"), (std::vector<std::string>{"Reverb preset 'CAVE' doesn't exist."}));
    EXPECT_TRUE(RunCommand("testReverb cave").empty());
    EXPECT_TRUE(Audio::State().reverbTesting);
    // The test takes slot 0 at ratio 0.5 and silences the others, whatever was requested for them
    // before.
    EXPECT_EQ(slots[0].appliedRatio, 0.5f);
    EXPECT_EQ(slots[1].appliedRatio, 0.0f);
    // The ratios reach OpenAL in Update, so the gains are read after it. Starting gain at -1 keeps
    // a failed query from passing as 0.
    Audio::Update();
    float gain = -1;
    alGetAuxiliaryEffectSlotf(slots[1].effectSlot.Name(), AL_EFFECTSLOT_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    alGetAuxiliaryEffectSlotf(slots[0].effectSlot.Name(), AL_EFFECTSLOT_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
    // Requests during the test are only recorded.
    Audio::SetReverb(1, "hangar", 0.75f);
    EXPECT_EQ(slots[1].appliedRatio, 0.0f);
    RunCommand("testReverb stop");
    EXPECT_FALSE(Audio::State().reverbTesting);
    // Stopping restores the latest accepted request of each slot: generic at 1 for slot 0, the
    // hangar request made during the test for slot 1, and the silenced cave for slot 2.
    EXPECT_EQ(slots[0].presetName, "generic");
    EXPECT_EQ(slots[0].appliedRatio, 1.0f);
    EXPECT_EQ(slots[1].presetName, "hangar");
    EXPECT_EQ(slots[1].appliedRatio, 0.75f);
    EXPECT_EQ(slots[2].presetName, "cave");
    EXPECT_EQ(slots[2].appliedRatio, 0.0f);
    RunCommand("testReverb none");
    for (auto& slot : slots) {
        EXPECT_EQ(slot.appliedRatio, 0.0f);
    }
    RunCommand("testReverb stop");
}

// These commands answer usage and completion without a started subsystem. The whole output is
// compared, so an extra line fails the case too.
TEST(AudioCommands, UsagesAndCompletion) {
    SharedPak();
    struct Case {
        const char* line;
        std::vector<std::string> output;
    } cases[] = {
        {"testReverb", {"usage: testReverb stop — stop the test", "usage: testReverb [preset name] — tests the reverb preset."}},
        {"testReverb a b", {"usage: testReverb stop — stop the test", "usage: testReverb [preset name] — tests the reverb preset."}},
        {"playSound", {"usage: playSound /playSound <file> [<file>…] — play sound files"}},
        {"playMusic", {"usage: playMusic /playMusic <file> — play a music file"}},
        {"playMusic a b", {"usage: playMusic /playMusic <file> — play a music file"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunCommand(c.line), c.output) << c.line;
    }
    Cmd::CompletionResult completions = Cmd::CompleteArgument(Cmd::Args(std::vector<std::string>{"testReverb", "ca"}), 1);
    std::vector<std::string> names;
    for (const auto& c : completions) {
        names.push_back(c.first);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "cave"), names.end());
    // The upper-case prefix still finds stop, so that word is matched without regard to case.
    Cmd::CompletionResult stop = Cmd::CompleteArgument(Cmd::Args(std::vector<std::string>{"testReverb", "ST"}), 1);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0], (std::pair<std::string, std::string>{"stop", "stops the test"}));
    Cmd::CompletionResult files = Cmd::CompleteArgument(Cmd::Args(std::vector<std::string>{"playSound", "sound/nu"}), 1);
    ASSERT_EQ(files.size(), 1u);
    // Completion offers the file name with its extension, while registration elsewhere uses the
    // name without it.
    EXPECT_EQ(files[0].first, "sound/null.wav");
}

// The same name given three times must occupy three sources, so repeats within one frame are not
// merged.
TEST_F(Audio_, PlaySoundStartsEveryNameInOneFrame) {
    RunCommand("playSound sound/null sound/null sound/null");
    int active = 0;
    for (const auto& r : *Audio::State().sources) {
        active += r.active;
    }
    EXPECT_EQ(active, 3);
    std::vector<std::string> info = RunCommand("printALInfo");
    // Stops the case before the fixed indexes below could read past a short list.
    ASSERT_GE(info.size(), 10u);
    EXPECT_EQ(info[0], "OpenAL System Info:");
    EXPECT_EQ(info[1].rfind(" - Vendor: ", 0), 0u);
    EXPECT_EQ(info[5].rfind(" - ALC Extensions: ", 0), 0u);
    EXPECT_NE(std::find(info.begin(), info.end(), " - Available Devices: "), info.end());
}

TEST_F(Audio_, WithoutACaptureDeviceTheTestDoesNotStart) {
    // Notices are let through so that the later check for no stop message means something; at the
    // warning level it could pass merely because the line was filtered out.
    Cvar::SetValue("logs.level.audio", "notice");
    CaptureTarget log;
    RunCommand("startSoundCaptureTest");
    EXPECT_FALSE(Audio::State().captureRunning);
    EXPECT_EQ(Audio::State().captureDevice, nullptr);
    EXPECT_EQ(log.Count("Could not open an OpenAL capture device"), 1) << log.All();
    Audio::Update();
    EXPECT_EQ(Audio::State().streams[Audio::CAPTURE_STREAM], nullptr);
    RunCommand("stopSoundCaptureTest");
    EXPECT_EQ(log.Count("Stopping the sound capture test"), 0) << log.All();
    Cvar::SetValue("logs.level.audio", "warning");
}

}  // namespace
