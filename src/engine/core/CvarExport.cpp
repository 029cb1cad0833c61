/*
 * Produces the registry's outward forms: an info string of the variables with given flags, the
 * archive text, and name completions. Each function makes one pass over the record map and picks
 * records by flag or prefix; the records themselves are not changed.
 */
#include <vector>

#include <fmt/printf.h>

#include "core/Command.h"
#include "core/CvarMap.h"
#include "core/InfoString.h"

namespace Cvar {

const char* GetInfoString(int flagMask, bool big) {
    static char info[MAX_BIG_INFO_STRING];
    // The buffer outlives the call, so the previous result must be emptied first.
    info[0] = '\0';
    // Collected first: Info_SetValueForKey logs, and nothing may change the
    // map while it is walked.
    std::vector<std::pair<const std::string*, const CvarRecord*>> selected;
    for (const auto& [key, record] : GetCvarMap()) {
        if (record->flags & flagMask) {
            selected.emplace_back(&key, record.get());
        }
    }
    for (const auto& [key, record] : selected) {
        Info_SetValueForKey(info, key->c_str(), record->value.c_str(), big);
    }
    return info;
}

std::string& WriteVariables(std::string& out) {
    std::string text;
    for (const auto& [key, record] : GetCvarMap()) {
        if (!(record->flags & ARCHIVED) || (record->flags & TEMPORARY)) {
            continue;
        }
        // A pending latched text takes precedence, so the archive holds the value waiting to take
        // effect.
        Str::StringRef value = record->legacy.latchedString ? Str::StringRef(record->legacy.latchedString)
                                                            : Str::StringRef(record->value);
        // Escaping keeps a value with spaces one word when the line is run.
        text += fmt::sprintf("seta %s %s\n", key, Cmd::EscapeArgument(value));
    }
    out = std::move(text);
    return out;
}

std::vector<std::pair<std::string, std::string>> CompleteName(Str::StringRef prefix) {
    Cmd::CompletionResult result;
    for (const auto& [key, record] : GetCvarMap()) {
        if (Str::StartsWithIgnoreCase(prefix, key)) {
            result.emplace_back(key, record->description);
        }
    }
    Cmd::SortCompletions(result);
    return result;
}

}  // namespace Cvar
