#pragma once

// Console variables: one process-wide registry of records keyed by name
// without regard to ASCII case, and the typed variables that code declares
// as file-scope objects.
//
// Threads: the registry belongs to the main thread (it is built during
// static initialisation and changed by start-up, commands and the frame).
// A typed variable of a trivially copyable type (bool, int, unsigned int,
// float, Log::Level, ServerPrivate) keeps its value in an atomic, so any
// thread may call Get() on it; only the main thread sets it.
//
// Failures: refused sets and registrations are logged on the "default"
// logger and leave the record as it was; nothing here throws, except the
// fatal errors of Latch and of a typed read by name that cannot parse.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/CommandOrigin.h"
#include "core/Str.h"

namespace Cvar {

// Flag bits of a variable.
enum : int {
    ARCHIVE_ON_SET = 0x0001,  // every accepted set also adds ARCHIVED
    USER_INFO = 0x0002,
    SERVER_INFO = 0x0004,
    SYSTEM_INFO = 0x0008,
    INIT_ONLY = 0x0010,     // only forced sets change it
    LEGACY_LATCH = 0x0020,  // the C view keeps its old text until registered again
    READ_ONLY = 0x0040,     // only forced sets change it; registering puts the default back
    USER_CREATED = 0x0080,  // the record has no proxy
    TEMPORARY = 0x0100,     // never archived
    CHEAT = 0x0200,         // refused while cheats are not allowed
    SECRET = 0x0400,        // outside text may neither read, expand nor set it (passwords)
    ARCHIVED = 0x4000,      // written by WriteVariables
    LATCHED = 0x8000,       // changes wait for Latch
};

// Union of the flag bits of variables changed since each consumer last
// cleared its bits (main thread only).
extern int changedFlags;

// What a proxy answers to a text: accepted with its description, or refused
// with an explanation.
struct OnValueChangedResult {
    bool success;
    std::string description;
};

// The object that interprets a variable's text. The registry does not own
// it; a proxy that is destroyed while registered detaches itself, so the
// registry never holds a dangling pointer.
class CvarProxy {
public:
    CvarProxy(std::string name, int flags, std::string defaultValue);
    CvarProxy(const CvarProxy&) = delete;
    CvarProxy& operator=(const CvarProxy&) = delete;
    virtual ~CvarProxy();

    // Called by the registry with every text it wants the variable to take.
    virtual OnValueChangedResult OnValueChanged(Str::StringRef text) = 0;

    // Cvar::Register with this proxy; false when the name is invalid or
    // already has a proxy.
    bool Register(std::string description);
    // The ordinary unforced set of this variable's name.
    void SetValue(std::string value);

    const std::string& Name() const { return name; }
    int Flags() const { return flags; }
    const std::string& DefaultValue() const { return defaultValue; }

protected:
    std::string name;
    int flags;
    std::string defaultValue;
};

// The C-compatible view of a record, read directly by the C-style code. Its
// strings are owned by the record; the pointer to the view stays valid until
// Cvar::Shutdown.
struct LegacyView {
    char* name;
    char* string;
    char* resetString;
    char* latchedString;
    int flags;
    bool modified;
    float value;
    int integer;
};

// Registry operations. Names are looked up ignoring ASCII case. A value
// longer than 1 MiB is refused with a notice, whoever sets it.
bool Register(CvarProxy* proxy, Str::StringRef name, std::string description, int flags,
              Str::StringRef defaultValue);
void SetValue(Str::StringRef name, Str::StringRef value);
void SetValueForce(Str::StringRef name, Str::StringRef value);
void InternalSetValue(Str::StringRef name, Str::StringRef value, bool force, bool warnOnForce);
// The empty text when there is no record. Outside text (Cmd::IsOutsideText)
// reads a secret variable as the empty text, and its sets and flag changes
// of secret and "vm.*" variables are refused.
std::string GetValue(Str::StringRef name);
// True when the variable exists and is flagged SECRET.
bool IsSecret(Str::StringRef name);
// The origin of the text that last wrote the value; null for the user.
// Code that runs a variable's value as commands runs it with this origin.
Cmd::OriginPtr ValueOrigin(Str::StringRef name);
// Fatal when the proxy's name has no record or no proxy.
void Latch(CvarProxy& proxy);
bool AddFlags(Str::StringRef name, int flags);
bool ClearFlags(Str::StringRef name, int flags);
void Unregister(Str::StringRef name);
LegacyView* FindLegacyView(Str::StringRef name);
// A static buffer that the next call overwrites (main thread only).
const char* GetInfoString(int flagMask, bool big);
// Replaces `out` with one "seta" line per archived variable.
std::string& WriteVariables(std::string& out);
// Sorted and reduced (name, description) pairs, as Cmd::CompletionResult.
std::vector<std::pair<std::string, std::string>> CompleteName(Str::StringRef prefix);
void SetCheatsAllowed(bool allowed);
// Frees every record (pedantic shutdown only): views handed out die with it.
void Shutdown();

// Per-type parsing, formatting and type words. Overloads for other types
// (Log::Level) live beside those types so that argument-dependent lookup
// finds them.
bool ParseCvarValue(Str::StringRef text, bool& out);
bool ParseCvarValue(Str::StringRef text, int& out);
bool ParseCvarValue(Str::StringRef text, unsigned int& out);
bool ParseCvarValue(Str::StringRef text, float& out);
bool ParseCvarValue(Str::StringRef text, std::string& out);
std::string SerializeCvarValue(bool value);
std::string SerializeCvarValue(int value);
std::string SerializeCvarValue(unsigned int value);
std::string SerializeCvarValue(float value);
std::string SerializeCvarValue(const std::string& value);
const char* GetCvarTypeName(bool*);
const char* GetCvarTypeName(int*);
const char* GetCvarTypeName(unsigned int*);
const char* GetCvarTypeName(float*);
const char* GetCvarTypeName(std::string*);

}  // namespace Cvar

