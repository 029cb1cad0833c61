/*
 * Manages the reverb effect slots and the table of named presets they are loaded from. The
 * published EFX presets are converted once into a map with lower case keys, which the lookups fill
 * on first use. CreateReverbSlots must run before the other slot functions have any effect; after
 * that SetReverb picks a preset and ratio per slot, and UpdateReverbGains turns the ratios into
 * audible gains. Each slot keeps a requested ratio beside the applied one, so that the testReverb
 * command can take over the sound while requests from elsewhere are only recorded, then restored
 * by its "stop" word.
 */
#include <AL/efx-presets.h>

#include <algorithm>
#include <cmath>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

struct PresetEntry {
    const char* name;
    EFXEAXREVERBPROPERTIES values;
};

// Builds the name and the values from one token, so the two cannot drift apart: CAVE becomes the
// string "CAVE" and the macro EFX_REVERB_PRESET_CAVE, whose braces initialise the values member.
#define KORVAN_PRESET(N) {#N, EFX_REVERB_PRESET_##N}
const PresetEntry publishedPresets[] = {
    KORVAN_PRESET(GENERIC), KORVAN_PRESET(PADDEDCELL), KORVAN_PRESET(ROOM), KORVAN_PRESET(BATHROOM),
    KORVAN_PRESET(LIVINGROOM), KORVAN_PRESET(STONEROOM), KORVAN_PRESET(AUDITORIUM), KORVAN_PRESET(CONCERTHALL),
    KORVAN_PRESET(CAVE), KORVAN_PRESET(ARENA), KORVAN_PRESET(HANGAR), KORVAN_PRESET(CARPETEDHALLWAY),
    KORVAN_PRESET(HALLWAY), KORVAN_PRESET(STONECORRIDOR), KORVAN_PRESET(ALLEY), KORVAN_PRESET(FOREST),
    KORVAN_PRESET(CITY), KORVAN_PRESET(MOUNTAINS), KORVAN_PRESET(QUARRY), KORVAN_PRESET(PLAIN),
    KORVAN_PRESET(PARKINGLOT), KORVAN_PRESET(SEWERPIPE), KORVAN_PRESET(UNDERWATER), KORVAN_PRESET(DRUGGED),
    KORVAN_PRESET(DIZZY), KORVAN_PRESET(PSYCHOTIC), KORVAN_PRESET(CASTLE_SMALLROOM),
    KORVAN_PRESET(CASTLE_SHORTPASSAGE), KORVAN_PRESET(CASTLE_MEDIUMROOM), KORVAN_PRESET(CASTLE_LARGEROOM),
    KORVAN_PRESET(CASTLE_LONGPASSAGE), KORVAN_PRESET(CASTLE_HALL), KORVAN_PRESET(CASTLE_CUPBOARD),
    KORVAN_PRESET(CASTLE_COURTYARD), KORVAN_PRESET(CASTLE_ALCOVE), KORVAN_PRESET(FACTORY_SMALLROOM),
    KORVAN_PRESET(FACTORY_SHORTPASSAGE), KORVAN_PRESET(FACTORY_MEDIUMROOM), KORVAN_PRESET(FACTORY_LARGEROOM),
    KORVAN_PRESET(FACTORY_LONGPASSAGE), KORVAN_PRESET(FACTORY_HALL), KORVAN_PRESET(FACTORY_CUPBOARD),
    KORVAN_PRESET(FACTORY_COURTYARD), KORVAN_PRESET(FACTORY_ALCOVE), KORVAN_PRESET(ICEPALACE_SMALLROOM),
    KORVAN_PRESET(ICEPALACE_SHORTPASSAGE), KORVAN_PRESET(ICEPALACE_MEDIUMROOM), KORVAN_PRESET(ICEPALACE_LARGEROOM),
    KORVAN_PRESET(ICEPALACE_LONGPASSAGE), KORVAN_PRESET(ICEPALACE_HALL), KORVAN_PRESET(ICEPALACE_CUPBOARD),
    KORVAN_PRESET(ICEPALACE_COURTYARD), KORVAN_PRESET(ICEPALACE_ALCOVE), KORVAN_PRESET(SPACESTATION_SMALLROOM),
    KORVAN_PRESET(SPACESTATION_SHORTPASSAGE), KORVAN_PRESET(SPACESTATION_MEDIUMROOM),
    KORVAN_PRESET(SPACESTATION_LARGEROOM), KORVAN_PRESET(SPACESTATION_LONGPASSAGE), KORVAN_PRESET(SPACESTATION_HALL),
    KORVAN_PRESET(SPACESTATION_CUPBOARD), KORVAN_PRESET(SPACESTATION_ALCOVE), KORVAN_PRESET(WOODEN_SMALLROOM),
    KORVAN_PRESET(WOODEN_SHORTPASSAGE), KORVAN_PRESET(WOODEN_MEDIUMROOM), KORVAN_PRESET(WOODEN_LARGEROOM),
    KORVAN_PRESET(WOODEN_LONGPASSAGE), KORVAN_PRESET(WOODEN_HALL), KORVAN_PRESET(WOODEN_CUPBOARD),
    KORVAN_PRESET(WOODEN_COURTYARD), KORVAN_PRESET(WOODEN_ALCOVE), KORVAN_PRESET(SPORT_EMPTYSTADIUM),
    KORVAN_PRESET(SPORT_SQUASHCOURT), KORVAN_PRESET(SPORT_SMALLSWIMMINGPOOL), KORVAN_PRESET(SPORT_LARGESWIMMINGPOOL),
    KORVAN_PRESET(SPORT_GYMNASIUM), KORVAN_PRESET(SPORT_FULLSTADIUM), KORVAN_PRESET(SPORT_STADIUMTANNOY),
    KORVAN_PRESET(PREFAB_WORKSHOP), KORVAN_PRESET(PREFAB_SCHOOLROOM), KORVAN_PRESET(PREFAB_PRACTISEROOM),
    KORVAN_PRESET(PREFAB_OUTHOUSE), KORVAN_PRESET(PREFAB_CARAVAN), KORVAN_PRESET(DOME_TOMB), KORVAN_PRESET(PIPE_SMALL),
    KORVAN_PRESET(DOME_SAINTPAULS), KORVAN_PRESET(PIPE_LONGTHIN), KORVAN_PRESET(PIPE_LARGE),
    KORVAN_PRESET(PIPE_RESONANT), KORVAN_PRESET(OUTDOORS_BACKYARD), KORVAN_PRESET(OUTDOORS_ROLLINGPLAINS),
    KORVAN_PRESET(OUTDOORS_DEEPCANYON), KORVAN_PRESET(OUTDOORS_CREEK), KORVAN_PRESET(OUTDOORS_VALLEY),
    KORVAN_PRESET(MOOD_HEAVEN), KORVAN_PRESET(MOOD_HELL), KORVAN_PRESET(MOOD_MEMORY),
    KORVAN_PRESET(DRIVING_COMMENTATOR), KORVAN_PRESET(DRIVING_PITGARAGE), KORVAN_PRESET(DRIVING_INCAR_RACER),
    KORVAN_PRESET(DRIVING_INCAR_SPORTS), KORVAN_PRESET(DRIVING_INCAR_LUXURY), KORVAN_PRESET(DRIVING_FULLGRANDSTAND),
    KORVAN_PRESET(DRIVING_EMPTYGRANDSTAND), KORVAN_PRESET(DRIVING_TUNNEL), KORVAN_PRESET(CITY_STREETS),
    KORVAN_PRESET(CITY_SUBWAY), KORVAN_PRESET(CITY_MUSEUM), KORVAN_PRESET(CITY_LIBRARY), KORVAN_PRESET(CITY_UNDERPASS),
    KORVAN_PRESET(CITY_ABANDONED), KORVAN_PRESET(DUSTYROOM), KORVAN_PRESET(CHAPEL), KORVAN_PRESET(SMALLWATERROOM),
};
#undef KORVAN_PRESET

