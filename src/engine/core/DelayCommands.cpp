/*
 * Holds command texts until a clock time or a frame count is reached, then queues them for
 * execution. The console commands add entries to one shared list, remove them by name or clear it,
 * and RunDelayedCommands takes out those that are due. It also advances the frame counter that
 * frame delays are measured against, so it has to be called once per frame. The list has no lock:
 * the commands and RunDelayedCommands must run on the same thread.
 */
#include "core/Alias.h"

#include "core/AliasExpansion.h"
#include "core/CommandLog.h"
#include "core/CommandOrigin.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Cmd {

namespace detail {
// A const at namespace scope is local to its file unless declared extern; with it, other files can
// refer to this object.
extern const int delayCommandsAnchor = 0;
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Only one of dueTime and dueFrame counts, chosen by isFrameDelay; the other holds a zero value.
// The name is empty for a delay scheduled without one.
struct DelayedCommand {
    std::string name;
    std::string command;
    Clock::time_point dueTime;
    // 64 bits: the frame counter must not wrap within any run.
    int64_t dueFrame;
    bool isFrameDelay;
    // Of the text that scheduled it.
    OriginPtr origin;
};

std::vector<DelayedCommand>& GetDelays() {
    static std::vector<DelayedCommand> delays;
    return delays;
}

// Counts calls of RunDelayedCommands, not time.
int64_t delayFrame = 0;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The empty needle is tested first because std::search in an empty text returns its end, which
// would read as no match.
bool ContainsIgnoreCase(Str::StringRef text, Str::StringRef needle) {
    return needle.empty() || std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                         Str::CharEqualsIgnoreCase) != text.end();
}

CompletionResult CompleteDelayNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const DelayedCommand& delay : GetDelays()) {
        if (!delay.name.empty() && Str::StartsWithIgnoreCase(prefix, delay.name)) {
            result.emplace_back(delay.name, std::string());
        }
    }
    return result;
}

class DelayCmd : public StaticCmd {
public:
    DelayCmd() : StaticCmd("delay", BASE, "executes a command after a delay") {}

    void Run(const Args& args) const override {
        if (args.size() < 3) {
            ShowUsage(args,
                      "(name) <delay>(unit) <command>\n"
                      "  executes <command> after the delay,\n"
                      "  no unit means a time in millisecond,\n"
                      "  unit can be ms (millisecond), s (second), m (minute), h (hour), f (frame)");
            return;
        }
        std::string name;
        std::string delay;
        int commandStart;
        // A leading digit marks the delay itself, so a name cannot begin with one: "delay 5s say
        // hi" is unnamed, "delay foo 5s say hi" is named foo.
        if (IsDigit(args[1][0])) {
            delay = args[1];
            commandStart = 2;
        } else {
            name = args[1];
            delay = args[2];
            commandStart = 3;
        }
        std::string command = JoinEscapedArgs(args, commandStart);

        if (delay.empty() || !IsDigit(delay[0])) {
            Print("delay: missing delay");
            return;
        }
        enum class Unit { MILLISECONDS, SECONDS, MINUTES, HOURS, FRAMES } unit = Unit::MILLISECONDS;
        // Only the last character is looked at here, so "500ms" first counts as seconds and is
        // corrected below.
        switch (delay.back()) {
            case 'f':
                unit = Unit::FRAMES;
                break;
            case 'h':
                unit = Unit::HOURS;
                break;
            case 'm':
                unit = Unit::MINUTES;
                break;
            case 's':
                unit = Unit::SECONDS;
                break;
            default:
                break;
        }
        // Strips the suffix so that only the number is left. "500ms" loses its "s", then the "m"
        // found behind it turns the unit back to milliseconds and leaves "500"; "5m" was taken as
        // minutes and leaves "5".
        if (unit != Unit::MILLISECONDS) {
            delay.pop_back();
            if (unit == Unit::SECONDS && !delay.empty() && delay.back() == 'm') {
                delay.pop_back();
                unit = Unit::MILLISECONDS;
            }
        }
        // Catches an unknown unit, such as "5x", and a wrong letter before a known one, such as
        // "5xs".
        if (delay.empty() || !IsDigit(delay.back())) {
            Print(
                "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f "
                "(frame)");
            return;
        }
        int number;
        if (!Str::ParseInt32(number, delay) || number <= 0) {
            Print("delay: the delay must be a positive integer");
            return;
        }

        // Each delay fired is a text of its own: without a bound, a script
        // that schedules delays of itself doubles them every time they fire.
        if (GetDelays().size() >= MAX_PENDING_DELAYS) {
            CommandLog().Warn(
                "delay: %zu delayed commands are pending already, the most there may be; refused",
                MAX_PENDING_DELAYS);
            return;
        }
        if (unit == Unit::FRAMES) {
            // The origin is taken now because the scheduling text is no longer the running one
            // when the delay fires.
            GetDelays().push_back(
                {std::move(name), std::move(command), {}, delayFrame + number, true, CurrentOrigin()});
            return;
        }
        int64_t factor = unit == Unit::HOURS     ? 3600000
                         : unit == Unit::MINUTES ? 60000
                         : unit == Unit::SECONDS ? 1000
                                                 : 1;
        // Widened before multiplying: 2147483647 hours is about 7.7e15 milliseconds, far beyond 32
        // bits but well within 64.
        int64_t milliseconds = static_cast<int64_t>(number) * factor;
        Clock::time_point now = Clock::now();
        // The due time must be a point the clock can hold.
        auto room =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
        // Compared in milliseconds, before the sum is formed, because the addition itself could
        // overflow the clock's representation.
        if (milliseconds > room) {
            Print("delay: the delay is too long, at most %d hours", static_cast<int>(room / 3600000));
            return;
        }
        GetDelays().push_back({std::move(name), std::move(command),
                               now + std::chrono::milliseconds(milliseconds), 0, false, CurrentOrigin()});
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteDelayNames(prefix) : CompletionResult();
    }
};

