// Command text from any source: the buffer's splitting into commands, the
// tokeniser, and the escaping that must tokenise back to the same words.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* begin = text.data();
    const char* end = begin + text.size();

    const char* p = begin;
    do {
        const char* next = Cmd::FindCommandEnd(p, end);
        if (next <= p && p != end) {
            std::abort();  // no progress: the buffer would loop
        }
        if (next > end) {
            std::abort();
        }
        Cmd::Args args(Str::StringRef(p, static_cast<size_t>(next - p)));
        p = next;

        bool hasNewline = false;
        for (const std::string& word : args) {
            hasNewline |= word.find('\n') != std::string::npos;
        }
        if (!hasNewline) {
            Cmd::Args again(Cmd::JoinEscapedArgs(args, 0));
            if (again.ArgVector() != args.ArgVector()) {
                std::abort();
            }
        }
        Cmd::JoinArgs(args, 1);
    } while (p != end);

    // The C interface's quoting must give one command of one word, untouched
    // by expansion, whenever nothing was cut.
    const char* quoted = Cmd_QuoteToRotatingBuffer(text.c_str());
    std::string plain = text.c_str();
    if (plain.size() < 4000) {
        std::string line = quoted;
        if (Cmd::FindCommandEnd(line.data(), line.data() + line.size()) != line.data() + line.size() ||
            Cmd::Args(line).ArgVector() != std::vector<std::string>{plain} ||
            Cmd::ExpandCvars(line) != line) {
            std::abort();
        }
    }
    const char* cursor = begin;
    Cmd::SkipSeparators(cursor, end);
    return 0;
}