// A function-local static is constructed on first use, so the table is ready no matter which
// static initialiser asks for it first.
std::unordered_map<std::string, ReverbProperties>& PresetTable() {
    static std::unordered_map<std::string, ReverbProperties> table;
    return table;
}

// The values are matched by position, so their order here must follow the field order of
// ReverbProperties. The two pan vectors and the room rolloff factor of the published structure are
// not carried over.
ReverbProperties FromPublished(const EFXEAXREVERBPROPERTIES& p) {
    return {p.flDensity,           p.flDiffusion,         p.flGain,           p.flGainHF,
            p.flGainLF,            p.flDecayTime,         p.flDecayHFRatio,   p.flDecayLFRatio,
            p.flReflectionsGain,   p.flReflectionsDelay,  p.flLateReverbGain, p.flLateReverbDelay,
            p.flEchoTime,          p.flEchoDepth,         p.flModulationTime, p.flModulationDepth,
            p.flAirAbsorptionGainHF, p.flHFReference,     p.flLFReference,    p.iDecayHFLimit};
}

class TestReverbCmd : public Cmd::StaticCmd {
public:
    TestReverbCmd() : StaticCmd("testReverb", Cmd::AUDIO, "Tests a reverb preset.") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            ShowUsage(args, "stop", "stop the test");
            ShowUsage(args, "[preset name]", "tests the reverb preset.");
            return;
        }
        AudioState& s = State();
        if (!s.initialised || !s.reverbSlots) {
            return;
        }
        auto& slots = *s.reverbSlots;
        const std::string& word = args.Argv(1);
        if (word == "stop") {
            // Testing has to end before the loop, because SetReverbSlot only records its arguments
            // while the flag is set.
            s.reverbTesting = false;
            for (int i = 0; i < NUM_REVERB_SLOTS; i++) {
                // The recorded name is taken out and the slot's name cleared so that SetReverbSlot
                // sees a difference and really reloads the effect. With the name left in place it
                // would take its shortcut, and slot 0 would keep the tested preset. A recorded
                // "none" ends up as an empty name with ratio 0, which is silent.
                std::string name = std::move(slots[i].presetName);
                slots[i].presetName.clear();
                SetReverbSlot(i, name, slots[i].requestedRatio);
            }
        } else if (word == "none") {
            // Both the ratio and the gain go to zero: the gain silences the slot at once, and the
            // ratio keeps UpdateReverbGains from raising it again. The requested ratio and the
            // preset name stay, as "stop" needs them.
            s.reverbTesting = true;
            for (ReverbSlot& slot : slots) {
                slot.appliedRatio = 0.0f;
                slot.effectSlot.SetGain(0.0f);
            }
        } else {
            // The lookup comes before any state is changed, so a mistyped name leaves a running
            // test or the normal reverb as it was. Keys are lower case and the match is exact, so
            // "Cave" is not found while "cave" is.
            const ReverbProperties* preset = GetPresetByName(word);
            if (preset == nullptr) {
                Print("Reverb preset '%s' doesn't exist.", word);
                return;
            }
            s.reverbTesting = true;
            // The other slots are muted so that only the tested preset in slot 0 is heard.
            for (int i = 1; i < NUM_REVERB_SLOTS; i++) {
                slots[i].appliedRatio = 0.0f;
                slots[i].effectSlot.SetGain(0.0f);
            }
            // Only the ratio is set here; the gain follows in UpdateReverbGains. An intensity of
            // 0.8 gives 0.8 * 0.5 = 0.4. The slot's preset name is left alone, since it still
            // records what to restore after the test.
            slots[0].appliedRatio = 0.5f;
            LoadPresetIntoSlot(slots[0], *preset);
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        if (argNum != 1) {
            return result;
        }
        for (const std::string& name : SortedPresetNames()) {
            if (Str::StartsWith(prefix, name)) {
                result.emplace_back(name, "");
            }
        }
        // These two words are handled by Run itself and are not in the preset table, so they have
        // to be offered separately.
        static const Cmd::CompletionItem words[] = {{"stop", "stops the test"}, {"none", "no effect at all"}};
        for (const Cmd::CompletionItem& item : words) {
            if (Str::StartsWithIgnoreCase(prefix, item.name)) {
                result.emplace_back(item.name, item.description);
            }
        }
        return result;
    }
};
TestReverbCmd testReverbRegistration;

}  // namespace

