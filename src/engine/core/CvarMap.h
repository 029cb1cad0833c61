#pragma once

// The registry's records, for the registry's own units and their tests.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/Cvar.h"
#include "core/Str.h"

namespace Cvar {

// One per variable; allocated once and never moved, because C-style code
// keeps pointers to its view.
struct CvarRecord {
    std::string value;  // the authority; the typed value and the view derive from it
    std::string resetValue;
    std::optional<std::string> latchedValue;  // pending value of a LATCHED variable
    int flags = 0;
    std::string description;  // always starts with the quoted value
    CvarProxy* proxy = nullptr;
    LegacyView legacy{};
    // Who wrote the value last: null for the user and the engine.
    Cmd::OriginPtr writer;

    // Owners of the view's strings; the view's pointers point into them.
    std::unique_ptr<char[]> legacyName;
    std::unique_ptr<char[]> legacyString;
    std::unique_ptr<char[]> legacyReset;
    std::unique_ptr<char[]> legacyLatched;
};

// Hash and equality of names ignoring ASCII case, like Str::CaseInsensitiveHash
// and Str::EqualsIgnoreCase, but eight bytes at a time and without building a
// lower-case copy: names are looked up by other code every frame. Hash
// values are never stored or sent; only "equal names hash equally" binds.
// The hash is deliberately not noexcept, so that the map caches each node's
// hash and compares it before the names.
struct CvarNameHash {
    using is_transparent = void;
    size_t operator()(Str::StringRef name) const;
    size_t operator()(const std::string& name) const { return (*this)(Str::StringRef(name)); }
    size_t operator()(const char* name) const { return (*this)(Str::StringRef(name)); }
};
struct CvarNameEqual {
    using is_transparent = void;
    bool operator()(Str::StringRef a, Str::StringRef b) const;
};

// Keys keep the letter case with which the record was first created.
using CvarMap = std::unordered_map<std::string, std::unique_ptr<CvarRecord>, CvarNameHash, CvarNameEqual>;

// Created on first use: variables register from static initialisers in no
// fixed order.
CvarMap& GetCvarMap();

// Registers "set", "setu", "sets", "seta", "reset" and "listCvars"; run by
// the registry's file-scope initialiser, which also links them in.
void InitCvarCommands();

// The record of a name, or null.
CvarRecord* FindRecord(Str::StringRef name);

// Changes the description of the variable's command. A variable created
// under a name that another command (a built-in, an alias) already had has
// no command of its own and leaves that command's description alone.
void SetCommandDescription(Str::StringRef name, std::string description);

}  // namespace Cvar
