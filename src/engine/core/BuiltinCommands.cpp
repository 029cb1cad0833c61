// The script commands that need no files: echo, vstr, random, concat, math,
// if, toggle and cycle. Each wrong use prints its usage and changes
// nothing. Main thread only, like every command.

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/Command.h"
#include "core/CommandArgs.h"
#include "core/Cvar.h"

namespace Cmd {

namespace {

CompletionResult CompleteVariable(Str::StringRef prefix) {
    return Cvar::CompleteName(prefix);
}

// Each argument is followed by a space, the last one too, so "echo a b" prints "a b ".
class EchoCmd : public StaticCmd {
public:
    EchoCmd() : StaticCmd("echo", BASE, "prints to the console") {}

    void Run(const Args& args) const override {
        std::string text;
        for (int i = 1; i < args.Argc(); i++) {
            text += args.Argv(i);
            text += ' ';
        }
        Print(text);
    }
};

// The value is queued rather than run here, so a variable that runs itself uses up its chain's
// command count instead of the call stack.
class VstrCmd : public StaticCmd {
public:
    VstrCmd() : StaticCmd("vstr", BASE, "executes a variable command") {}

    void Run(const Args& args) const override {
        if (args.Argc() != 2) {
            ShowUsage(args, "<variablename>", "executes a variable command");
            return;
        }
        // The value runs with the origin of whoever wrote it.
        OriginScope origin(Cvar::ValueOrigin(args.Argv(1)));
        ExecuteAfter(Cvar::GetValue(args.Argv(1)), true);
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteVariable(prefix) : CompletionResult();
    }
};

class RandomCmd : public StaticCmd {
public:
    RandomCmd() : StaticCmd("random", BASE, "sets a variable to a random integer") {}

    void Run(const Args& args) const override {
        int min;
        int max;
        // Equal bounds must be refused before the modulo below, where a zero span would divide by
        // zero. The count is tested first, so absent arguments aren't read.
        if (args.Argc() != 4 || !Str::ParseInt32(min, args.Argv(2)) || !Str::ParseInt32(max, args.Argv(3)) ||
            min >= max) {
            ShowUsage(args, "<variableToSet> <minNumber> <maxNumber>",
                      "sets a variable to a random integer between minNumber and maxNumber");
            return;
        }
        // In 64 bits the span of any two 32-bit bounds fits, and the result
        // stays below max.
        int64_t span = static_cast<int64_t>(max) - min;
        // The remainder runs from 0 to span - 1, which leaves max itself out: bounds 1 and 4 give
        // span 3 and the results 1, 2 or 3.
        int64_t value = min + static_cast<int64_t>(rand()) % span;
        Cvar::SetValue(args.Argv(1), fmt::sprintf("%d", value));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteVariable(prefix) : CompletionResult();
    }
};

class ConcatCmd : public StaticCmd {
public:
    ConcatCmd() : StaticCmd("concat", BASE, "concatenates variables") {}

    void Run(const Args& args) const override {
        if (args.Argc() < 3) {
            ShowUsage(args, "<variableToSet> <variable1> … <variableN>",
                      "concatenates variable1 to variableN and sets the result to variableToSet");
            return;
        }
        // The result is built whole before the target is written, so the target may also be a
        // source: "concat a a b" appends b to a.
        std::string result;
        for (int i = 2; i < args.Argc(); i++) {
            result += Cvar::GetValue(args.Argv(i));
        }
        Cvar::SetValue(args.Argv(1), result);
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum >= 1 ? CompleteVariable(prefix) : CompletionResult();
    }
};

// The three forms are told apart by argument count: "math x ++" has 3, "math x + 5" has 4 and
// "math x = 3 * 4" has 6. Each failure returns before the single SetValue at the end of Run.
class MathCmd : public StaticCmd {
public:
    MathCmd() : StaticCmd("math", BASE, "does math and sets the result to a variable") {}

    void Run(const Args& args) const override {
        int argc = args.Argc();
        if (argc != 3 && argc != 4 && argc != 6) {
            Usage(args);
            return;
        }
        const std::string& name = args.Argv(1);
        float current = static_cast<float>(std::strtod(Cvar::GetValue(name).c_str(), nullptr));
        float result;
        if (argc == 3) {
            if (args.Argv(2) == "++") {
                result = current + 1.0f;
            } else if (args.Argv(2) == "--") {
                result = current - 1.0f;
            } else {
                Usage(args);
                return;
            }
        } else if (argc == 4) {
            float number;
            if (!ReadNumber(args.Argv(3), number)) {
                return;
            }
            if (!Apply(args, args.Argv(2), current, number, result)) {
                return;
            }
        } else {
            float first;
            float second;
            bool firstOk = ReadNumber(args.Argv(3), first);
            bool secondOk = ReadNumber(args.Argv(5), second);
            if (!firstOk || !secondOk) {
                return;
            }
            if (!Apply(args, args.Argv(4), first, second, result)) {
                return;
            }
        }
        // %g keeps six significant digits: 1234567 is stored as 1.23457e+06, and 2.0 as 2.
        Cvar::SetValue(name, fmt::sprintf("%g", result));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteVariable(prefix) : CompletionResult();
    }

private:
    void Usage(const Args& args) const {
        ShowUsage(args, "<variableToSet> = <number> <operator> <number>");
        ShowUsage(args, "<variableToSet> <operator> <number>");
        ShowUsage(args, "<variableToSet> (++|--)");
        Print("valid operators: + - × * ÷ /");
    }