class UndelayCmd : public StaticCmd {
public:
    UndelayCmd() : StaticCmd("undelay", BASE, "removes named /delay commands") {}

    void Run(const Args& args) const override {
        if (args.size() < 2) {
            ShowUsage(args, "<name> (command)",
                      "removes all commands with <name> in them.\n"
                      "if (command) is specified, the removal will be limited only to delays whose commands "
                      "contain (command).");
            return;
        }
        const std::string& name = args[1];
        // Joined the same way as the stored command, so both sides are escaped alike. With no
        // filter given, the name alone decides.
        std::string filter = JoinEscapedArgs(args, 2);
        auto& delays = GetDelays();
        // Both tests look for a substring, ignoring case: "undelay a" also removes a delay named
        // "Bar". An unnamed delay is matched only by an empty name.
        delays.erase(std::remove_if(delays.begin(), delays.end(),
                                    [&](const DelayedCommand& delay) {
                                        return ContainsIgnoreCase(delay.name, name) &&
                                               ContainsIgnoreCase(delay.command, filter);
                                    }),
                     delays.end());
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteDelayNames(prefix) : CompletionResult();
    }
};

class UndelayAllCmd : public StaticCmd {
public:
    UndelayAllCmd() : StaticCmd("undelayAll", BASE, "removes all the pending /delay commands") {}

    void Run(const Args&) const override { GetDelays().clear(); }
};

const DelayCmd delayCmd;
const UndelayCmd undelayCmd;
const UndelayAllCmd undelayAllCmd;

}  // namespace

// Queues the due entries in the order they were scheduled and closes the gaps in the same pass.
// With three entries of which the second is due, the first stays, the second is queued, the third
// moves to slot 1, and the tail from slot 2 is erased.
void RunDelayedCommands() {
    // Read once, so all entries of this pass are judged against the same time.
    Clock::time_point now = Clock::now();
    delayFrame++;
    auto& delays = GetDelays();
    // The delays of one frame run as one chain: what they queue in turn,
    // and the delays they schedule, share one frame's bound.
    std::optional<QueuedAliasContextScope> chain;
    size_t kept = 0;
    for (size_t i = 0; i < delays.size(); i++) {
        DelayedCommand& delay = delays[i];
        // The strict comparison lets the full number of frames pass: "1f" scheduled at frame 10
        // has dueFrame 11, waits through the call that makes the counter 11, and is queued at 12.
        bool due = delay.isFrameDelay ? delay.dueFrame < delayFrame : now >= delay.dueTime;
        if (!due) {
            // Skips moving an entry onto itself, which could lose its strings.
            if (kept != i) {
                delays[kept] = std::move(delay);
            }
            kept++;
            continue;
        }
        // Made at the first due entry, so a frame with nothing due allocates no chain; it then
        // stays in force until the function returns.
        if (!chain) {
            chain.emplace(AliasContext{std::make_shared<AliasChain>(), 0});
        }
        // Restores the origin of the scheduling text while its command is queued; the scope ends
        // with this iteration, so the next entry gets its own.
        OriginScope origin(delay.origin);
        // The text must only be queued here, not run: a delay or undelay command run inside this
        // loop would change the vector while it is being walked.
        QueueCommandText(delay.command, true);
    }
    delays.erase(delays.begin() + static_cast<std::ptrdiff_t>(kept), delays.end());
}

}  // namespace Cmd