void BuildPresetTable() {
    auto& table = PresetTable();
    // A filled table is left alone, which makes the call cheap enough for the lookups to repeat it
    // each time.
    if (!table.empty()) {
        return;
    }
    for (const PresetEntry& entry : publishedPresets) {
        table.emplace(Str::ToLower(entry.name), FromPublished(entry.values));
    }
}

// Returns null for an unknown name. The pointer refers into the table and stays good, because the
// table is not changed once it has been filled.
const ReverbProperties* GetPresetByName(Str::StringRef name) {
    BuildPresetTable();
    auto& table = PresetTable();
    auto it = table.find(name.str());
    return it == table.end() ? nullptr : &it->second;
}

std::vector<std::string> SortedPresetNames() {
    BuildPresetTable();
    std::vector<std::string> names;
    for (const auto& entry : PresetTable()) {
        names.push_back(entry.first);
    }
    // The map has no defined order, so the names are sorted to give completion a stable list.
    std::sort(names.begin(), names.end());
    return names;
}

// The effect object may go out of scope on return: an EFX effect slot takes a copy of the
// parameters when an effect is attached. The slot's gain, name and ratios are left to the caller.
void LoadPresetIntoSlot(ReverbSlot& slot, const ReverbProperties& preset) {
    AL::Effect effect;
    effect.ApplyReverbPreset(preset);
    slot.effectSlot.SetEffect(effect);
}