// How much a server advertises itself.
enum class ServerPrivate : int {
    ADVERTISE_ALL = 0,    // advertise everything
    NO_ADVERTISE = 1,     // not advertised, but replies to status queries
    NO_STATUS = 2,        // no status replies, but accepts connections
    LAN_CONNECTIONS = 3,  // accepts LAN connections only
};
bool ParseCvarValue(Str::StringRef text, ServerPrivate& out);
std::string SerializeCvarValue(ServerPrivate value);
const char* GetCvarTypeName(ServerPrivate*);

namespace Cvar {

// Fatal error "Failed to deserialize cvar %s with value: %s"; kept out of
// line so that this header need not know the error service.
[[noreturn]] void FailedToDeserialize(Str::StringRef name, Str::StringRef value);

// Selects a constructor that leaves registration to the most-derived class,
// so that the description registered carries every decorator's suffix.
struct DeferRegistration {};

namespace detail {
template <typename T, bool Atomic = std::is_trivially_copyable_v<T>>
class ValueCell {
public:
    explicit ValueCell(T v) : value_(v) {}
    T Load() const { return value_.load(std::memory_order_relaxed); }
    void Store(T v) { value_.store(v, std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};
template <typename T>
class ValueCell<T, false> {
public:
    explicit ValueCell(T v) : value_(std::move(v)) {}
    const T& Load() const { return value_; }
    void Store(T v) { value_ = std::move(v); }

private:
    T value_;
};
}  // namespace detail

template <typename T>
class Cvar : public CvarProxy {
public:
    using value_type = T;

    Cvar(std::string name, std::string description, int flags, T defaultValue)
        : Cvar(DeferRegistration{}, std::move(name), std::move(description), flags, std::move(defaultValue)) {
        RegisterTyped();
    }

    // The current value; a plain (relaxed atomic) read.
    decltype(auto) Get() const { return value_.Load(); }

    // Refused values are ignored silently; others go through the ordinary
    // unforced set, so read-only, init-only and cheat protection apply.
    void Set(T value) {
        if (!Validate(value).success) {
            return;
        }
        SetValue(SerializeCvarValue(value));
    }

    OnValueChangedResult OnValueChanged(Str::StringRef text) override {
        T parsed{};
        if (!ParseCvarValue(text, parsed)) {
            return {false, "value \"" + text.str() + "^*\" is not of type '" + TypeName() + "' as expected"};
        }
        OnValueChangedResult valid = Validate(parsed);
        if (!valid.success) {
            return valid;
        }
        value_.Store(std::move(parsed));
        return {true, TypeDescription()};
    }

    static std::string TypeName() { return GetCvarTypeName(static_cast<T*>(nullptr)); }

protected:
    Cvar(DeferRegistration, std::string name, std::string description, int flags, T defaultValue)
        : CvarProxy(std::move(name), flags, SerializeCvarValue(defaultValue)),
          value_(std::move(defaultValue)),
          description_(std::move(description)) {}

