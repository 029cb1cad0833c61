// The engine's sources rendered exactly through OpenAL Soft's loopback
// device: gains, fades, the source pool, emitters, loops, music, streams and
// reverb sends.

#include "AudioTestSupport.h"

namespace {

using namespace AudioTest;

// Renders the audio engine into memory and reads gains straight off the sample values. The Mix
// fixture adds constant-level sounds to the shared package, starts audio on the loopback device
// and sets the volumes to 1, so that Reference() yields the level of an unscaled sound. Tests then
// change cvars, start sounds and alternate Audio::Update with rendering. Playback advances only as
// frames are rendered, and the engine notices a finished sound only in an update, so many checks
// need both. FRAME is 735 sample frames, a sixtieth of a second.
constexpr int FRAME = RATE / 60;

// Constant-valued sounds make the mixed level a direct reading of the gain.
void AddSounds() {
    // The package is shared by the whole test program, so the files need adding only once.
    static bool added = false;
    if (added) {
        return;
    }
    added = true;
    SoundPak& pak = SharedPak();
    pak.Add("sound/dc.wav", MakeWav({1, RATE, 16, ConstantSamples(RATE * 3, 16384), ""}));
    pak.Add("sound/dc2.wav", MakeWav({1, RATE, 16, ConstantSamples(RATE * 3, 8192), ""}));
    // RATE / 10 is 4410 samples, exactly six FRAMEs. The leading part is positive and the loop
    // negative, so the sign of the level tells which one is playing.
    pak.Add("sound/lead.wav", MakeWav({1, RATE, 16, ConstantSamples(RATE / 10, 16384), ""}));
    pak.Add("sound/loop.wav", MakeWav({1, RATE, 16, ConstantSamples(RATE / 10, -16384), ""}));
    // At 200 samples the click ends well inside a single FRAME of 735.
    pak.Add("sound/click.wav", MakeWav({1, RATE, 16, ConstantSamples(200, 30000), ""}));
    pak.Reload();
}

class Mix : public LoopbackTest {
protected:
    void SetUp() override {
        // Set before audio starts, since OpenAL Soft reads its driver choice from the environment
        // when it initializes.
        setenv("ALSOFT_DRIVERS", "null", 1);
        // The files go in before the base SetUp starts audio, because adding them unloads and
        // reloads the packages.
        AddSounds();
        LoopbackTest::SetUp();
        Cvar::SetValue("audio.al.checkAllCalls", "1");
        Cvar::SetValue("audio.volume.master", "1");
        Cvar::SetValue("audio.volume.effects", "1");
        Cvar::SetValue("audio.volume.music", "1");
        // Applies the volumes now, so that sounds started by the test begin at them and do not
        // fade towards them.
        Audio::Update();
    }
    void TearDown() override {
        // Every call the engine made was one OpenAL accepts.
        EXPECT_EQ(log_.Count("OpenAL error"), 0) << log_.All();
        Cvar::SetValue("audio.al.checkAllCalls", "0");
        LoopbackTest::TearDown();
        // Cvars outlive the fixture; without these resets the next test in the process would
        // inherit the values.
        for (const char* name : {"audio.volume.master", "audio.volume.effects", "audio.volume.music"}) {
            Cvar::SetValue(name, "0.8");
        }
        Cvar::SetValue("audio.reverbIntensity", "1");
        Cvar::SetValue("audio.muteWhenUnfocused", "0");
    }
    CaptureTarget log_;
    // The left channel at the end of the chunk, where gain ramps are over.
    static float Level(const std::vector<float>& frames) { return frames[frames.size() - 2]; }
    // Takes absolute values over both channels, so negative samples and sound on the right count
    // too.
    static float Peak(const std::vector<float>& frames) {
        float peak = 0;
        for (float v : frames) {
            peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }
    // Counts the pool slots marked active, whether or not their sound can be heard.
    static int ActiveSources() {
        int n = 0;
        for (const Audio::SourceRecord& r : *Audio::State().sources) {
            n += r.active;
        }
        return n;
    }
    // The level of the dc sound played locally at gain 1 with the listener
    // at gain 1.
    float Reference() {
        // Measured rather than computed, so the expectations do not depend on how OpenAL Soft
        // spreads a mono source over two channels.
        Audio::StartLocalSound(Audio::RegisterSFX("sound/dc"));
        float level = Level(Render(FRAME));
        // The stop, the update and one more rendered chunk clear the reference sound away before
        // the caller starts its own.
        Audio::StopAllSounds();
        Audio::Update();
        Render(FRAME);
        return level;
    }
};

// The values 0.113 and 0.549 return as factors in the gain tests below, so a change to the curve
// has to be carried over there.
TEST(VolumeCurve, KnownPoints) {
    EXPECT_NEAR(Audio::VolumeToGain(0.0f), 0.0f, 1e-6);
    EXPECT_NEAR(Audio::VolumeToGain(0.4f), 0.113f, 5e-4);
    EXPECT_NEAR(Audio::VolumeToGain(0.8f), 0.549f, 5e-4);
    EXPECT_NEAR(Audio::VolumeToGain(1.0f), 1.0f, 1e-5);
}

TEST_F(Mix, EffectGainIsTheCurveOfBothVolumesTimesTheListenerGain) {
    float reference = Reference();
    // With a reference near zero the tolerances below would accept silence as correct.
    ASSERT_GT(reference, 0.2f);
    // The expected values follow curve(master) * effects * curve(effects): the effects volume
    // counts twice, once plainly and once through the curve. For 0.8 and 0.8 that is 0.549 * 0.8 *
    // 0.549, about 0.241; for master 0.4 alone it is just 0.113.
    struct Case {
        const char *master, *effects;
        float expected;
    } cases[] = {
        {"1", "1", 1.0f},
        {"0.8", "0.8", 0.549f * 0.8f * 0.549f},
        {"1", "0.4", 0.113f * 0.4f},
        {"0.4", "1", 0.113f},
        {"0", "1", 0.0f},
    };
    for (const Case& c : cases) {
        Cvar::SetValue("audio.volume.master", c.master);
        Cvar::SetValue("audio.volume.effects", c.effects);
        // The update comes before the sound starts, because a sound that is already playing moves
        // to a new volume in steps of 0.02 a frame.
        Audio::Update();
        Audio::StartLocalSound(Audio::RegisterSFX("sound/dc"));
        float level = Level(Render(FRAME));
        EXPECT_NEAR(level, reference * c.expected, 0.003f) << c.master << " " << c.effects;
        Audio::StopAllSounds();
        Audio::Update();
        Render(FRAME);
    }
}

TEST_F(Mix, LoweringTheEffectsVolumeFadesOver50Frames) {
    float reference = Reference();
    Audio::StartLocalSound(Audio::RegisterSFX("sound/dc"));
    Render(FRAME);
    Cvar::SetValue("audio.volume.effects", "0");
    for (int frame = 1; frame <= 50; frame++) {
        float level = Level(Frame());
        // Each update takes 0.02 off the gain: frame 10 expects 0.8 of the reference and frame 50
        // expects zero.
        EXPECT_NEAR(level, reference * std::max(0.0f, 1.0f - 0.02f * frame), 0.002f) << frame;
    }
    EXPECT_NEAR(Level(Frame()), 0.0f, 1e-6f);
    // A one-shot keeps its source while it lasts, even silent.
    EXPECT_EQ(ActiveSources(), 1);
}

TEST_F(Mix, RaisingTheVolumeMovesUpInStepsToo) {
    float reference = Reference();
    Cvar::SetValue("audio.volume.effects", "0");
    Audio::Update();
    Audio::StartLocalSound(Audio::RegisterSFX("sound/dc"));
    EXPECT_EQ(Level(Render(FRAME)), 0.0f);
    Cvar::SetValue("audio.volume.effects", "0.8");
    // The sound takes the new volume at the end of the first update, so the
    // climb starts one frame later.
    float target = 0.549f * 0.8f;
    for (int frame = 1; frame <= 30; frame++) {
        // Frame 1 expects silence, frame 2 expects 0.02 and frame 22 expects 0.42. At frame 23 the
        // step value 0.44 passes the target of 0.4392, so the target holds from there on.
        EXPECT_NEAR(Level(Frame()), reference * std::min(target, 0.02f * (frame - 1)), 0.002f) << frame;
    }
}

TEST_F(Mix, UnfocusedMuteSilencesTheListener) {
    Cvar_GetOrCreate("com_unfocused", "0", 0x40);
    Cvar::SetValueForce("com_unfocused", "1");
    // First half of the condition: losing focus alone leaves the gain at 1, and muting needs
    // audio.muteWhenUnfocused as well.
    Audio::Update();
    float gain = -1;
    // The gain is read back from the OpenAL listener, so nothing has to be rendered to see the
    // effect.
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_NEAR(gain, 1.0f, 1e-5f);
    Cvar::SetValue("audio.muteWhenUnfocused", "1");
    Audio::Update();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.0f);
    Cvar::SetValueForce("com_unfocused", "0");
    Audio::Update();
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_NEAR(gain, 1.0f, 1e-5f);
}

TEST_F(Mix, The129thSoundTakesTheFirstSource) {
    int sfx = Audio::RegisterSFX("sound/dc");
    for (int i = 0; i < Audio::NUM_SOURCES; i++) {
        Audio::StartLocalSound(sfx);
    }
    auto& sources = *Audio::State().sources;
    EXPECT_EQ(ActiveSources(), Audio::NUM_SOURCES);
    // These copies keep both sounds alive, so the one that loses its source can still be examined
    // afterwards.
    std::shared_ptr<Audio::Sound> first = sources[0].sound;
    std::shared_ptr<Audio::Sound> second = sources[1].sound;
    Audio::StartLocalSound(sfx);
    EXPECT_NE(sources[0].sound, first);
    EXPECT_EQ(sources[1].sound, second);
    // The displaced sound is not stopped: it still counts as playing but has no source to be heard
    // through.
    EXPECT_TRUE(first->playing);
    EXPECT_EQ(first->source, nullptr);
    EXPECT_EQ(ActiveSources(), Audio::NUM_SOURCES);
    // The sample lasts three seconds, so a rendered chunk and an update must not free any slot.
    Render(FRAME);
    Frame();
    EXPECT_EQ(ActiveSources(), Audio::NUM_SOURCES);
}

TEST_F(Mix, OneShotsEndAndGiveTheirSourceBack) {
    Audio::StartLocalSound(Audio::RegisterSFX("sound/click"));
    EXPECT_EQ(ActiveSources(), 1);
    // The click ends inside this chunk, but its slot stays active until the update in the
    // following Frame() notices.
    Render(FRAME);
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(Mix, PositionEmittersAreSharedWithinOneUnit) {
    int sfx = Audio::RegisterSFX("sound/click");
    auto& emitters = Audio::State().positionEmitters;
    // b lies half a unit from a and shares its emitter; c is 2 units from a and 1.5 from b and
    // gets its own. The infinite position is refused outright, adding neither an emitter nor a
    // source, which leaves three active sources.
    const float a[3] = {100, 0, 0}, b[3] = {100.5f, 0, 0}, c[3] = {102, 0, 0};
    const float inf[3] = {INFINITY, 0, 0};
    Audio::StartSound(true, a, 3, sfx);
    Audio::StartSound(true, b, 3, sfx);
    EXPECT_EQ(emitters.size(), 1u);
    Audio::StartSound(true, c, 3, sfx);
    EXPECT_EQ(emitters.size(), 2u);
    Audio::StartSound(true, inf, 3, sfx);
    EXPECT_EQ(emitters.size(), 2u);
    EXPECT_EQ(ActiveSources(), 3);
    // Out of range, the entity number falls back to the origin.
    Audio::StartSound(false, c, Audio::MAX_ENTITIES, sfx);
    // The fallback position is c, which already has an emitter, so the count stays at 2.
    EXPECT_EQ(emitters.size(), 2u);
    // The highest valid entity number gets an entity emitter, not a positional one.
    Audio::StartSound(false, c, Audio::MAX_ENTITIES - 1, sfx);
    EXPECT_NE(Audio::State().entityEmitters[Audio::MAX_ENTITIES - 1], nullptr);
    // Three positional clicks, the one that fell back to its origin and the one on the entity.
    EXPECT_EQ(ActiveSources(), 5);
    Render(FRAME);
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
    // Emitters are let go in the update after their sounds.
    EXPECT_FALSE(emitters.empty());
    Frame();
    EXPECT_TRUE(emitters.empty());
    EXPECT_EQ(Audio::State().entityEmitters[Audio::MAX_ENTITIES - 1], nullptr);
}

TEST_F(Mix, InvalidHandlesAndCoordinatesAreIgnored) {
    const float origin[3] = {0, 0, 0};
    // Handles below zero and past the registered samples, and an entity number out of range, must
    // start nothing.
    Audio::StartSound(true, origin, 0, -1);
    Audio::StartSound(true, origin, 0, 1 << 20);
    Audio::StartLocalSound(99999);
    Audio::AddEntityLoopingSound(9000, 0);
    EXPECT_EQ(ActiveSources(), 0);
    const float p[3] = {1, 2, 3}, nan[3] = {1, NAN, 3};
    Audio::UpdateEntityPosition(4, p);
    // One bad coordinate discards the whole update: the position stays {1, 2, 3} and is not partly
    // overwritten.
    Audio::UpdateEntityPosition(4, nan);
    Audio::UpdateEntityVelocity(4, p);
    Audio::UpdateEntityVelocity(9000, p);
    EXPECT_EQ(Audio::State().entities[4].position, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(Audio::State().entities[4].velocity, (std::array<float, 3>{1, 2, 3}));
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The listener takes its position from entity 4, hence the 1 and 3 read back below.
    Audio::UpdateListener(4, axis);
    float listener[3];
    alGetListenerfv(AL_POSITION, listener);
    EXPECT_EQ(listener[0], 1);
    EXPECT_EQ(listener[2], 3);
    float orientation[6];
    // OpenAL returns the forward vector first and the up vector after it, so index 0 is axis[0][0]
    // and index 5 is axis[2][2].
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(orientation[0], 1);
    EXPECT_EQ(orientation[5], 1);
    const float badAxis[3][3] = {{1, 0, 0}, {0, NAN, 0}, {0, 0, 1}};
    // A bad axis rejects the call as a whole, so the listener also stays with entity 4.
    Audio::UpdateListener(5, badAxis);
    EXPECT_EQ(Audio::State().listenerEntity, 4);
}

TEST_F(Mix, AnEntityLoopFadesOutOnceNotAddedAndFreesItsSource) {
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Making entity 5 the listener lets its loop play as a local sound, at the same level as
    // Reference().
    Audio::UpdateListener(5, axis);
    float reference = Reference();
    int sfx = Audio::RegisterSFX("sound/dc");
    // A loop lives only as long as it is added again before each update.
    for (int i = 0; i < 3; i++) {
        Audio::AddEntityLoopingSound(5, sfx);
        Frame();
    }
    // Rendered without an update, so that no fade step is used up before the counting below
    // starts.
    EXPECT_NEAR(Level(Render(FRAME)), reference, 0.002f);
    EXPECT_EQ(ActiveSources(), 1);
    for (int frame = 1; frame <= 50; frame++) {
        EXPECT_NEAR(Level(Frame()), reference * std::max(0.0f, 1.0f - 0.02f * frame), 0.002f) << frame;
    }
    // Once the fade has reached zero, another update frees the source, unlike a silent one-shot,
    // which keeps its own.
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
    EXPECT_EQ(Audio::State().entityLoops[5].sound, nullptr);
    EXPECT_EQ(Audio::State().entityLoops[5].oldSfx, -1);
}

TEST_F(Mix, ALoopWithANewSampleRestarts) {
    int a = Audio::RegisterSFX("sound/dc");
    int b = Audio::RegisterSFX("sound/dc2");
    Audio::AddEntityLoopingSound(6, a);
    Frame();
    // The copy keeps the replaced sound reachable after the entity's slot has moved on to the new
    // one.
    auto first = Audio::State().entityLoops[6].sound;
    Audio::AddEntityLoopingSound(6, b);
    Frame();
    auto second = Audio::State().entityLoops[6].sound;
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->loopSample, Audio::SampleOfHandle(b));
    EXPECT_TRUE(first->fadingOut);
    EXPECT_EQ(Audio::State().entityLoops[6].oldSfx, b);
    // The old sound still holds a source while it fades out beside the new one.
    EXPECT_EQ(ActiveSources(), 2);
    // StopEntityLoopingSound lets it go at the next update.
    Audio::StopEntityLoopingSound(6);
    Audio::StopEntityLoopingSound(9000);
    Frame();
    EXPECT_EQ(Audio::State().entityLoops[6].sound, nullptr);
}

TEST_F(Mix, MusicPlaysItsLeadingPartOnceThenLoops) {
    Audio::StartMusic("sound/lead", "sound/loop");
    float first = Level(Render(FRAME));
    EXPECT_GT(first, 0.2f);
    int frames = 0;
    float level = first;
    // Runs until the negative loop takes over; the limit of 20 ends the test if that never
    // happens.
    while (level > 0 && frames < 20) {
        level = Level(Frame());
        frames++;
    }
    // The leading part lasts six frames; the switch waits at most one more.
    EXPECT_GE(frames, 5);
    EXPECT_LE(frames, 8);
    EXPECT_LT(level, -0.2f);
    // Thirty frames are five passes over the six-frame loop, so a gap where it wraps would show.
    for (int i = 0; i < 30; i++) {
        EXPECT_LT(Level(Frame()), -0.2f) << i;
    }
    // The effects volume has no say over the music.
    Cvar::SetValue("audio.volume.effects", "0");
    EXPECT_LT(Level(Frame()), -0.2f);
    Audio::StopMusic();
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(Mix, MusicWithOnlyALeadingPartRepeatsIt) {
    RunCommand("playMusic sound/lead");
    // Thirty frames cover the six-frame sample five times, well past its first end.
    for (int i = 0; i < 30; i++) {
        EXPECT_GT(Level(Frame()), 0.2f) << i;
    }
    EXPECT_EQ(ActiveSources(), 1);
    RunCommand("stopSounds");
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(Mix, MusicWithNoNamesHoldsASilentSource) {
    Audio::StartMusic("", "");
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(Level(Frame()), 0.0f);
    }
    // The music keeps its source even with nothing to play, until it is stopped.
    EXPECT_EQ(ActiveSources(), 1);
    RunCommand("stopMusic");
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
}

TEST_F(Mix, AStreamEndsOneFrameAfterItsLastBuffer) {
    // A reference into the engine's state, so the last check sees the engine itself empty the
    // slot.
    auto& slot = Audio::State().streams[Audio::CAPTURE_STREAM];
    slot = std::make_shared<Audio::StreamingSound>();
    Audio::AddSound(Audio::State().localEmitter, slot);
    // Two buffers of exactly one FRAME each: the first Render plays one, the next Frame the other,
    // and the third chunk is silent.
    for (int i = 0; i < 2; i++) {
        Audio::AudioData data = Audio::ReadWav("s", MakeWav({1, RATE, 16, ConstantSamples(FRAME, 16384), ""}));
        Audio::AL::Buffer buffer;
        ASSERT_EQ(buffer.Feed(data), AL_NO_ERROR);
        slot->AppendBuffer(std::move(buffer));
    }
    EXPECT_GT(Level(Render(FRAME)), 0.2f);
    EXPECT_GT(Level(Frame()), 0.2f);
    EXPECT_EQ(Level(Frame()), 0.0f);
    Frame();
    EXPECT_EQ(ActiveSources(), 0);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(Mix, PositionalSoundsFeedTheReverbAndLocalOnesDoNot) {
    int click = Audio::RegisterSFX("sound/click");
    const float origin[3] = {50, 0, 0};
    // Starts a click and measures what still sounds after it. The 200-sample click falls inside
    // the first 1000 frames, which are thrown away, so the peak over the next 20000 frames holds
    // only the reverb. The last Frame runs an update to clear up before the next start.
    auto tail = [&](auto start) {
        start();
        Render(1000);
        Audio::Update();
        float peak = 0;
        for (int i = 0; i < 10; i++) {
            peak = std::max(peak, Peak(Render(2000)));
        }
        Frame();
        return peak;
    };
    // The local case runs first, while nothing has fed the reverb yet; after the positional one
    // its exact zero could be spoiled by a leftover tail.
    float local = tail([&] { Audio::StartLocalSound(click); });
    float positional = tail([&] { Audio::StartSound(true, origin, 0, click); });
    Cvar::SetValue("audio.reverbIntensity", "0");
    Audio::Update();
    float silenced = tail([&] { Audio::StartSound(true, origin, 0, click); });
    EXPECT_GT(positional, 1e-3f);
    EXPECT_EQ(local, 0.0f);
    EXPECT_LT(silenced, 1e-6f);
}

TEST_F(Mix, TheListenerEntitysOwnSoundsPlayLocal) {
    const float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float far[3] = {300, 0, 0};
    Audio::UpdateEntityPosition(8, far);
    Audio::UpdateListener(9, axis);
    int sfx = Audio::RegisterSFX("sound/dc");
    // No origin is passed, so the position has to come from the entity.
    Audio::StartSound(false, nullptr, 8, sfx);
    Audio::StartSound(false, nullptr, 9, sfx);
    auto& sources = *Audio::State().sources;
    Frame();
    // The start value -1 is neither AL_TRUE nor AL_FALSE, so a query that writes nothing fails the
    // check.
    ALint relative = -1;
    alGetSourcei(sources[0].alSource.Name(), AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_FALSE);
    float position[3];
    alGetSourcefv(sources[0].alSource.Name(), AL_POSITION, position);
    EXPECT_EQ(position[0], 300);
    alGetSourcei(sources[1].alSource.Name(), AL_SOURCE_RELATIVE, &relative);
    // Being relative to the listener keeps the sound in place however the listener moves.
    EXPECT_EQ(relative, AL_TRUE);
    float distance = 0;
    alGetSourcef(sources[0].alSource.Name(), AL_REFERENCE_DISTANCE, &distance);
    EXPECT_EQ(distance, 120.0f);
    // Under the clamped inverse model a sound gets no louder once it is nearer than its reference
    // distance of 120.
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 8940.1035f);
}

}  // namespace