// The index is not checked here; SetReverb does that for outside callers, and the test command
// loops within the bounds. A new ratio is only stored, and becomes audible when UpdateReverbGains
// next runs.
void SetReverbSlot(int index, Str::StringRef nameRef, float ratio) {
    AudioState& s = State();
    if (!s.reverbSlots) {
        return;
    }
    ReverbSlot& slot = (*s.reverbSlots)[index];
    std::string name = nameRef.str();
    // During a test the request is remembered but nothing audible changes. The name is stored as
    // given, even "none" or an unknown one, and is resolved when the test stops.
    if (s.reverbTesting) {
        if (name != slot.presetName) {
            slot.presetName = name;
        }
        slot.requestedRatio = ratio;
        return;
    }
    // Silence keeps the loaded preset and only drops the ratio to 0. If the slot holds "cave",
    // then "none" followed by "cave" at 0.7 changes just the ratio, with no reload.
    if (name == "none") {
        name = slot.presetName;
        ratio = 0.0f;
    }
    // This shortcut relies on presetName naming the effect that is actually loaded, which is why
    // the name is updated only after a successful load below.
    if (name == slot.presetName) {
        slot.appliedRatio = slot.requestedRatio = ratio;
        return;
    }
    const ReverbProperties* preset = GetPresetByName(name);
    // An unknown preset leaves the slot's effect, name and ratios as they were.
    if (preset == nullptr) {
        audioLogger.Warn("Reverb preset '%s' doesn't exist.", name);
        return;
    }
    LoadPresetIntoSlot(slot, *preset);
    slot.presetName = name;
    slot.appliedRatio = slot.requestedRatio = ratio;
}

void SetReverb(int slot, const std::string& presetName, float ratio) {
    // A NaN or infinite ratio is refused because it would be multiplied into the slot's gain.
    if (!IsInitialised() || slot < 0 || slot >= NUM_REVERB_SLOTS || !std::isfinite(ratio)) {
        return;
    }
    SetReverbSlot(slot, presetName, ratio);
}

// Besides the slots, this sets the distance model and the speed of sound and creates the local
// emitter that StartLocalSound, StartMusic and the capture stream play on.
bool CreateReverbSlots() {
    AudioState& s = State();
    AL::Effect effect;
    // The result is dereferenced without a check, so GENERIC must stay in the list of published
    // presets.
    effect.ApplyReverbPreset(*GetPresetByName("generic"));
    s.reverbSlots = std::make_unique<std::array<ReverbSlot, NUM_REVERB_SLOTS>>();
    for (ReverbSlot& slot : *s.reverbSlots) {
        slot.effectSlot.SetEffect(effect);
        slot.effectSlot.SetGain(1.0f);
        // The name has to agree with the effect just loaded, or the first SetReverbSlot call for
        // "generic" would reload it needlessly.
        slot.presetName = "generic";
        slot.appliedRatio = slot.requestedRatio = 1.0f;
    }
    AL::SetInverseDistanceModel();
    AL::SetSpeedOfSound(SPEED_OF_SOUND);
    s.localEmitter = std::make_shared<LocalEmitter>();
    return true;
}

void UpdateReverbGains() {
    AudioState& s = State();
    if (!s.reverbSlots) {
        return;
    }
    for (ReverbSlot& slot : *s.reverbSlots) {
        slot.effectSlot.SetGain(reverbIntensity.Get() * slot.appliedRatio);
    }
}

}  // namespace Audio