    // strtof's reading; a number beyond single precision is refused like an
    // unreadable one, so the variable stays as it was.
    bool ReadNumber(const std::string& text, float& out) const {
        const char* start = text.c_str();
        char* end = nullptr;
        // strtof sets errno on a range error but doesn't clear it on success, so a stale ERANGE
        // would reject a good number.
        errno = 0;
        float value = std::strtof(start, &end);
        // Nothing was consumed, as with empty text or "abc". Text after a leading number is
        // ignored, so 12abc reads as 12.
        if (end == start) {
            Print("Invalid number format: %s", text);
            return false;
        }
        if (errno == ERANGE) {
            Print("Number out of range: %s", text);
            return false;
        }
        out = value;
        return true;
    }

    // Writes result only when it returns true, so callers must not use it otherwise. In the
    // four-argument form a is the variable's current value, in the six-argument form the first
    // number.
    bool Apply(const Args& args, const std::string& op, float a, float b, float& result) const {
        if (op == "+") {
            result = a + b;
        } else if (op == "-") {
            result = a - b;
        } else if (op == "*" || op == "×") {
            result = a * b;
        } else if (op == "/" || op == "÷") {
            if (b == 0.0f) {
                Print("Error: Cannot divide by 0!");
                return false;
            }
            result = a / b;
        } else {
            Usage(args);
            return false;
        }
        return true;
    }
};

// eq, ne, in and !in compare the raw text, while the other relations need both sides to parse as
// 32-bit integers. The chosen branch is queued, not run inside this command.
class IfCmd : public StaticCmd {
public:
    IfCmd() : StaticCmd("if", BASE, "conditionally executes commands") {}

    void Run(const Args& args) const override {
        if (args.Argc() != 5 && args.Argc() != 6) {
            Usage(args);
            return;
        }
        const std::string& left = args.Argv(1);
        const std::string& relation = args.Argv(2);
        const std::string& right = args.Argv(3);
        bool holds;
        if (relation == "eq") {
            holds = left == right;
        } else if (relation == "ne") {
            holds = left != right;
        } else if (relation == "in") {
            // The left side is the needle: "if b in abc" holds, and an empty left side is found in
            // every string.
            holds = right.find(left) != std::string::npos;
        } else if (relation == "!in") {
            holds = right.find(left) == std::string::npos;
        } else {
            int a;
            int b;
            // The operands are parsed before the operator is looked at, so an unknown operator
            // gets its own message only between two integers; otherwise just the usage appears.
            if (!Str::ParseInt32(a, left) || !Str::ParseInt32(b, right)) {
                Usage(args);
                return;
            }
            if (relation == "=" || relation == "==") {
                holds = a == b;
            } else if (relation == "!=" || relation == "≠") {
                holds = a != b;
            } else if (relation == "<") {
                holds = a < b;
            } else if (relation == "<=" || relation == "≤") {
                holds = a <= b;
            } else if (relation == ">") {
                holds = a > b;
            } else if (relation == ">=" || relation == "≥") {
                holds = a >= b;
            } else {
                Print(
                    "invalid relation operator in if command. valid relation operators are = != ≠ < > ≥ >= ≤ "
                    "<= eq ne in !in");
                Usage(args);
                return;
            }
        }
        // A false condition with no else part does nothing. Returning here also means Argv(5) is
        // read below only when it exists.
        if (!holds && args.Argc() < 6) {
            return;
        }
        const std::string& branch = holds ? args.Argv(4) : args.Argv(5);
        // A leading slash or backslash marks literal command text, queued without that character
        // under the origin already in force. Anything else, an empty branch included, is taken as
        // a variable name, and its value runs with the value's own origin.
        if (!branch.empty() && (branch[0] == '/' || branch[0] == '\\')) {
            ExecuteAfter(Str::StringRef(branch.data() + 1, branch.size() - 1), true);
        } else {
            OriginScope origin(Cvar::ValueOrigin(branch));
            ExecuteAfter(Cvar::GetValue(branch), true);
        }
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 4 || argNum == 5 ? CompleteVariable(prefix) : CompletionResult();
    }

private:
    void Usage(const Args& args) const {
        ShowUsage(args, "if <number|string> <relation> <number|string> <cmdthen> (<cmdelse>)",
                  "compares two numbers or two strings and executes <cmdthen> if true, <cmdelse> if false\n");
        Print("-- commands are cvar names unless prefixed with / or \\");
    }
};

// An optional sign moves the variable's name from argument 1 to argument 2, which is why
// completion offers variables for both. Everything after the name is the list of values to step
// through.
class ToggleCmd : public StaticCmd {
public:
    ToggleCmd() : StaticCmd("toggle", BASE, "toggles a cvar between different values") {}

