#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/printf.h>

#include "core/Command.h"
#include "core/CvarLegacyView.h"
#include "core/CvarMap.h"
#include "core/Log.h"
#include "core/Sys.h"

namespace Cvar {

int changedFlags = 0;

namespace {

bool cheatsAllowed = true;

constexpr size_t MAX_VALUE_BYTES = size_t(1) << 20;

// The variables that choose how game modules are loaded and confined.
bool IsModuleHostingName(Str::StringRef name) {
    return name.size() >= 3 && Str::EqualsIgnoreCase(Str::StringRef(name.data(), 3), "vm.");
}

// Outside text may not change these; true (with the refusal logged) when
// the running text is outside text.
bool RefuseOutsideChange(Str::StringRef name, const CvarRecord* record, const char* what) {
    if (!Cmd::IsOutsideText()) {
        return false;
    }
    if (record && (record->flags & SECRET)) {
        return Cmd::RefuseOutsideText(fmt::sprintf("%s the secret variable %s", what, name.view()));
    }
    if (IsModuleHostingName(name)) {
        return Cmd::RefuseOutsideText(fmt::sprintf("%s the variable %s", what, name.view()));
    }
    return false;
}

uint64_t Load8(const char* p) {
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
}

uint64_t Load4(const char* p) {
    uint32_t word;
    memcpy(&word, p, 4);
    return word;
}

uint64_t MixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9e3779b97f4a7c15ull;
    return hash ^ (hash >> 32);
}

// The one command object behind every variable name: prints the variable
// or sets it.
class CvarCommand : public Cmd::CmdBase {
public:
    CvarCommand() : CmdBase(Cmd::CVAR) {}

    void Run(const Cmd::Args& args) const override {
        CvarRecord* record = FindRecord(args[0]);
        if (!record) {
            return;
        }
        if (args.size() < 2) {
            if ((record->flags & SECRET) && Cmd::RefuseOutsideText("show the secret variable " + args[0])) {
                return;
            }
            Print("\"%s\" - %s ^*- default: \"%s^*\"", args[0], record->description, record->resetValue);
        } else {
            SetValue(args[0], args[1]);
        }
    }
};

// Built on first use: registrations start in static initialisers.
const CvarCommand& TheCvarCommand() {
    static const CvarCommand command;
    return command;
}

// The entry of a name, spelled as the record was first created.
CvarMap::iterator FindEntry(Str::StringRef name) {
    return GetCvarMap().find(name);
}

CvarRecord& Insert(Str::StringRef name, std::unique_ptr<CvarRecord> record, std::string commandDescription) {
    auto [it, inserted] = GetCvarMap().emplace(name.str(), std::move(record));
    CvarRecord& stored = *it->second;
    Cmd::AddCommand(it->first, &TheCvarCommand(), std::move(commandDescription));
    SetUpLegacyView(it->first, stored);
    return stored;
}

// Hands a text to the proxy; on acceptance the description follows the
// record's value.
bool OfferToProxy(const std::string& key, CvarRecord& record, Str::StringRef text, std::string* explanation) {
    OnValueChangedResult result = record.proxy->OnValueChanged(text);
    if (result.success) {
        SetProxyDescription(key, record, result.description);
        return true;
    }
    if (explanation) {
        *explanation = std::move(result.description);
    }
    return false;
}

}  // namespace

