#pragma once

// Upkeep of a record's C-compatible view and of the descriptions that
// follow the value text.

#include <string>

#include "core/CvarMap.h"

namespace Cvar {

// When a record is created and each time it is registered.
void SetUpLegacyView(const std::string& key, CvarRecord& record);
// After every change of the record's value.
void UpdateLegacyView(CvarRecord& record);
// A record with a proxy: "\"value^*\" - proxyDescription", and the command's
// description "cvar - " followed by it.
void SetProxyDescription(const std::string& key, CvarRecord& record, Str::StringRef proxyDescription);

}  // namespace Cvar
