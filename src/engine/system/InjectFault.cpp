/*
 * Provides a command that makes the program fail in a chosen way, to exercise its error and crash
 * paths. Run lets DoFault act on the calling thread or on a detached one. DoFault returns false
 * for words it does not accept, and on the calling thread Run then prints the usage line.
 */
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/core.h"

namespace {

// Keeps the compiler from proving the faults below away.
volatile int zeroInt = 0;
volatile float zeroFloat = 0.0f;
volatile uintptr_t faultAddress = 1;
volatile float floatResult;

#if defined(__clang__)
#define KORVAN_NO_SANITIZE_DIVISION __attribute__((no_sanitize("integer-divide-by-zero")))
#else
#define KORVAN_NO_SANITIZE_DIVISION
#endif

// A function of its own because the attribute applies to a whole function: with clang's check left
// on, the sanitizer would step in before the processor's own trap.
KORVAN_NO_SANITIZE_DIVISION int DivideIntegers(int a, int b) {
    return a / b;
}

class InjectFaultCmd : public Cmd::StaticCmd {
public:
    InjectFaultCmd() : StaticCmd("injectFault", 0, "make the program error and crash") {}

    void Run(const Cmd::Args& args) const override {
        if (Cmd::RefuseOutsideText("run injectFault")) {
            return;
        }
        if (args.Argc() > 0 && Str::EqualsIgnoreCase(args.Argv(args.Argc() - 1), "thread")) {
            // The words are copied because the thread can outlive args. "injectFault error thread"
            // becomes "injectFault error", the two words DoFault expects.
            std::vector<std::string> words(args.begin(), args.end() - 1);
            std::thread([words = std::move(words)] { DoFault(Cmd::Args(words)); }).detach();
            return;
        }
        if (!DoFault(args)) {
            Print(
                "Usage: %s (drop | error | segfault | intdiv | floatdiv | unreachable | exception | throw | "
                "terminate | abort | freeze <seconds>) [thread]",
                args.Argv(0));
        }
    }

    static bool DoFault(const Cmd::Args& args) {
        if (args.Argc() == 3) {
            float seconds;
            if (!Str::EqualsIgnoreCase(args.Argv(1), "freeze") ||
                !Str::ParseFloat32(args.Argv(2).c_str(), seconds)) {
                return false;
            }
            int start = Sys::Milliseconds();
            float end = static_cast<float>(start) + 1000.0f * seconds;
            // Spins without sleeping, so the calling thread does nothing else until the time is
            // up. With a start of 5000 and 2 seconds, the loop ends at 7000.
            while (static_cast<float>(Sys::Milliseconds()) < end) {
            }
            return true;
        }
        if (args.Argc() != 2) {
            return false;
        }
        std::string kind = Str::ToLower(args.Argv(1));
        if (kind == "drop") {
            Sys::Drop("drop from injectFault command");
        } else if (kind == "error") {
            Sys::Error("error from injectFault command");
        } else if (kind == "segfault") {
            *reinterpret_cast<volatile char*>(faultAddress) = 0;
        } else if (kind == "intdiv") {
            zeroInt = DivideIntegers(zeroInt, zeroInt);
        } else if (kind == "floatdiv") {
            // Zero by zero gives a NaN and, by default, no signal, so this case normally returns
            // true.
            floatResult = zeroFloat / zeroFloat;
        } else if (kind == "exception") {
            throw std::out_of_range(
                fmt::sprintf("vector::_M_range_check: __n (which is %zu) >= this->size() (which is %zu)",
                             size_t(0), size_t(0)));
        } else if (kind == "throw") {
            // An int is not a std::exception, so handlers for that type do not catch it.
            throw 2;
        } else if (kind == "terminate") {
            // Destroying a joinable thread handle calls std::terminate.
            std::optional<std::thread> running;
            running.emplace([] {});
            running.reset();
        } else if (kind == "abort") {
            abort();
        } else if (kind == "unreachable") {
            // A point the program declares unreachable: trap there rather
            // than run into undefined behaviour.
            __builtin_trap();
        } else {
            return false;
        }
        return true;
    }
};

const InjectFaultCmd injectFaultRegistration;

}  // namespace

// Lets a test program that runs the command pull this object in.
namespace Sys::detail {
// Without extern, a const at namespace scope has internal linkage and other objects could not
// refer to it.
extern const int injectFaultAnchor = 0;
}  // namespace Sys::detail