    void Run(const Args& args) const override {
        int varArg = 1;
        bool backward = false;
        if (args.Argc() > 1 && (args.Argv(1) == "+" || args.Argv(1) == "-")) {
            backward = args.Argv(1) == "-";
            varArg = 2;
        }
        if (args.Argc() <= varArg) {
            ShowUsage(args, "[+|-] <variable> [<value>…]");
            return;
        }
        const std::string& name = args.Argv(varArg);
        std::string current = Cvar::GetValue(name);
        int firstValue = varArg + 1;
        int count = args.Argc() - firstValue;
        // With no list the variable flips as a boolean, whichever sign was given; a value that
        // can't be read as one becomes 1.
        if (count == 0) {
            bool value;
            if (Cvar::ParseCvarValue(Str::StringRef(current), value)) {
                Cvar::SetValue(name, value ? "0" : "1");
            } else {
                Cvar::SetValue(name, "1");
            }
            return;
        }
        int found = -1;
        for (int i = 0; i < count; i++) {
            // The comparison is on exact text, so 1.0 doesn't match 1, and the first match counts
            // when a value is listed twice.
            if (args.Argv(firstValue + i) == current) {
                found = i;
                break;
            }
        }
        int next;
        // A current value outside the list leads to the first entry, whatever the direction.
        if (found < 0) {
            next = 0;
        } else if (backward) {
            // Adding count keeps the left side from going negative, where % would give a negative
            // index: from entry 0 of 3, (0 + 3 - 1) % 3 gives 2, the last.
            next = (found + count - 1) % count;
        } else {
            next = (found + 1) % count;
        }
        Cvar::SetValue(name, args.Argv(firstValue + next));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 || argNum == 2 ? CompleteVariable(prefix) : CompletionResult();
    }
};

// The order of start and end sets the direction: a positive step counts up when end isn't below
// start and down otherwise, and a value that passes end wraps back towards start.
class CycleCmd : public StaticCmd {
public:
    CycleCmd() : StaticCmd("cycle", BASE, "cycles a cvar through numbers") {}

    void Run(const Args& args) const override {
        int current;
        int start;
        int end;
        // A variable that doesn't hold an integer gets the usage like a bad bound does, and keeps
        // its value.
        if ((args.Argc() != 4 && args.Argc() != 5) ||
            !Str::ParseInt32(current, Cvar::GetValue(args.Argv(1))) ||
            !Str::ParseInt32(start, args.Argv(2)) || !Str::ParseInt32(end, args.Argv(3))) {
            Usage(args);
            return;
        }
        int step32 = 1;
        // An unreadable step counts as 1 instead of being refused; assigning it again avoids
        // relying on what a failed parse left behind.
        if (args.Argc() == 5 && !Str::ParseInt32(step32, args.Argv(4))) {
            step32 = 1;
        }
        // 64-bit arithmetic: no bound or step near the ends of the 32-bit
        // range can overflow.
        int64_t step = step32;
        int64_t distance = std::llabs(static_cast<int64_t>(end) - start);
        // A step longer than the distance falls back to 1: for 1 to 5 the distance is 4, so a step
        // of 4 stands and 5 becomes 1.
        if (distance < step) {
            step = 1;
        }
        int64_t value;
        if (end >= start) {
            value = current + step;
            if (value > end) {
                // The range holds end - start + 1 numbers, and taking that off keeps the
                // overshoot: for 1 to 5 by 2, 4 goes to 6 and wraps to 1, while 5 goes to 7 and
                // wraps to 2.
                value -= static_cast<int64_t>(end) - start + 1;
            }
        } else {
            value = current - step;
            if (value < end) {
                // Counting down from 5 to 1 by 1, the value 1 goes to 0, and adding the 5 numbers
                // of the range gives 5.
                value += static_cast<int64_t>(start) - end + 1;
            }
        }
        if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
            // Only a negative step from far outside the range gets here;
            // the variable could not be cycled again.
            Usage(args);
            return;
        }
        Cvar::SetValue(args.Argv(1), fmt::sprintf("%i", value));
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteVariable(prefix) : CompletionResult();
    }

private:
    void Usage(const Args& args) const { ShowUsage(args, "<variable> <start> <end> [<step>]"); }
};

// Constructing these objects registers the commands during static initialization, so each is
// needed although no code uses its name.
const VstrCmd vstrRegistration;
const EchoCmd echoRegistration;
const RandomCmd randomRegistration;
const ConcatCmd concatRegistration;
const MathCmd mathRegistration;
const IfCmd ifRegistration;
const ToggleCmd toggleRegistration;
const CycleCmd cycleRegistration;

}  // namespace

// Nothing else refers to this file's commands; referring to this pulls them
// into a program linked without --whole-archive.
void InitBuiltinCommands() {}

}  // namespace Cmd
