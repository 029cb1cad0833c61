/*
 * Loads sound samples, keeps them by name in a registry and hands out integer handles for them.
 * RegisterSample looks a name up or creates it, falls back to the default sample on failure and
 * gives the result a handle, which SampleOfHandle later turns back into the sample. Between
 * BeginRegistration and EndRegistration loading is put off, so a batch of names can be collected
 * first, unused samples dropped and the rest loaded together. The registry goes away with
 * ReleaseSampleRegistry, while the handle table stays.
 */
#include <algorithm>
#include <new>

#include "audio/AudioPrivate.h"

namespace Audio {

namespace {

struct HandleEntry {
    bool valid = false;
    std::shared_ptr<Sample> sample;
};

// The handle table outlives audio restarts: an entry keeps its sample for
// the life of the process, so a handle the cgame holds never dangles.
struct HandleTable {
    std::vector<HandleEntry> entries;
    std::vector<int> freeHandles;
};

// Never destroyed: samples still in the table at exit keep their entries,
// and nothing runs a sample's destructor against a table being torn down.
HandleTable& Handles() {
    alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
    static HandleTable* table = ::new (storage) HandleTable();
    return *table;
}

std::unique_ptr<SampleRegistry>& RegistryHolder() {
    static std::unique_ptr<SampleRegistry> registry;
    return registry;
}

// Does nothing for a sample that already has a handle, so repeated registration returns the same
// number. Freed handles are used up before the table grows; in an empty table the first handle is
// 0. The entry shares ownership of the sample.
void GiveHandle(const std::shared_ptr<Sample>& sample) {
    if (sample->handle >= 0) {
        return;
    }
    HandleTable& table = Handles();
    int handle;
    if (!table.freeHandles.empty()) {
        handle = table.freeHandles.back();
        table.freeHandles.pop_back();
    } else {
        handle = static_cast<int>(table.entries.size());
        table.entries.emplace_back();
    }
    table.entries[handle] = {true, sample};
    sample->handle = handle;
}

}  // namespace

Sample::Sample(std::string name) : Resource::Resource(std::move(name)) {}

Sample::~Sample() {
    audioLogger.Debug("Deleting Sample '%s'", GetName());
    buffer.Delete();
    HandleTable& table = Handles();
    if (handle >= 0 && handle < int(table.entries.size()) && table.entries[handle].valid) {
        table.entries[handle].valid = false;
        table.freeHandles.push_back(handle);
    }
}

bool Sample::Load() {
    audioLogger.Debug("Loading Sample '%s'", GetName());
    AudioData data = LoadSoundCodec(GetName());
    // A size of 0 is how a sound that could not be decoded shows itself.
    if (data.size != 0) {
        buffer.Feed(data);
        return true;
    }
    audioLogger.Debug("Couldn't load sound %s, it's empty!", GetName());
    return false;
}

// Frees only the buffer. The object and its handle live on for whoever still holds them.
void Sample::Cleanup() {
    buffer.Delete();
}

std::shared_ptr<Sample> SampleRegistry::Register(Str::StringRef nameRef) {
    std::string name = nameRef.str();
    auto it = samples.find(name);
    if (it != samples.end()) {
        // Asking for a known name marks it as wanted, which protects it from the sweep in
        // EndRegistration.
        it->second->keep = true;
        return it->second;
    }
    auto sample = std::make_shared<Sample>(name);
    // Outside a registration phase the sample is loaded at once, and a failed one is not stored,
    // so the next request tries again. During a phase it is stored unloaded and EndRegistration
    // does the work.
    if (!registering) {
        sample->loaded = sample->Load();
        if (!sample->loaded) {
            sample->failed = true;
            // This is still null while the default sample itself is being registered, and
            // CreateSampleRegistry recognises the failure by that.
            return defaultSample;
        }
    }
    samples.emplace(std::move(name), sample);
    return sample;
}

void SampleRegistry::BeginRegistration() {
    for (auto& entry : samples) {
        entry.second->keep = false;
    }
    registering = true;
}

void SampleRegistry::EndRegistration() {
    for (auto it = samples.begin(); it != samples.end();) {
        // A use count of 1 means that only the registry holds the sample. One with a handle is
        // also held by the handle table, so it stays even when nobody asked for it again.
        if (!it->second->keep && it->second.use_count() == 1) {
            it->second->Cleanup();
            it = samples.erase(it);
        } else {
            ++it;
        }
    }
    // Loading comes after the sweep, so the buffers of dropped samples are freed before new ones
    // are filled.
    for (auto it = samples.begin(); it != samples.end();) {
        Sample& sample = *it->second;
        if (!sample.loaded) {
            sample.loaded = sample.Load();
            if (!sample.loaded) {
                // The flag is set and the buffer freed before the erase, because the erase may
                // destroy the sample, and other holders can still see that it failed.
                sample.failed = true;
                sample.Cleanup();
                it = samples.erase(it);
                continue;
            }
        }
        ++it;
    }
    registering = false;
}

std::vector<std::string> SampleRegistry::SortedNames() const {
    std::vector<std::string> names;
    names.reserve(samples.size());
    for (const auto& entry : samples) {
        names.push_back(entry.first);
    }
    std::sort(names.begin(), names.end());
    return names;
}

SampleRegistry* GetSampleRegistry() {
    return RegistryHolder().get();
}

bool CreateSampleRegistry() {
    auto& holder = RegistryHolder();
    holder = std::make_unique<SampleRegistry>();
    // Registered outside a registration phase, so it is loaded right away and a missing file is
    // noticed here.
    std::shared_ptr<Sample> sample = holder->Register("sound/null");
    if (!sample) {
        holder.reset();
        return false;
    }
    holder->defaultSample = sample;
    GiveHandle(sample);
    return true;
}

void ReleaseSampleRegistry() {
    RegistryHolder().reset();
}

// The entries remain, so handles still resolve to their samples after the buffers are gone.
void ReleaseHandleTableBuffers() {
    for (HandleEntry& entry : Handles().entries) {
        if (entry.valid && entry.sample) {
            entry.sample->Cleanup();
        }
    }
}

// Returns null only when there is no registry. Names that fail to load share the default sample
// and its handle.
std::shared_ptr<Sample> RegisterSample(Str::StringRef name) {
    SampleRegistry* registry = GetSampleRegistry();
    if (registry == nullptr) {
        return nullptr;
    }
    std::shared_ptr<Sample> sample = registry->Register(name);
    if (!sample || sample->failed) {
        sample = registry->defaultSample;
    }
    GiveHandle(sample);
    return sample;
}

std::shared_ptr<Sample> SampleOfHandle(int handle) {
    const HandleTable& table = Handles();
    if (handle < 0 || handle >= int(table.entries.size()) || !table.entries[handle].valid) {
        return nullptr;
    }
    return table.entries[handle].sample;
}

int RegisterSFX(const std::string& name) {
    if (!IsInitialised()) {
        return 0;
    }
    return RegisterSample(name)->handle;
}

void BeginRegistration() {
    if (IsInitialised() && GetSampleRegistry()) {
        GetSampleRegistry()->BeginRegistration();
    }
}

void EndRegistration() {
    if (IsInitialised() && GetSampleRegistry()) {
        GetSampleRegistry()->EndRegistration();
    }
}

}  // namespace Audio