    virtual OnValueChangedResult Validate(const T&) { return {true, ""}; }
    virtual std::string DescriptionSuffix() const { return ""; }

    // "%s - %s%s": the type word, the declared description, the suffix.
    std::string TypeDescription() const { return TypeName() + " - " + description_ + DescriptionSuffix(); }
    void RegisterTyped() { Register(TypeDescription()); }

private:
    detail::ValueCell<T> value_;
    std::string description_;
};

// Inclusive bounds.
template <typename Base>
class Range : public Base {
public:
    using value_type = typename Base::value_type;

    Range(std::string name, std::string description, int flags, value_type defaultValue, value_type min,
          value_type max)
        : Range(DeferRegistration{}, std::move(name), std::move(description), flags, defaultValue, min, max) {
        this->RegisterTyped();
    }

protected:
    Range(DeferRegistration tag, std::string name, std::string description, int flags,
          value_type defaultValue, value_type min, value_type max)
        : Base(tag, std::move(name), std::move(description), flags, defaultValue), min_(min), max_(max) {}

    OnValueChangedResult Validate(const value_type& value) override {
        OnValueChangedResult base = Base::Validate(value);
        if (!base.success) {
            return base;
        }
        // Written so that a NaN float fails both tests.
        if (value >= min_ && value <= max_) {
            return {true, ""};
        }
        return {false, SerializeCvarValue(value) + " is not between " + SerializeCvarValue(min_) + " and " +
                           SerializeCvarValue(max_)};
    }
    std::string DescriptionSuffix() const override {
        return Base::DescriptionSuffix() + " - between " + SerializeCvarValue(min_) + " and " +
               SerializeCvarValue(max_);
    }

private:
    value_type min_;
    value_type max_;
};

// A changed-since-read flag, set after construction and after each accepted
// change.
template <typename Base>
class Modified : public Base {
public:
    using value_type = typename Base::value_type;

    template <typename... Args>
    explicit Modified(Args&&... args) : Base(DeferRegistration{}, std::forward<Args>(args)...) {
        this->RegisterTyped();
    }

    // The value when it changed since the last call, else nothing.
    std::optional<value_type> GetModifiedValue() {
        if (!modified_) {
            return std::nullopt;
        }
        modified_ = false;
        return value_type(this->Get());
    }

    OnValueChangedResult OnValueChanged(Str::StringRef text) override {
        OnValueChangedResult result = Base::OnValueChanged(text);
        if (result.success) {
            modified_ = true;
        }
        return result;
    }

protected:
    template <typename... Args>
    explicit Modified(DeferRegistration tag, Args&&... args) : Base(tag, std::forward<Args>(args)...) {}

private:
    bool modified_ = true;
};

// Calls a function with the new value after each accepted change (not for
// the default given at construction).
template <typename Base>
class Callback : public Base {
public:
    using value_type = typename Base::value_type;

    Callback(std::string name, std::string description, int flags, value_type defaultValue,
             std::function<void(value_type)> callback)
        : Callback(DeferRegistration{}, std::move(name), std::move(description), flags,
                   std::move(defaultValue), std::move(callback)) {
        this->RegisterTyped();
    }

    OnValueChangedResult OnValueChanged(Str::StringRef text) override {
        OnValueChangedResult result = Base::OnValueChanged(text);
        if (result.success) {
            callback_(value_type(this->Get()));
        }
        return result;
    }

protected:
    Callback(DeferRegistration tag, std::string name, std::string description, int flags,
             value_type defaultValue, std::function<void(value_type)> callback)
        : Base(tag, std::move(name), std::move(description), flags, std::move(defaultValue)),
          callback_(std::move(callback)) {}

private:
    std::function<void(value_type)> callback_;
};

// Reads a variable that the caller does not own, by name, as a typed value
// (main thread only). A text that does not parse is fatal.
template <typename T>
T GetTypedValue(Str::StringRef name) {
    std::string text = GetValue(name);
    T value{};
    if (!ParseCvarValue(Str::StringRef(text), value)) {
        FailedToDeserialize(name, text);
    }
    return value;
}

// The same for a variable that may not exist yet (its folder may not be
// running) or may hold another kind of text: `fallback` then.
template <typename T>
T GetTypedValue(Str::StringRef name, T fallback) {
    if (!FindLegacyView(name)) {
        return fallback;
    }
    std::string text = GetValue(name);
    T value{};
    if (!ParseCvarValue(Str::StringRef(text), value)) {
        return fallback;
    }
    return value;
}

}  // namespace Cvar
