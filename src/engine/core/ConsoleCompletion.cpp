#include <algorithm>

#include "core/core.h"
#include "core/ConsoleLine.h"

namespace Console {

namespace {

bool IsBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text after the last complete command (";" or a line feed outside
// quotes and comments).
std::string LastCommand(const std::string& text) {
    // The blank sentinel tells a terminator at the very end apart from no
    // terminator at all: the scan then stops before the sentinel, not at
    // the end.
    std::string scanned = text + ' ';
    const char* begin = scanned.data();
    const char* end = begin + scanned.size();
    const char* last = begin;
    for (;;) {
        const char* next = Cmd::FindCommandEnd(last, end);
        if (next >= end || next <= last) {
            break;
        }
        last = next;
    }
    return std::string(last, std::max(last, begin + text.size()));
}

void ListCandidates(const std::u32string& line, const Cmd::CompletionResult& candidates, size_t longest) {
    Log::LogPreformatted(fmt::sprintf("^3-> ^*%s", Str::Utf32ToUtf8(line)));
    for (const auto& [name, description] : candidates) {
        Log::LogPreformatted(
            fmt::sprintf("   %s%s %s", name, std::string(longest - name.size(), ' '), description));
    }
}

}  // namespace

void CompleteLine(Field& field) {
    if (field.GetText().empty() || (field.GetText()[0] != U'/' && field.GetText()[0] != U'\\')) {
        field.PrependChar(U'/');
    }
    const std::u32string& text = field.GetText();
    size_t cursor = std::min<size_t>(field.GetCursorPos(), text.size());

    std::string typed = Str::Utf32ToUtf8(text.data() + 1, cursor > 0 ? cursor - 1 : 0);
    Cmd::Args args(LastCommand(typed));
    int argNum = args.Argc();
    std::string prefix;
    if (argNum > 0 && cursor > 1 && !IsBlank(text[cursor - 1])) {
        prefix = args[argNum - 1];
        argNum--;
    }

    Cmd::CompletionResult candidates = Cmd::CompleteArgument(args, argNum);
    if (candidates.empty()) {
        return;
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    const std::string& first = candidates.front().first;
    size_t common = first.size();
    size_t longest = 0;
    for (const auto& candidate : candidates) {
        const std::string& name = candidate.first;
        size_t same = 0;
        while (same < common && same < name.size() && Str::CharEqualsIgnoreCase(name[same], first[same])) {
            same++;
        }
        common = same;
        longest = std::max(longest, name.size());
    }
    // Names that part inside a UTF-8 sequence share only the characters
    // before it; half a character would become a replacement character.
    while (common > 0 && common < first.size() &&
           (static_cast<unsigned char>(first[common]) & 0xC0) == 0x80) {
        common--;
    }
    std::string completion = first.substr(0, common);

    bool atWordEnd = cursor >= text.size() || !IsBlank(text[cursor]);
    if (candidates.size() == 1 && atWordEnd && (completion.empty() || completion.back() != '/')) {
        completion += ' ';
    }

    field.DeletePrev(static_cast<unsigned>(Str::Utf8ToUtf32(prefix).size()));
    field.Insert(Str::Utf8ToUtf32(completion));

    if (candidates.size() > 1) {
        ListCandidates(field.GetText(), candidates, longest);
    }
}

}  // namespace Console
