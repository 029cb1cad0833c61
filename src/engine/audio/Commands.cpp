/*
 * Runs a sound capture test and provides the audio console commands. The test keeps its device and
 * its running flag in the shared AudioState: StartCaptureTest opens the device, UpdateCapture must
 * then be called repeatedly to move recorded samples into a streaming sound on the local emitter,
 * and StopCaptureTest closes the device again. The command classes hold no state of their own.
 * Each has one object at namespace scope, whose construction passes the command name and
 * description to Cmd::StaticCmd, and Run forwards to the audio functions.
 */
#include "audio/AudioPrivate.h"
#include "filesystem/filesystem.h"

namespace Audio {

void StartCaptureTest() {
    AudioState& s = State();
    if (!s.initialised || s.captureDevice || s.captureRunning) {
        return;
    }
    audioLogger.Notice("Starting the sound capture test");
    constexpr int rate = 16000;
    audioLogger.Notice("Started the OpenAL capture with rate %i", rate);
    const ALCchar* name = alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER);
    // The last argument counts sample frames, not bytes: 16000 * 2 / 16 gives 2000 frames, or 125
    // ms of sound at this rate. UpdateCapture has to drain the device more often than that, or
    // recorded samples can be lost.
    AL::CaptureDeviceHolder device(alcCaptureOpenDevice(name, rate, AL_FORMAT_MONO16, rate * 2 / 16));
    if (!device) {
        audioLogger.Warn("Could not open an OpenAL capture device, the capture test does not run.");
        return;
    }
    alcCaptureStart(device.get());
    // The state changes only after the device has opened, so a failed open leaves both fields as
    // they were and the test can be started again.
    s.captureDevice = std::move(device);
    s.captureRunning = true;
}

void StopCaptureTest() {
    AudioState& s = State();
    if (!s.captureRunning) {
        return;
    }
    audioLogger.Notice("Stopping the sound capture test");
    if (s.initialised && s.captureDevice) {
        audioLogger.Notice("Stopped the OpenAL capture");
        // Capture stops before the holder is reset, because the call still needs the open device.
        alcCaptureStop(s.captureDevice.get());
        s.captureDevice.reset();
    }
    // Cleared even if there was no device to stop, since a flag left set would make
    // StartCaptureTest return early.
    s.captureRunning = false;
}

void UpdateCapture() {
    AudioState& s = State();
    if (!s.captureRunning || !s.captureDevice) {
        return;
    }
    ALCint available = 0;
    alcGetIntegerv(s.captureDevice.get(), ALC_CAPTURE_SAMPLES, 1, &available);
    if (available <= 0) {
        return;
    }
    AudioData data;
    // These values must match the format StartCaptureTest opens the device with. A mono 16 bit
    // frame takes 2 bytes, so 800 waiting frames need 1600 bytes.
    data.sampleRate = 16000;
    data.byteDepth = 2;
    data.numberOfChannels = 1;
    data.size = available * 2;
    data.rawSamples.resize(size_t(available) * 2);
    alcCaptureSamples(s.captureDevice.get(), data.rawSamples.data(), available);
    // Taken by reference so that a new stream is stored in the shared slot, and later updates
    // append to it instead of adding another sound.
    auto& stream = s.streams[CAPTURE_STREAM];
    if (!stream) {
        stream = std::make_shared<StreamingSound>();
        AddSound(s.localEmitter, stream);
    }
    stream->volumeGain = 1.0f;
    AL::Buffer buffer;
    if (buffer.Feed(data) == AL_NO_ERROR) {
        stream->AppendBuffer(std::move(buffer));
    }
}