size_t CvarNameHash::operator()(Str::StringRef name) const {
    // Setting bit 0x20 of every byte maps each ASCII capital onto its small
    // letter, so names equal ignoring case hash alike; the few other bytes
    // it merges (such as "@" and "`") only cost a comparison.
    constexpr uint64_t caseBits = 0x2020202020202020ull;
    const char* p = name.data();
    size_t n = name.size();
    uint64_t hash = 0xcbf29ce484222325ull ^ (n * 0xff51afd7ed558ccdull);
    if (n >= 8) {
        // Whole words, then the last eight bytes (overlapping the previous
        // word), so no byte-wise tail loop is needed.
        const char* last = p + n - 8;
        for (; p < last; p += 8) {
            hash = MixWord(hash, Load8(p) | caseBits);
        }
        hash = MixWord(hash, Load8(last) | caseBits);
    } else if (n >= 4) {
        hash = MixWord(hash, ((Load4(p) << 32) | Load4(p + n - 4)) | caseBits);
    } else if (n > 0) {
        uint64_t word = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
                        (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
                        static_cast<unsigned char>(p[n - 1]);
        hash = MixWord(hash, word | caseBits);
    }
    hash *= 0xc4ceb9fe1a85ec53ull;
    return static_cast<size_t>(hash ^ (hash >> 29));
}

bool CvarNameEqual::operator()(Str::StringRef a, Str::StringRef b) const {
    if (a.size() != b.size()) {
        return false;
    }
    // Most lookups spell the name as it was registered.
    if (memcmp(a.data(), b.data(), a.size()) == 0) {
        return true;
    }
    return Str::EqualsIgnoreCase(a, b);
}

CvarMap& GetCvarMap() {
    static CvarMap map;
    return map;
}

CvarRecord* FindRecord(Str::StringRef name) {
    CvarMap& map = GetCvarMap();
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second.get();
}

void SetCommandDescription(Str::StringRef name, std::string description) {
    Cmd::CommandRecord* command = Cmd::FindCommand(Cmd::GetCommandMap(), name);
    if (command && command->command == &TheCvarCommand()) {
        command->description = std::move(description);
    }
}

CvarProxy::~CvarProxy() {
    // A proxy that goes away while registered leaves the record user-created
    // instead of dangling.
    CvarRecord* record = FindRecord(name);
    if (record && record->proxy == this) {
        Unregister(name);
    }
}

bool Register(CvarProxy* proxy, Str::StringRef name, std::string description, int flags,
              Str::StringRef defaultValue) {
    auto it = FindEntry(name);
    if (it != GetCvarMap().end()) {
        const std::string& key = it->first;
        CvarRecord& record = *it->second;
        if (proxy && record.proxy) {
            Log::Warn("Cvar %s cannot be registered twice", name.view());
            return false;
        }
        // A registration without a proxy (the C-style interface) keeps a
        // typed variable that already interprets the record, so that it goes
        // on hearing of changes.
        if (!proxy) {
            proxy = record.proxy;
        }
        record.flags = (record.flags & ~USER_CREATED) | flags;
        record.proxy = proxy;
        // Outside text may have made the record before it became secret:
        // a secret never starts with a value that outside text chose.
        if ((flags & SECRET) && record.writer) {
            record.value = defaultValue.str();
            record.latchedValue.reset();
            record.writer.reset();
        }
        if ((flags & READ_ONLY) || ((flags & CHEAT) && !cheatsAllowed)) {
            record.value = defaultValue.str();
        }
        record.resetValue = defaultValue.str();
        record.description.clear();
        if (proxy) {
            std::string explanation;
            if (!OfferToProxy(key, record, record.value, nullptr) &&
                !OfferToProxy(key, record, record.resetValue, &explanation)) {
                Log::Notice("Default value '%s' is not correct for cvar '%s': %s", record.resetValue, key,
                            explanation);
            }
        }
        SetUpLegacyView(key, record);
        return true;
    }

    if (!Cmd::IsValidCvarName(name)) {
        Log::Notice("Invalid cvar name '%s'", name.view());
        return false;
    }
    auto record = std::make_unique<CvarRecord>();
    record->value = defaultValue.str();
    record->resetValue = defaultValue.str();
    record->flags = flags;
    record->description = fmt::sprintf("\"%s^*\" - %s", defaultValue.view(), description);
    record->proxy = proxy;
    std::string commandDescription = "cvar - " + record->description;
    Insert(name, std::move(record), std::move(commandDescription));
    return true;
}

void InternalSetValue(Str::StringRef name, Str::StringRef value, bool force, bool warnOnForce) {
    auto it = FindEntry(name);
    if (RefuseOutsideChange(name, it == GetCvarMap().end() ? nullptr : it->second.get(), "set")) {
        return;
    }
    // "concat v v v" doubles a value; a few dozen such commands would take
    // every byte of memory.
    if (value.size() > MAX_VALUE_BYTES) {
        Log::Notice("Value of %zu bytes refused for cvar %s: at most %zu", static_cast<size_t>(value.size()),
                    name.view(), MAX_VALUE_BYTES);
        return;
    }
    if (it == GetCvarMap().end()) {
        if (!Cmd::IsValidCvarName(name)) {
            Log::Notice("Invalid cvar name '%s'", name.view());
            return;
        }
        auto record = std::make_unique<CvarRecord>();
        record->value = value.str();
        record->resetValue = value.str();
        record->flags = USER_CREATED;
        record->writer = Cmd::CurrentOrigin();
        Insert(name, std::move(record), "");
        return;
    }
    const std::string& key = it->first;
    CvarRecord& record = *it->second;

    if (!(record.flags & USER_CREATED)) {
        if ((record.flags & READ_ONLY) && !force) {
            Log::Notice("%s is read only.", name.view());
            return;
        }
        if ((record.flags & INIT_ONLY) && !(record.flags & READ_ONLY) && !force) {
            Log::Notice("%s can only be set at program initalization.", name.view());
            return;
        }
        if (force && warnOnForce && !(record.flags & (READ_ONLY | INIT_ONLY))) {
            Log::Notice("SetValueForce called on non-ROM cvar '%s'", name.view());
        }
        if ((record.flags & CHEAT) && !cheatsAllowed) {
            Log::Notice("%s is cheat-protected.", name.view());
            return;
        }
    }

    if (record.flags & ARCHIVE_ON_SET) {
        record.flags |= ARCHIVED;
    }

    if (!record.proxy) {
        record.value = value.str();
        record.writer = Cmd::CurrentOrigin();
        UpdateLegacyView(record);
        return;
    }

    OnValueChangedResult result = record.proxy->OnValueChanged(value);
    if (!result.success) {
        Log::Notice("Value '%s^*' is not valid for cvar %s: %s", value.view(), name.view(),
                    result.description);
        return;
    }
    if ((record.flags & LATCHED) && value.view() != record.value) {
        SetProxyDescription(key, record,
                            fmt::sprintf("%s - latched value \"%s^*\"", result.description, value.view()));
        // The typed object keeps holding the current value until Latch; if it
        // no longer takes that text (it refused it at registration), its
        // default is what it held before.
        if (!record.proxy->OnValueChanged(record.value).success) {
            record.proxy->OnValueChanged(record.resetValue);
        }
        Log::Notice("The change to %s will take effect after restart.", name.view());
        record.latchedValue = value.str();
        record.writer = Cmd::CurrentOrigin();
        return;
    }
    record.latchedValue.reset();
    record.value = value.str();
    record.writer = Cmd::CurrentOrigin();
    SetProxyDescription(key, record, result.description);
    UpdateLegacyView(record);
}

void SetValue(Str::StringRef name, Str::StringRef value) {
    InternalSetValue(name, value, false, false);
}

void SetValueForce(Str::StringRef name, Str::StringRef value) {
    InternalSetValue(name, value, true, true);
}

std::string GetValue(Str::StringRef name) {
    CvarRecord* record = FindRecord(name);
    if (!record) {
        return std::string();
    }
    if ((record->flags & SECRET) && Cmd::RefuseOutsideText("read the secret variable " + name.str())) {
        return std::string();
    }
    return record->value;
}

bool IsSecret(Str::StringRef name) {
    CvarRecord* record = FindRecord(name);
    return record && (record->flags & SECRET);
}

Cmd::OriginPtr ValueOrigin(Str::StringRef name) {
    CvarRecord* record = FindRecord(name);
    return record ? record->writer : nullptr;
}

void Latch(CvarProxy& proxy) {
    auto it = FindEntry(proxy.Name());
    if (it == GetCvarMap().end() || !it->second->proxy) {
        Sys::Error("cvar %s not registered", proxy.Name());
    }
    const std::string& key = it->first;
    CvarRecord& record = *it->second;
    record.flags |= LATCHED;
    if (!record.latchedValue) {
        return;
    }
    changedFlags |= record.flags;
    record.value = std::move(*record.latchedValue);
    record.latchedValue.reset();
    UpdateLegacyView(record);
    if (!OfferToProxy(key, record, record.value, nullptr)) {
        Log::Warn("BUG: failed setting cvar %s to latched value", key);
    }
}

bool AddFlags(Str::StringRef name, int flags) {
    CvarRecord* record = FindRecord(name);
    if (!record || RefuseOutsideChange(name, record, "flag")) {
        return false;
    }
    if ((record->flags & TEMPORARY) && (flags & (ARCHIVE_ON_SET | ARCHIVED))) {
        Log::Notice("Cvar '%s' is temporary and will not be archived", name.view());
        flags &= ~(ARCHIVE_ON_SET | ARCHIVED);
    }
    changedFlags |= flags;
    record->flags |= flags;
    return true;
}

bool ClearFlags(Str::StringRef name, int flags) {
    CvarRecord* record = FindRecord(name);
    if (!record || RefuseOutsideChange(name, record, "flag")) {
        return false;
    }
    changedFlags |= flags;
    record->flags &= ~flags;
    return true;
}

void Unregister(Str::StringRef name) {
    CvarRecord* record = FindRecord(name);
    if (!record) {
        return;
    }
    record->flags |= USER_CREATED;
    record->proxy = nullptr;
}

LegacyView* FindLegacyView(Str::StringRef name) {
    CvarRecord* record = FindRecord(name);
    return record ? &record->legacy : nullptr;
}

void SetCheatsAllowed(bool allowed) {
    cheatsAllowed = allowed;
    if (allowed) {
        return;
    }
    // Collected first: a proxy's callback may register variables, which
    // would invalidate a walk of the map. A pending latched value goes too:
    // the next Latch would otherwise put a cheat value into effect while
    // cheats are forbidden.
    std::vector<std::pair<std::string, CvarRecord*>> cheats;
    for (auto& [key, record] : GetCvarMap()) {
        if ((record->flags & CHEAT) && (record->value != record->resetValue || record->latchedValue)) {
            cheats.emplace_back(key, record.get());
        }
    }
    for (auto& [key, record] : cheats) {
        record->latchedValue.reset();
        record->value = record->resetValue;
        UpdateLegacyView(*record);
        if (record->proxy) {
            std::string explanation;
            if (!OfferToProxy(key, *record, record->resetValue, &explanation)) {
                Log::Notice("Default value '%s' is not correct for cvar '%s': %s", record->resetValue, key,
                            explanation);
            }
        }
    }
}

void Shutdown() {
    GetCvarMap().clear();
}

namespace {
// The shared command and the variable commands exist before main.
struct InitCommands {
    InitCommands() {
        TheCvarCommand();
        InitCvarCommands();
    }
} initCommands;
}  // namespace

}  // namespace Cvar
