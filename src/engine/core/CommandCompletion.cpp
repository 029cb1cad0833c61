/*
 * Builds the candidate list for the word being completed. CompleteArgument matches the first word
 * against the registered command names and hands later words to that command's own Complete. Long
 * name lists are shortened by SortCompletions, which folds names sharing a segment into one entry.
 * AddPrefixCompletions only appends matches from a table, so sorting is left to its caller.
 */
#include "core/Command.h"

#include "core/CommandLog.h"

#include <algorithm>

namespace Cmd {

// Works in place with a read index i and a write index out that never passes i. For "cg_a", "cg_b"
// and "r_x" the common prefix is empty, so the first two fold into "cg_" and "r_x" stays.
void SortCompletions(CompletionResult& candidates) {
    if (candidates.empty()) {
        return;
    }
    std::sort(candidates.begin(), candidates.end());

    const std::string& first = candidates.front().first;
    const std::string& last = candidates.back().first;
    // In a sorted list, what the first and last names share is shared by all names between them.
    size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common]) {
        common++;
    }

    // Candidates that agree up to the next "." or "_" after the common prefix
    // are contiguous once sorted; each such run collapses into that segment.
    size_t out = 0;
    size_t i = 0;
    while (i < candidates.size()) {
        const std::string& name = candidates[i].first;
        size_t separator = name.find_first_of("._", common);
        size_t groupEnd = i + 1;
        if (separator != std::string::npos && i + 1 < candidates.size()) {
            size_t span = separator - common + 1;
            while (groupEnd < candidates.size()) {
                const std::string& other = candidates[groupEnd].first;
                // The size test also keeps compare's start position within the other name.
                if (other.size() <= separator || other.compare(common, span, name, common, span) != 0) {
                    break;
                }
                groupEnd++;
            }
        }
        if (groupEnd - i > 1) {
            // A folded entry stands for several names, so its description is left empty.
            candidates[out] = {name.substr(0, separator + 1), std::string()};
        } else if (out != i) {
            // Skipped when both indexes agree, which avoids moving an element onto itself.
            candidates[out] = std::move(candidates[i]);
        }
        out++;
        i = groupEnd;
    }
    candidates.erase(candidates.begin() + out, candidates.end());
}

CompletionResult CompleteArgument(const Args& args, int argNum) {
    CommandLog().Debug("Completing argument %i of '%s'", argNum, JoinArgs(args, 0));
    if (args.empty()) {
        return {};
    }
    if (argNum <= 0) {
        return CompleteCommandNames(args[0]);
    }
    const CommandRecord* record = FindCommand(GetCommandMap(), args[0]);
    if (!record) {
        return {};
    }
    // An index past the last word means a new word is starting, so the prefix is empty.
    std::string prefix = static_cast<size_t>(argNum) < args.size() ? args[argNum] : std::string();
    return record->command->Complete(argNum, args, prefix);
}

CompletionResult CompleteCommandNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const auto& [name, record] : GetCommandMap()) {
        if (Str::StartsWithIgnoreCase(prefix, name)) {
            result.emplace_back(name, record.description);
        }
    }
    SortCompletions(result);
    return result;
}

void AddPrefixCompletions(CompletionResult& res, Str::StringRef prefix, const CompletionItem* table,
                          size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (Str::StartsWithIgnoreCase(prefix, table[i].name)) {
            res.emplace_back(table[i].name, table[i].description);
        }
    }
}

}  // namespace Cmd