namespace {

class ALInfoCmd : public Cmd::StaticCmd {
public:
    ALInfoCmd() : StaticCmd("printALInfo", Cmd::AUDIO, "Prints information about OpenAL") {}
    void Run(const Cmd::Args&) const override {
        AudioState& s = State();
        std::string info = AL::GetSystemInfo(s.device.get(), s.captureDevice.get());
        size_t start = 0;
        while (start < info.size()) {
            size_t end = info.find('\n', start);
            Print(info.substr(start, end - start));
            start = end + 1;
        }
    }
};
ALInfoCmd alInfoRegistration;

class ListSamplesCmd : public Cmd::StaticCmd {
public:
    ListSamplesCmd() : StaticCmd("listAudioSamples", Cmd::AUDIO, "Lists all the loaded sound samples") {}
    void Run(const Cmd::Args&) const override {
        SampleRegistry* registry = GetSampleRegistry();
        int count = 0;
        // Without a registry the command still answers, with a count of 0.
        if (registry) {
            for (const std::string& name : registry->SortedNames()) {
                Print(name);
                count++;
            }
        }
        Print("%i samples", count);
    }
};
ListSamplesCmd listSamplesRegistration;

class StopSoundsCmd : public Cmd::StaticCmd {
public:
    StopSoundsCmd() : StaticCmd("stopSounds", Cmd::AUDIO, "Stops the music and the looping sounds") {}
    void Run(const Cmd::Args&) const override {
        if (IsInitialised()) {
            // This only withdraws the per-frame request of the entity loops. One-shot sounds that
            // are already playing are not touched.
            ClearAllLoopingSounds();
            StopMusic();
        }
    }
};
StopSoundsCmd stopSoundsRegistration;

class StartCaptureTestCmd : public Cmd::StaticCmd {
public:
    StartCaptureTestCmd() : StaticCmd("startSoundCaptureTest", Cmd::AUDIO, "Starts testing the sound capture") {}
    void Run(const Cmd::Args&) const override { StartCaptureTest(); }
};
StartCaptureTestCmd startCaptureRegistration;

class StopCaptureTestCmd : public Cmd::StaticCmd {
public:
    StopCaptureTestCmd()
        : StaticCmd("stopSoundCaptureTest", Cmd::AUDIO, "Stops the testing of the sound capture") {}
    void Run(const Cmd::Args&) const override { StopCaptureTest(); }
};
StopCaptureTestCmd stopCaptureRegistration;

class PlaySoundCmd : public Cmd::StaticCmd {
public:
    PlaySoundCmd() : StaticCmd("playSound", Cmd::AUDIO, "Plays the given sound effects") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() < 2) {
            ShowUsage(args, "/playSound <file> [<file>…]", "play sound files");
            return;
        }
        // Argument 0 is the command itself. The files are started one after another without
        // waiting, so several names play on top of each other.
        for (int i = 1; i < args.Argc(); i++) {
            StartLocalSound(RegisterSFX(args.Argv(i)));
        }
    }
    Cmd::CompletionResult Complete(int, const Cmd::Args&, Str::StringRef prefix) const override {
        return FS::PakPath::CompleteFilename(prefix, "", "");
    }
};
PlaySoundCmd playSoundRegistration;

class PlayMusicCmd : public Cmd::StaticCmd {
public:
    PlayMusicCmd() : StaticCmd("playMusic", Cmd::AUDIO, "Plays a music") {}
    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            ShowUsage(args, "/playMusic <file>", "play a music file");
            return;
        }
        // The file is passed as the leading sound with no loop sound. LoopingSound then plays it
        // once and, finding no loop sample to switch to, keeps the same buffer and repeats it.
        StartMusic(args.Argv(1), "");
    }
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum != 1) {
            return {};
        }
        return FS::PakPath::CompleteFilename(prefix, "", "");
    }
};
PlayMusicCmd playMusicRegistration;

class StopMusicCmd : public Cmd::StaticCmd {
public:
    StopMusicCmd() : StaticCmd("stopMusic", Cmd::AUDIO, "Stops the currently playing music") {}
    void Run(const Cmd::Args&) const override {
        if (IsInitialised()) {
            StopMusic();
        }
    }
};
StopMusicCmd stopMusicRegistration;

}  // namespace
}  // namespace Audio
