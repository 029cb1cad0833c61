/*
 * Keeps the C-style copy of a record in step with its value, and rebuilds the descriptions that
 * quote that value. Registration goes through SetUpLegacyView, which applies a pending latched
 * text; later changes go through UpdateLegacyView, which for a LEGACY_LATCH variable only stores
 * the new text as pending. In both, the view's string is settled first, because the numbers and
 * the plain description are derived from it.
 */
#include "core/CvarLegacyView.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/printf.h>

#include "core/Command.h"
#include "core/Log.h"

namespace Cvar {

namespace {

std::unique_ptr<char[]> CopyText(Str::StringRef text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void SetViewString(CvarRecord& record, Str::StringRef text) {
    // Assigning the owner frees the previous text, so the view's pointer must be replaced right
    // after it.
    record.legacyString = CopyText(text);
    record.legacy.string = record.legacyString.get();
}

// A null text drops the pending value and leaves latchedString null.
void SetViewLatched(CvarRecord& record, std::unique_ptr<char[]> text) {
    record.legacyLatched = std::move(text);
    record.legacy.latchedString = record.legacyLatched.get();
}

// The leading number as the C library reads it, 0 when there is none; the
// integer saturates instead of overflowing.
void ReadNumbers(CvarRecord& record) {
    // Reads the view's string, not record.value, so while a change is pending the numbers still
    // match the old text. "12abc" gives 12 and "abc" gives 0.
    const char* text = record.legacy.string;
    record.legacy.value = static_cast<float>(strtod(text, nullptr));
    errno = 0;
    long integer = strtol(text, nullptr, 10);
    // Where long has 64 bits, "3000000000" arrives here whole and is cut to INT_MAX; where it has
    // 32, strtol has already saturated.
    if (integer > INT_MAX) {
        integer = INT_MAX;
    } else if (integer < INT_MIN) {
        integer = INT_MIN;
    }
    record.legacy.integer = static_cast<int>(integer);
}

// Records without a proxy describe themselves by their value alone.
void RefreshPlainDescription(CvarRecord& record) {
    if (record.proxy) {
        return;
    }
    if ((record.flags & LEGACY_LATCH) && record.legacy.latchedString) {
        record.description = fmt::sprintf("\"%s^*\" - latched value \"%s^*\"", record.legacy.string,
                                          record.legacy.latchedString);
    } else {
        record.description = fmt::sprintf("\"%s^*\"", record.value);
    }
    SetCommandDescription(record.legacy.name, record.description);
}

// Also runs when a change is merely latched, so modified and changedFlags report pending changes
// too.
void MarkChanged(CvarRecord& record) {
    record.legacy.modified = true;
    ReadNumbers(record);
    changedFlags |= record.legacy.flags;
    RefreshPlainDescription(record);
}

}  // namespace

void SetUpLegacyView(const std::string& key, CvarRecord& record) {
    // The name is copied once, so its pointer stays the same when the variable is registered
    // again.
    if (!record.legacy.name) {
        record.legacyName = CopyText(key);
        record.legacy.name = record.legacyName.get();
    }
    record.legacyReset = CopyText(record.resetValue);
    record.legacy.resetString = record.legacyReset.get();
    // Copied before MarkChanged, which adds these bits to changedFlags.
    record.legacy.flags = record.flags;

    if ((record.flags & LEGACY_LATCH) && record.legacy.latchedString) {
        // The pending buffer itself becomes the current string: with "1" shown and "2" pending,
        // the view now reads "2" and nothing is pending.
        record.legacyString = std::move(record.legacyLatched);
        record.legacy.string = record.legacyString.get();
        record.legacy.latchedString = nullptr;
    } else if (record.legacy.string && Str::EqualsIgnoreCase(record.legacy.string, record.value)) {
        // The text is unchanged, so modified and changedFlags are left alone.
        ReadNumbers(record);
        RefreshPlainDescription(record);
        return;
    } else {
        SetViewString(record, record.value);
    }
    MarkChanged(record);
}

void UpdateLegacyView(CvarRecord& record) {
    if (!record.legacy.string) {
        SetViewString(record, record.value);
        MarkChanged(record);
        return;
    }
    if (Str::EqualsIgnoreCase(record.legacy.string, record.value)) {
        if (record.flags & LEGACY_LATCH) {
            // Setting the shown text again cancels a pending change: with "1" shown and "2"
            // pending, a set to "1" leaves nothing waiting.
            SetViewLatched(record, nullptr);
        }
        record.legacy.modified = false;
        ReadNumbers(record);
        RefreshPlainDescription(record);
        return;
    }
    if (record.flags & LEGACY_LATCH) {
        Log::Notice("The change to %s will take effect after restart.", record.legacy.name);
        SetViewLatched(record, CopyText(record.value));
    } else {
        SetViewString(record, record.value);
    }
    MarkChanged(record);
}

void SetProxyDescription(const std::string& key, CvarRecord& record, Str::StringRef proxyDescription) {
    // Built from the new value, so it has to be called again after each change.
    record.description = fmt::sprintf("\"%s^*\" - %s", record.value, proxyDescription.view());
    SetCommandDescription(key, "cvar - " + record.description);
}

}  // namespace Cvar
