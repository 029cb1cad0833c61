// The terminal consoles' input: any bytes typed into the plain console, any
// key codes and bytes read by the curses console, and any text taken as
// history-file contents or piped standard input.
//
// The first byte picks the part; the rest is its input.
#include <curses.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/core.h"
#include "system/terminal/ConsoleColour.h"
#include "system/terminal/CursesKeys.h"
#include "system/terminal/CursesLogText.h"
#include "system/terminal/TTYKeys.h"
#include "system/terminal/TTYLineReader.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    int Next() { return Empty() ? -1 : data_[pos_++]; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Executed lines go to the in-memory history only: the fuzzer writes no
// files and runs no commands.
void Execute(Console::Field& field) {
    std::string line = Str::Utf32ToUtf8(field.GetText());
    std::string command = Console::CommandTextForLine(line, "say");
    (void)command;
    std::vector<std::string> history = Console::HistoryLines();
    if (!Console::IsSecretLine(line)) {
        history.push_back(line);
    }
    Console::ReplaceHistory(std::move(history));
    field.historyIndex = Console::Field::PAST_THE_END;
    field.savedLine.clear();
    field.Clear();
}

class PlainIO : public Console::PlainConsoleIO {
public:
    explicit PlainIO(Input& input) : input_(input) {}
    int ReadByte() override { return input_.Next(); }
    // Drops only a little, so that the input goes on.
    void DiscardPendingInput() override { input_.Next(); }
    void HideInput() override { depth_++; }
    void ShowInput(const Console::Field&) override {
        if (--depth_ < 0) {
            std::abort();
        }
    }
    void Execute(Console::Field& field) override { ::Execute(field); }
    void Complete(Console::Field& field) override { Console::CompleteLine(field); }

private:
    Input& input_;
    int depth_ = 0;
};

class CursesIO : public Console::CursesConsoleIO {
public:
    explicit CursesIO(Input& input) : input_(input) {}
    // 0xFE stands for the 2 ms wait running out.
    int ReadSequenceByte() override {
        int byte = input_.Next();
        return byte == 0xFE ? -1 : byte;
    }
    void Execute(Console::Field& field) override { ::Execute(field); }
    void Complete(Console::Field& field) override { Console::CompleteLine(field); }
    void ClearInputWindow() override {}
    void ScrollLogUp() override {}
    void ScrollLogDown() override {}
    void RequestRelayout() override {}

private:
    Input& input_;
};

void CheckField(const Console::Field& field) {
    if (field.GetCursorPos() > field.GetText().size()) {
        std::abort();
    }
    if (field.GetCursorPos() < field.GetViewStartPos() ||
        field.GetCursorPos() - field.GetViewStartPos() > static_cast<unsigned>(field.GetWidth())) {
        std::abort();
    }
}

void FuzzPlain(Input& input, int width) {
    Console::Field field(16, width);
    PlainIO io(input);
    for (int byte; (byte = input.Next()) >= 0;) {
        Console::HandlePlainKey(field, byte, 0x17, io);
        CheckField(field);
    }
}

void FuzzCurses(Input& input, int width) {
    static const int keys[] = {KEY_HOME, KEY_DC,   KEY_END,   KEY_BACKSPACE, KEY_STAB,  KEY_ENTER,  KEY_DOWN,
                               KEY_UP,   KEY_LEFT, KEY_RIGHT, KEY_NPAGE,     KEY_PPAGE, KEY_RESIZE, KEY_F(1)};
    Console::Field field(16, width);
    Console::InputEncoding encoding = Console::InputEncoding::UNDECIDED;
    CursesIO io(input);
    for (int byte; (byte = input.Next()) >= 0;) {
        int key = byte;
        if (byte == 0xFF) {
            int which = input.Next();
            key = which < 0 ? -1 : keys[which % (sizeof(keys) / sizeof(keys[0]))];
        }
        Console::HandleCursesKey(field, encoding, key, io);
        CheckField(field);
    }
}

void FuzzText(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : Console::ParseHistoryText(text)) {
        Console::IsSecretLine(line);
    }
    Console::AnsiColouredText(text);
    Console::CursesLogText log;
    Console::LineAccumulator lines;
    for (size_t i = 0; i < size; i += 7) {
        size_t piece = std::min<size_t>(7, size - i);
        log.Append(Str::StringRef(text.data() + i, piece));
        lines.Append(text.data() + i, piece);
        lines.TakeLines();
        if (log.Text().size() >= Console::CursesLogText::SIZE) {
            std::abort();
        }
    }
    lines.TakeRest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::vector<std::string> initialHistory = {"/echo one", "two", std::string("\xff\xfe", 2)};
    Console::ReplaceHistory(initialHistory);
    int width = data[1] % 40 - 2;
    Input input(data + 2, size - 2);
    switch (data[0] % 3) {
        case 0:
            FuzzPlain(input, width);
            break;
        case 1:
            FuzzCurses(input, width);
            break;
        default:
            FuzzText(data + 2, size - 2);
            break;
    }
    // Back as it started, so that an input frees what it allocated: one
    // that keeps allocations past its end (its history lines, here) is
    // searched for leaks, a scan of the whole heap, whenever it finds new
    // code.
    Console::ReplaceHistory(initialHistory);
    return 0;
}
