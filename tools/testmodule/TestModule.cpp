/*
 * Plays the module side of the engine's message protocol and lets a test script what the module
 * does. The module's name picks its role and a mode that can spoil the start, the shutdown or the
 * exit. After the version is sent, the runtime hands incoming messages to one handler, which tries
 * the sample games first and falls back to code that reports the decoded arguments. Console
 * commands carry the script: the first word names an action, looked up in a chain of general,
 * file, command-ring and malformed-input actions. Results travel back as report messages or log
 * lines, separate from the reply to the message itself. Leaving early is done by exception, so
 * that the stack unwinds to the entry point, which turns the outcome into a status.
 */
#include "TestModule.h"

#include "SampleCGame.h"
#include "SampleGame.h"

#include "CommandRing.h"
#include "CommonSyscalls.h"
#include "ModuleRuntime.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace TestModule {

using namespace Module;
namespace S = Module::Syscalls;

namespace {

// Ends the module from inside a handler: an in-process module must return
// from vmMain instead of ending the engine's process.
struct Die {};

// Splits the time into seconds and nanoseconds: 1500 ms becomes 1 s and 500000000 ns. When a
// signal interrupts nanosleep, it writes the remaining time back into ts, so the loop sleeps on
// for the rest instead of starting over.
void SleepMilliseconds(long ms) {
    timespec ts = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// Cuts at spaces only; tabs and quotes stay part of a word.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        // The last word has no space after it, so the end of the line stands in as its boundary.
        if (j == std::string::npos)
            j = line.size();
        // Two spaces in a row give j == i, which would be an empty word. For "a  b" the passes see
        // "a", nothing, then "b". An argument that is meant to be empty is therefore written as
        // "-" and decoded by Word.
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

// The text from word `index` on, as it stands in the line.
std::string Rest(const std::string& line, size_t index) {
    // Each pass skips the spaces before a word and then the word itself, leaving pos on the space
    // behind it. Spaces inside the result are kept: for "setcvar v a  b" and index 2 the result is
    // "a  b", which joining the words from Split could not restore. A line with too few words
    // gives an empty text.
    size_t pos = 0;
    for (size_t w = 0; w < index; w++) {
        pos = line.find_first_not_of(' ', pos);
        if (pos == std::string::npos)
            return "";
        pos = line.find(' ', pos);
        if (pos == std::string::npos)
            return "";
    }
    pos = line.find_first_not_of(' ', pos);
    return pos == std::string::npos ? "" : line.substr(pos);
}

// Takes two digits for each byte, so "0aff" gives 0x0A and 0xFF, and a single digit left at the
// end is ignored. The text must be hex, since std::stoul throws when it finds no digit to convert.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Base 0 lets a script write decimal, hex with 0x or octal with a leading 0: "0x10" is 16 and
// "010" is 8. Text without a number gives 0, so an argument that is left out counts as 0.
int ToInt(const std::string& s) {
    return static_cast<int>(std::strtol(s.c_str(), nullptr, 0));
}

// "-" stands for the empty word.
std::string Word(const std::vector<std::string>& w, size_t i) {
    // An index past the end is not an error: it reads as empty too, so actions can have optional
    // trailing words without checking the count.
    if (i >= w.size() || w[i] == "-")
        return "";
    return w[i];
}

// One module instance, serving one connection from its version message to its end. Handlers run
// inside the runtime's loop, and a handler that calls the engine can be entered again before that
// call returns.
class TestModule {
public:
    TestModule(int fd, std::string name, bool inProcess)
        : rt_(fd), name_(std::move(name)), inProcess_(inProcess) {
        // The name reads as role_mode_rest. For "sgame_sample_x" cut is 5 and end is 12, so the
        // role is "sgame" and the mode is the six characters "sample". Without an underscore the
        // whole name is the role and the mode stays empty.
        size_t cut = name_.find('_');
        role_ = name_.substr(0, cut);
        if (cut != std::string::npos) {
            size_t end = name_.find('_', cut + 1);
            mode_ = name_.substr(cut + 1, end == std::string::npos ? std::string::npos : end - cut - 1);
        }
        // A prefix test: a role that merely begins with "cgame" counts as one, and every other
        // role is served as an sgame.
        isCGame_ = role_.rfind("cgame", 0) == 0;
        // Looked for in the whole name rather than in the mode, so it can be added behind another
        // mode, as in "sgame_sample_logreport".
        logReport_ = name_.find("_logreport") != std::string::npos;
        // The handler captures this, so the object has to stay at its address for as long as the
        // runtime may call it.
        rt_.SetHandler([this](uint32_t id, Reader& r) { Handle(id, r); });
        // The bundled default sgame, or any sgame of the mode "sample".
        if (!isCGame_ && (name_ == "sgame" || mode_ == "sample"))
            sample_ = std::make_unique<SampleGame>(rt_);
        // The bundled default cgame, or any cgame of the mode "sample".
        if (isCGame_ && (name_ == "cgame" || mode_ == "sample"))
            sampleCGame_ = std::make_unique<SampleCGame>(rt_);
    }

    // Gives the module's status: 0 after a normal end, 2 when the connection fails with a
    // WireError and 3 when an action or a failing shutdown throws Die.
    int Run() {
        // A module that must stay silent still keeps the connection open and drains it, instead of
        // returning at once and looking like a module that ended.
        if (!SendVersion()) {
            WaitForEnd();
            return 0;
        }
        try {
            rt_.Run();
        } catch (const Die&) {
            return 3;
        } catch (const WireError&) {
            return 2;
        }
        // The message loop is already over here, so the engine sees a module that has been told to
        // leave but takes another second and a half to do it.
        if (mode_ == "stuckexit")
            SleepMilliseconds(1500);
        return 0;
    }

private:
    // False when the module should not go on to serve messages.
    bool SendVersion() {
        // No version goes out at all in this mode, and Run then waits without serving anything.
        if (mode_ == "silent")
            return false;
        if (mode_ == "shortversion") {
            // Built by hand because the runtime would send a full version message. The layout is
            // the one the flood action uses: 16 header bytes, a zero flag for the last piece, then
            // the data. Here the data is just the two bytes 4 and 0, so the message ends early.
            // The module goes on to serve as usual.
            std::vector<uint8_t> datagram = {0x01, 0xDE, 0xC0, 0xD3, 0, 0, 0, 0, 0, 0,
                                             0,    0,    0,    0,    0, 0, 0, 4, 0};
            SendDatagram(rt_.Fd(), datagram, {});
            return true;
        }
        // Each of these modes changes one of the three values and leaves the other two normal:
        // version 4, the ABI of this build and flags 0.
        uint32_t version = mode_ == "oldversion" ? 3 : mode_ == "newversion" ? 5 : 4;
        std::string abi = mode_ == "badabi" ? "0.54" : KORVAN_VERSION;
        uint8_t flags = mode_ == "abiflag" ? 1 : 0;
        rt_.SendVersion(version, abi, flags);
        return true;
    }

    // Until the engine closes its end or asks the module to exit.
    void WaitForEnd() {
        // Messages other than ID_EXIT are read and dropped without a reply. A WireError counts as
        // the end of the connection and is swallowed, so the caller can return normally.
        try {
            while (true) {
                Reader r = Receive(rt_.Fd());
                if (r.U32() == ID_EXIT)
                    return;
            }
        } catch (const WireError&) {
        }
    }

    // Tells the test what the module saw. A log report takes precedence over the report message,
    // and a name without a mode, such as plain "sgame", reports nothing. This is not the reply:
    // the handler still has to send that separately.
    void Report(const std::string& text) {
        if (logReport_)
            S::LogDispatch(rt_, REPORT_LOG_PREFIX + text, REPORT_LOG_TARGETS);
        else if (!mode_.empty())
            rt_.Send(Writer(MakeId(0, REPORT_MINOR)).Str(text));
    }

    // A message that has no result is answered all the same, with a reply that carries no values.
    void ReplyEmpty() { rt_.Reply(Runtime::ReplyWriter()); }

    // Routes one message. Majors 2, 3 and 4 are handled here for both roles; other ids go to the
    // sample game if there is one, then to the handler of the role. Each path that returns
    // normally must have sent exactly one reply.
    void Handle(uint32_t id, Reader& r) {
        switch (id) {
            case MakeId(2, 0): {
                // The sample games come first because each has its own player-state layout to
                // announce; the short table below is for modules without one.
                if (sampleCGame_ && sampleCGame_->Handle(id, r))
                    return;
                if (sample_) {
                    sample_->ReplyPlayerStateFields();
                    return;
                }
                Writer w = Runtime::ReplyWriter();
                // The count has to match the entries that follow: two here, each made of two
                // integers and a name. One more integer closes the table.
                w.U32(2);
                w.I32(32).I32(0).Str("commandTime");
                w.I32(8).I32(4).Str("pm_type");
                w.I32(468);
                rt_.Reply(w);
                return;
            }
            case MakeId(3, 0): {
                std::string line = r.Str();
                // The sample cgame may claim the command, and then the reply is sent here.
                // Otherwise the member RunCommand sends it itself, so adding a reply after that
                // call would answer the message twice.
                if (sampleCGame_ && sampleCGame_->RunCommand(line)) {
                    ReplyEmpty();
                    return;
                }
                RunCommand(line);
                return;
            }
            case MakeId(3, 1): {
                int32_t argNum = r.I32();
                std::string line = r.Str();
                std::string prefix = r.Str();
                Report("complete " + std::to_string(argNum) + " [" + line + "] [" + prefix + "]");
                const char* candidates[][2] = {{"alpha", "first"}, {"beta", ""}, {"alpine", "high"}};
                Writer w = Runtime::ReplyWriter();
                std::vector<const char* const*> chosen;
                // rfind with start 0 can only match at the beginning, which makes it a prefix
                // test. The prefix "al" picks "alpha" and "alpine", and an empty prefix picks all
                // three.
                for (auto& c : candidates)
                    if (std::string(c[0]).rfind(prefix, 0) == 0)
                        chosen.push_back(c);
                // The number of matches goes first, then a name and a description for each. That
                // is why the matches are collected before anything about them is written.
                w.U32(static_cast<uint32_t>(chosen.size()));
                for (auto c : chosen)
                    w.Str(c[0]).Str(c[1]);
                rt_.Reply(w);
                return;
            }
            case MakeId(4, 0): {
                std::string name = r.Str();
                std::string value = r.Str();
                Report("cvar " + name + " " + value);
                // Sets the variable again from inside its own change: every
                // set calls back in, without end.
                if (name == recurseCvar_)
                    S::SetCvar(rt_, name, value + "x");
                // The word "refuse" anywhere in the value rejects it, so a test chooses the
                // outcome through the value it sets. The text in the reply goes with either
                // answer.
                bool accept = value.find("refuse") == std::string::npos;
                rt_.Reply(Runtime::ReplyWriter().Bool(accept).Str(accept ? "module text"
                                                                         : "the module refuses " + value));
                return;
            }
            default:
                // Handle returns false for an id the sample does not know, and the message then
                // falls through to the reporting handlers below, so that it still gets a reply.
                if (sample_ && sample_->Handle(id, r))
                    return;
                if (sampleCGame_ && sampleCGame_->Handle(id, r))
                    return;
                if (isCGame_)
                    HandleCGame(id, r);
                else
                    HandleSGame(id, r);
        }
    }

    // Runs before the reply to the static start message, so a module that ends here leaves the
    // engine waiting on an unanswered request.
    void StaticInit() {
        if (mode_ == "abortinit")
            abort();
        // _exit ends the whole process, which in-process would be the engine's own. In that case
        // the mode has no effect here and the start continues.
        if (mode_ == "exit3init" && !inProcess_)
            _exit(3);
    }

    // Decodes each message in the order its values were written and reports them. A case that
    // breaks shares the empty reply at the end; one with a result must reply itself and return, or
    // two replies would go out.
    void HandleCGame(uint32_t id, Reader& r) {
        switch (id) {
            case 0:
                staticClock_ = r.I32();
                StaticInit();
                Report("cgame.static");
                break;
            case 1: {
                int32_t messageNum = r.I32();
                int32_t clientNum = r.I32();
                uint8_t config[3120];
                // The block is taken as raw bytes in one piece. Its size must be exact, because
                // the strings are read from where it ends.
                r.Bytes(config, sizeof(config));
                int nonEmpty = 0;
                std::string first, last;
                // All 1024 strings are read even when most are empty, since the reader only moves
                // forward. The count, the first and the last string show that none was shifted,
                // and what is left in the reader afterwards shows whether the message held more
                // than expected.
                for (int i = 0; i < 1024; i++) {
                    std::string s = r.Str();
                    if (!s.empty())
                        nonEmpty++;
                    if (i == 0)
                        first = s;
                    if (i == 1023)
                        last = s;
                }
                Report("cgame.init " + std::to_string(messageNum) + " " + std::to_string(clientNum) + " " +
                       std::to_string(config[0]) + " " + std::to_string(nonEmpty) + " [" + first + "] [" +
                       last + "] " + std::to_string(r.Left()));
                break;
            }
            case 2:
                Report("cgame.shutdown");
                // Thrown after the report but before the reply, so the test sees that the shutdown
                // arrived while the engine gets no answer to it.
                if (mode_ == "failshutdown")
                    throw Die();
                break;
            case 3: {
                int32_t time = r.I32();
                bool demo = r.Bool();
                Report("cgame.draw " + std::to_string(time) + " " + std::to_string(demo));
                break;
            }
            case 4: {
                int32_t kind = r.I32();
                int32_t key = r.I32();
                bool repeat = r.Bool();
                Report("cgame.keydown " + std::to_string(kind) + " " + std::to_string(key) + " " +
                       std::to_string(repeat));
                // Gives the test both answers on demand: key 32 returns true and key 33 returns
                // false.
                rt_.Reply(Runtime::ReplyWriter().Bool(key % 2 == 0));
                return;
            }
            case 5: {
                int32_t kind = r.I32();
                int32_t key = r.I32();
                Report("cgame.keyup " + std::to_string(kind) + " " + std::to_string(key));
                break;
            }
            case 6:
            // Both messages carry two integers, so they share the decoding and only the id chooses
            // the word in the report.
            case 7: {
                int32_t x = r.I32();
                int32_t y = r.I32();
                Report(std::string(id == 6 ? "cgame.mouse " : "cgame.mousepos ") + std::to_string(x) + " " +
                       std::to_string(y));
                break;
            }
            case 8:
                Report("cgame.char " + std::to_string(r.I32()));
                break;
            case 9: {
                uint8_t config[3120];
                r.Bytes(config, sizeof(config));
                // The first and the last byte of the block are enough to show that it arrived
                // whole and in place.
                Report("cgame.vidmode " + std::to_string(config[0]) + " " + std::to_string(config[3119]));
                break;
            }
            case 10: {
                int32_t values[3];
                r.Bytes(values, sizeof(values));
                char texts[3][1024];
                r.Bytes(texts, sizeof(texts));
                // strnlen stops at the field's end even if no zero byte is there. The report gives
                // the length, whether the last byte is zero and at most 16 characters, so a text
                // that fills its field, with length 1023, does not swamp the report.
                size_t len = strnlen(texts[0], 1024);
                Report("cgame.connstate " + std::to_string(values[0]) + " " + std::to_string(values[1]) +
                       " " + std::to_string(values[2]) + " " + std::to_string(len) + " " +
                       std::to_string(texts[0][1023] == 0) + " [" +
                       std::string(texts[0], std::min<size_t>(len, 16)) + "] [" + texts[1] + "] [" +
                       texts[2] + "]");
                break;
            }
            case 11:
                Report("cgame.console " + r.Str());
                break;
            case 12:
                Report("cgame.focus " + std::to_string(r.Bool()));
                break;
            default:
                Report("unknown " + std::to_string(id));
                break;
        }
        ReplyEmpty();
    }

    // Works like HandleCGame: the cases that break share the empty reply at the end, and the
    // connect case sends its own because it has a result.
    void HandleSGame(uint32_t id, Reader& r) {
        switch (id) {
            case 0:
                staticClock_ = r.I32();
                StaticInit();
                Report("sgame.static");
                break;
            case 1: {
                int32_t time = r.I32();
                // This value is not reported, but it has to be read so that the two booleans after
                // it come from the right place.
                r.I32();
                bool cheats = r.Bool();
                bool client = r.Bool();
                Report("sgame.init " + std::to_string(time) + " " + std::to_string(cheats) + " " +
                       std::to_string(client));
                break;
            }
            case 2:
                Report("sgame.shutdown " + std::to_string(r.Bool()));
                if (mode_ == "failshutdown")
                    throw Die();
                break;
            case 3: {
                int32_t clientNum = r.I32();
                bool first = r.Bool();
                int32_t bot = r.I32();
                Report("sgame.connect " + std::to_string(clientNum) + " " + std::to_string(first) + " " +
                       std::to_string(bot));
                // The client number selects the outcome. Client 7 is refused with a short reason,
                // client 8 with one of 2000 characters, and all others are let in with false and
                // an empty text.
                Writer w = Runtime::ReplyWriter();
                if (clientNum == 7)
                    w.Bool(true).Str("go away");
                else if (clientNum == 8)
                    w.Bool(true).Str(std::string(2000, 'r'));
                else
                    w.Bool(false).Str("");
                rt_.Reply(w);
                return;
            }
            case 4:
            case 5:
            case 6:
            case 8: {
                // Indexed by the message id, so the positions matter. Only entries 4, 5, 6 and 8
                // are used; the empty ones keep them in place. Id 7 is handled apart because a
                // text follows its client number.
                static const char* names[] = {"", "", "", "", "begin", "userinfo", "disconnect", "", "think"};
                Report(std::string("sgame.") + names[id] + " " + std::to_string(r.I32()));
                break;
            }
            case 7: {
                // Read into a variable first: C++ does not fix the order in which the operands of
                // + are evaluated, so two reads inside one expression could swap.
                int32_t clientNum = r.I32();
                Report("sgame.command " + std::to_string(clientNum) + " " + r.Str());
                break;
            }
            case 9:
                // Served without a report; the empty reply is all that comes of it.
                r.I32();
                break;
            default:
                Report("unknown " + std::to_string(id));
                break;
        }
        ReplyEmpty();
    }

    // Replies to the command message first when the action has to talk to
    // the engine outside a call (raw echo).
    void RunCommand(const std::string& line) {
        // Runs one scripted action. FileAction, RingAction and BadInputAction do their work inside
        // the condition that tests them and return true when the action was theirs, which is why
        // their branches are empty. Apart from rawecho, every action that returns ends in the
        // single empty reply at the bottom.
        std::vector<std::string> w = Split(line);
        std::string action = w.empty() ? "" : w[0];
        // Any command with this prefix is only echoed with its arguments. A test can register such
        // a name with addcmd and see from the report that the engine routed it back here.
        if (action.rfind("tm_", 0) == 0) {
            Report("cmd " + line);
        } else if (action.rfind("+tm", 0) == 0) {
            // A button-like command: the engine remembers its release for
            // the key that ran it.
            rt_.Call(Writer(MakeId(0, 13)));
            Report("cmd " + line);
        } else if (action == "echo") {
            Report(line);
        } else if (action == "staticclock") {
            Report("staticclock " + std::to_string(staticClock_));
        } else if (action == "print") {
            S::EnvPrint(rt_, Rest(line, 1));
        } else if (action == "addcmd") {
            S::AddCommand(rt_, Word(w, 1), Rest(line, 2));
        } else if (action == "rmcmd") {
            S::RemoveCommand(rt_, Word(w, 1));
        } else if (action == "execafter") {
            S::EnvExecuteAfter(rt_, Rest(line, 2), ToInt(Word(w, 1)) != 0);
        } else if (action == "sendcmd") {
            S::SendConsoleCommand(rt_, Rest(line, 1));
        } else if (action == "regcvar") {
            // The value comes last in the line because it may contain spaces; the words before it
            // may not. "regcvar tm_x 0 - a b" registers tm_x with the value "a b", the number 0
            // and an empty text for the third word.
            S::RegisterCvar(rt_, Word(w, 1), Rest(line, 4), ToInt(Word(w, 2)), Word(w, 3));
            Report("registered " + Word(w, 1));
        } else if (action == "getcvar") {
            Report("value=" + S::GetCvar(rt_, Word(w, 1)));
        } else if (action == "setcvar") {
            S::SetCvar(rt_, Word(w, 1), Rest(line, 2));
            Report("set done");
        } else if (action == "addflags") {
            Report("addflags " + std::to_string(S::AddCvarFlags(rt_, Word(w, 1), ToInt(Word(w, 2)))));
        } else if (action == "log") {
            S::LogDispatch(rt_, Rest(line, 2), ToInt(Word(w, 1)));
        } else if (action == "error") {
            S::Error(rt_, Rest(line, 1));
        } else if (action == "setcs") {
            // Configuration string <index> of <length> times <character>
            // ("x" when none is given).
            std::string fill = Word(w, 3).empty() ? "x" : Word(w, 3);
            // A negative length is raised to 0 first, as the cast to size_t would turn it into a
            // huge one. Only the first character of the fill word is used: "setcs 5 3 ab" sends
            // "aaa" for index 5.
            rt_.Send(Writer(MakeId(0, 5))
                         .I32(ToInt(Word(w, 1)))
                         .Str(std::string(static_cast<size_t>(std::max(ToInt(Word(w, 2)), 0)), fill[0])));
        } else if (action == "locate") {
            // The shared game region of <bytes> ("unsealed" after them: one
            // that could shrink) for <entities> entities of <entity size>
            // and clients of <client size>.
            uint64_t bytes = std::strtoull(Word(w, 4).c_str(), nullptr, 0);
            int fd = -1;
            if (Word(w, 5) == "unsealed") {
                // Made directly with memfd_create, without the flag that allows sealing, so the
                // kernel still permits it to shrink. If it cannot be sized it is closed and set to
                // -1, and both ways of creating the region share the check below.
                fd = memfd_create("unsealed", MFD_CLOEXEC);
                if (fd != -1 && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
                    close(fd);
                    fd = -1;
                }
            } else {
                fd = CreateMemoryDescriptor(bytes);
            }
            if (fd == -1) {
                Report("locate create failed");
            } else {
                rt_.Send(Writer(MakeId(0, 0))
                             .Fd({fd, TAG_SHARED_MEMORY, bytes})
                             .I32(ToInt(Word(w, 1)))
                             .I32(ToInt(Word(w, 2)))
                             .I32(ToInt(Word(w, 3))));
                // The module still owns its own descriptor after the send and closes it here.
                close(fd);
            }
        } else if (action == "gamecall") {
            // Game call <minor> with the 32-bit arguments given, then what
            // the call takes besides: a boolean for a portal (2), a text for
            // a drop, a server command or user information (3, 4, 8).
            int minor = ToInt(Word(w, 1));
            // All words from the third on become integers: "gamecall 4 -1" writes -1 and then the
            // text added below for minor 4.
            Writer call(MakeId(0, static_cast<uint32_t>(minor)));
            for (size_t i = 2; i < w.size(); i++)
                call.I32(ToInt(w[i]));
            if (minor == 2)
                call.Bool(true);
            if (minor == 3 || minor == 4 || minor == 8)
                call.Str("hostile");
            // Call waits for an answer while Send does not, so this list must hold exactly the
            // minors that are to be answered. A Call for a message without a reply would wait for
            // something that never comes.
            if (minor == 3 || minor == 4 || minor == 6 || minor == 9 || minor == 11)
                rt_.Call(call);
            else
                rt_.Send(call);
        } else if (action == "servercmds") {
            // <count> server commands "print <n> <padding>" of about
            // <length> characters to client <client> (-1: everyone).
            for (int n = 0; n < ToInt(Word(w, 2)); n++) {
                std::string text = "print \"" + std::to_string(n) + " ";
                // Ten characters are taken off for the text around the padding, which makes the
                // length approximate. For length 100 and n = 5 there are 9 characters in front, 90
                // of padding and 2 behind, 101 in all.
                text += std::string(static_cast<size_t>(std::max(ToInt(Word(w, 3)) - 10, 0)), 'p') + "\n\"";
                rt_.Call(Writer(MakeId(0, 4)).I32(ToInt(Word(w, 1))).Str(text));
            }
        } else if (FileAction(action, w, line)) {
        } else if (RingAction(action, w)) {
        } else if (BadInputAction(action, w)) {
        } else if (action == "rawecho") {
            // The reply has to go out before the echo starts, because from then on the socket
            // carries bare datagrams instead of messages. The early return keeps a second reply
            // from being sent.
            ReplyEmpty();
            RawEcho(ToInt(Word(w, 1)));
            return;
        } else {
            Report("unknown action " + action);
        }
        ReplyEmpty();
    }

    static std::string Pair(int32_t a, int32_t b) { return std::to_string(a) + " " + std::to_string(b); }

    // Writes "none" for a missing value, so that it cannot be mistaken for a real 0.
    static std::string Optional(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "none"; }

    // Runs one file-service call and reports what it returned, without judging it. False means the
    // action is not one of these and nothing was done, so the caller goes on to the next group.
    bool FileAction(const std::string& action, const std::vector<std::string>& w, const std::string& line) {
        if (action == "fopen") {
            auto [result, handle] =
                S::FOpenFileByMode(rt_, Word(w, 1), ToInt(Word(w, 2)) != 0, ToInt(Word(w, 3)));
            Report("fopen " + Pair(result, handle));
        } else if (action == "fpak") {
            auto [length, handle] = S::FOpenPakFile(rt_, Word(w, 1));
            Report("fpak " + Pair(length, handle));
        } else if (action == "fread") {
            auto [data, count] = S::Read(rt_, ToInt(Word(w, 1)), ToInt(Word(w, 2)));
            Report("fread " + std::to_string(count) + " " + data);
        } else if (action == "fwrite") {
            Report("fwrite " + std::to_string(S::Write(rt_, ToInt(Word(w, 1)), Rest(line, 2))));
        } else if (action == "fseek") {
            Report("fseek " +
                   std::to_string(S::Seek(rt_, ToInt(Word(w, 1)), ToInt(Word(w, 2)), ToInt(Word(w, 3)))));
        } else if (action == "ftell") {
            Report("ftell " + std::to_string(S::Tell(rt_, ToInt(Word(w, 1)))));
        } else if (action == "flen") {
            Report("flen " + std::to_string(S::FileLength(rt_, ToInt(Word(w, 1)))));
        } else if (action == "fclose") {
            S::Close(rt_, ToInt(Word(w, 1)));
        } else if (action == "flist" || action == "flistr") {
            auto [count, buffer] =
                S::GetFileList(rt_, Word(w, 1), Word(w, 2), ToInt(Word(w, 3)), action == "flistr");
            std::string names;
            size_t pos = 0;
            // The names lie one after another in the buffer, each ended by a zero byte. With
            // "a.cfg" and "b" the second name starts at 6 and pos ends at 8. The test against the
            // size stops the walk if the count promises more names than the buffer holds.
            for (int32_t i = 0; i < count && pos < buffer.size(); i++) {
                std::string name(buffer.c_str() + pos);
                names += name + ",";
                pos += name.size() + 1;
            }
            // Checks that everything behind the last name is zero, so leftover bytes in the buffer
            // would show. It also holds when nothing is left.
            bool zeros = buffer.find_first_not_of('\0', pos) == std::string::npos;
            Report("flist " + std::to_string(count) + " " + std::to_string(buffer.size()) + " " +
                   std::to_string(zeros) + " " + names);
        } else if (action == "findpak") {
            Report("findpak " + std::to_string(S::FindPak(rt_, Word(w, 1))));
        } else if (action == "loadpak") {
            Report("loadpak " + std::to_string(S::LoadPak(rt_, Word(w, 1), Word(w, 2))));
        } else if (action == "snapshot") {
            Snapshot();
        } else if (action == "fexists") {
            Report("fexists " + std::to_string(S::HomeFileExists(rt_, Word(w, 1))));
        } else if (action == "ftime") {
            Report("ftime " + Optional(S::HomeFileTimestamp(rt_, Word(w, 1))));
        } else if (action == "fmove") {
            Report("fmove " + std::to_string(S::HomeMoveFile(rt_, Word(w, 1), Word(w, 2))));
        } else if (action == "fdelete") {
            Report("fdelete " + std::to_string(S::HomeDeleteFile(rt_, Word(w, 1))));
        } else if (action == "fls" || action == "flsr") {
            auto list = S::HomeListFiles(rt_, Word(w, 1), action == "flsr");
            // Keeps a missing list, reported as "none", apart from an empty one, which gives no
            // names at all.
            std::string text = list ? "" : "none";
            if (list)
                for (const std::string& n : *list)
                    text += n + ",";
            Report("fls " + text);
        } else if (action == "paktime") {
            Report("paktime " + Optional(S::PakFileTimestamp(rt_, ToInt(Word(w, 1)), Word(w, 2))));
        } else if (action == "loadidx") {
            // Stays unset when the fifth word is missing or "-". A written 0 is passed on as a
            // real checksum of 0.
            std::optional<uint32_t> checksum;
            if (!Word(w, 4).empty())
                checksum = static_cast<uint32_t>(std::strtoul(Word(w, 4).c_str(), nullptr, 0));
            S::LoadPakByIndex(rt_, ToInt(Word(w, 1)), checksum, Word(w, 2), ToInt(Word(w, 3)) != 0);
            Report("loadidx done");
        } else if (action == "crashregion") {
            Descriptor d =
                S::CrashDumpRegion(rt_, static_cast<uint32_t>(std::strtoul(Word(w, 1).c_str(), nullptr, 0)));
            struct stat st;
            // The size asked from the kernel is reported next to the value that came with the
            // descriptor, so a test can compare the two. It is -1 when fstat fails.
            long long real = fstat(d.fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
            close(d.fd);
            Report("crashregion " + std::to_string(d.tag) + " " + std::to_string(d.value) + " " +
                   std::to_string(real));
        } else if (action == "crashwrite") {
            S::CrashDumpWrite(rt_, std::vector<uint8_t>(static_cast<size_t>(ToInt(Word(w, 1))), 'D'));
            Report("crashwrite done");
        } else {
            return false;
        }
        return true;
    }

    // Condenses the file-system snapshot into one report line. Each loaded pak is listed as
    // name:type:1 or name:type:0, the last digit telling whether it came with a descriptor.
    void Snapshot() {
        S::Snapshot s = S::FileSystemSnapshot(rt_);
        int fds = 0, zips = 0;
        std::string loaded;
        for (const S::LoadedPakRecord& pak : s.loaded) {
            loaded += pak.name + ":" + std::to_string(pak.type) + ":" + std::to_string(pak.fd != -1) + ",";
            if (pak.fd == -1)
                continue;
            fds++;
            char magic[4] = {};
            // Compares the first four bytes with the signature at the start of a zip file. zipfds
            // equals fds only if every descriptor passed along reads as one. pread leaves the
            // descriptor's file offset where it was.
            if (pread(pak.fd, magic, 4, 0) == 4 && std::memcmp(magic, "PK\3\4", 4) == 0)
                zips++;
        }
        std::string available;
        for (const S::PakRecord& pak : s.available)
            available += pak.name + "_" + pak.version + ",";
        Report("snapshot home=" + s.homePath + " lib=" + s.libPath +
               " avail=" + std::to_string(s.available.size()) + " loaded=" + std::to_string(s.loaded.size()) +
               " files=" + std::to_string(s.files.size()) + " fds=" + std::to_string(fds) +
               " zipfds=" + std::to_string(zips) + " paks=" + loaded + " available=" + available);
    }

    // Acts on the shared command ring. ringsetup has to come first, because the other actions,
    // except ringunsealed, work on the ring it creates. Returns false only for an action that is
    // not in this group.
    bool RingAction(const std::string& action, const std::vector<std::string>& w) {
        if (action == "ringsetup") {
            // A further ringsetup replaces the ring and destroys the former one. The sequence
            // number is not reset, so it runs on across rings.
            ring_ = std::make_unique<CommandRing>();
            if (!ring_->Create(static_cast<uint32_t>(ToInt(Word(w, 1))))) {
                Report("ring create failed");
                return true;
            }
            S::CommandBufferSetup(rt_, ring_->GetDescriptor());
            Report("ringsetup done");
        } else if (action == "ringwrite") {
            int count = ToInt(Word(w, 1));
            size_t payload = static_cast<size_t>(ToInt(Word(w, 2)));
            int appended = 0;
            for (int i = 0; i < count; i++) {
                // The contents follow from the sequence number, so whoever reads the record can
                // check them. The minor is its low 16 bits, the first four bytes are the full
                // number, and byte b after that is the number plus b, cut to 8 bits. For sequence
                // 258 and a payload of 8 the last four bytes are 6, 7, 8 and 9.
                Writer record(MakeId(5, static_cast<uint32_t>(ringSequence_ & 0xFFFF)));
                record.U32(ringSequence_);
                for (size_t b = 4; b < payload; b++)
                    record.U8(static_cast<uint8_t>(ringSequence_ + b));
                // The sequence number advances only after a successful append, so the records in
                // the ring have no gaps and the next ringwrite resumes with the number that was
                // refused.
                if (!ring_->Append(record.data))
                    break;
                ringSequence_++;
                appended++;
            }
            Report("ringwrite " + std::to_string(appended) + " " + std::to_string(ring_->WriterOffset()));
        } else if (action == "ringrecord") {
            // One record of the given id with `bytes` bytes of arguments.
            Writer record(
                MakeId(static_cast<uint32_t>(ToInt(Word(w, 1))), static_cast<uint32_t>(ToInt(Word(w, 2)))));
            // "zero" after the count fills the arguments with zero bytes.
            bool zero = Word(w, 4) == "zero";
            // The bytes count down to 1: three bytes are 3, 2, 1. A count of 0 leaves a record
            // with nothing but its id.
            for (int b = ToInt(Word(w, 3)); b > 0; b--)
                record.U8(zero ? 0 : static_cast<uint8_t>(b));
            Report("ringrecord " + std::to_string(ring_->Append(record.data)));
        } else if (action == "ringbytes") {
            // One record of the given id with the argument bytes given in hex.
            Writer record(
                MakeId(static_cast<uint32_t>(ToInt(Word(w, 1))), static_cast<uint32_t>(ToInt(Word(w, 2)))));
            for (uint8_t b : FromHex(Word(w, 3)))
                record.U8(b);
            Report("ringbytes " + std::to_string(ring_->Append(record.data)));
        } else if (action == "ringshrink") {
            // A hostile module's try to pull the region from under the engine.
            int rc = ftruncate(ring_->GetDescriptor().fd, 0);
            // When the kernel refuses to shrink the region, the report gives its reason from
            // errno.
            Report(std::string("ringshrink ") + (rc == 0 ? "done" : std::strerror(errno)));
        } else if (action == "ringunsealed") {
            // Offers the engine a region of its own making in place of ring_, which is left
            // untouched.
            int fd = memfd_create("unsealed", MFD_CLOEXEC);
            if (fd == -1 || ftruncate(fd, ToInt(Word(w, 1))) != 0) {
                Report("ring create failed");
                return true;
            }
            S::CommandBufferSetup(
                rt_, Descriptor{fd, TAG_SHARED_MEMORY, static_cast<uint64_t>(ToInt(Word(w, 1)))});
            close(fd);
            Report("ringunsealed done");
        } else if (action == "ringconsume") {
            S::CommandBufferConsume(rt_);
            // Read after the consume call has returned, so it shows how far the engine has got in
            // the ring.
            Report("ringconsume " + std::to_string(ring_->ReaderOffset()));
        } else if (action == "ringwriter") {
            // Stored as given, with no range check here, so a test can present the engine with any
            // offset. strtoul is used so that values above the range of int work too.
            ring_->StoreWriterOffset(static_cast<uint32_t>(std::strtoul(Word(w, 1).c_str(), nullptr, 0)));
        } else if (action == "ringpoke") {
            uint32_t value = static_cast<uint32_t>(std::strtoul(Word(w, 2).c_str(), nullptr, 0));
            ring_->WriteRing(static_cast<uint32_t>(ToInt(Word(w, 1))), &value, 4);
        } else {
            return false;
        }
        return true;
    }

    // Sends input that breaks the protocol or ties up the module. Several of these actions make
    // the engine end the connection, in which case the rest of the action may never run.
    bool BadInputAction(const std::string& action, const std::vector<std::string>& w) {
        if (action == "raw" || action == "rawfds") {
            std::vector<int> fds;
            // For raw the hex text is the second word. For rawfds the second word is the number of
            // descriptors and the hex text moves to the third.
            size_t hexWord = 1;
            if (action == "rawfds") {
                for (int i = ToInt(Word(w, 1)); i > 0; i--)
                    fds.push_back(CreateMemoryDescriptor(16));
                hexWord = 2;
            }
            SendDatagram(rt_.Fd(), FromHex(Word(w, hexWord)), fds);
            for (int fd : fds)
                close(fd);
            // The engine drops on receipt; what it sends next is the exit.
        } else if (action == "flood") {
            // One message that never ends: <pieces> pieces with the
            // more-follows flag, each of <bytes> data bytes and <fds>
            // descriptors, <pause> ms apart, then a last piece.
            int pieces = ToInt(Word(w, 1));
            size_t bytes = static_cast<size_t>(ToInt(Word(w, 2)));
            int fdCount = ToInt(Word(w, 3));
            long pause = ToInt(Word(w, 4));
            // Runs pieces + 1 times: the pass with i equal to pieces sends the last piece, whose
            // flag is 0.
            for (int i = 0; i <= pieces; i++) {
                std::vector<uint8_t> datagram = {0x01, 0xDE, 0xC0, 0xD3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                std::vector<int> fds;
                if (fdCount > 0) {
                    // The descriptor block has 5 bytes for each descriptor and one end byte,
                    // rounded up to a multiple of 16. Three descriptors need 16 bytes and fit one
                    // block of 16; four need 21 and take 32. Bytes 4 and 5 of the header hold this
                    // size, low byte first.
                    size_t block = (static_cast<size_t>(fdCount) * 5 + 1 + 15) / 16 * 16;
                    datagram[4] = static_cast<uint8_t>(block);
                    datagram[5] = static_cast<uint8_t>(block >> 8);
                    for (int f = 0; f < fdCount; f++) {
                        fds.push_back(CreateMemoryDescriptor(16));
                        datagram.insert(datagram.end(), {static_cast<uint8_t>(TAG_PLAIN), 0, 0, 0, 0});
                    }
                    // Marks the end of the descriptor list. The zeros after it pad the block to
                    // the size given in the header, so the flag byte lands right behind it.
                    datagram.push_back(0xFF);
                    datagram.resize(16 + block, 0);
                }
                datagram.push_back(i < pieces ? 1 : 0);
                datagram.resize(datagram.size() + bytes, 'x');
                try {
                    SendDatagram(rt_.Fd(), datagram, fds);
                } catch (const WireError&) {
                    // Lowering the limit to the current index ends the loop after this pass. The
                    // descriptors of the failed piece are still closed below and the pause is
                    // skipped.
                    pieces = i;  // the engine has gone
                }
                for (int fd : fds)
                    close(fd);
                if (pause > 0 && i < pieces)
                    SleepMilliseconds(pause);
            }
        } else if (action == "syscall" || action == "syscallone") {
            // A system call of the given minor with the arguments in hex; a
            // call's reply comes back in hex after the id.
            Writer request(MakeId(0, static_cast<uint32_t>(ToInt(Word(w, 1)))));
            std::vector<uint8_t> args = FromHex(Word(w, 2));
            request.Bytes(args.data(), args.size());
            // syscallone is for messages that have no reply, where a Call would keep waiting.
            if (action == "syscallone") {
                rt_.Send(request);
                Report("syscallone sent");
            } else {
                Reader reply = rt_.Call(request);
                std::string hex;
                static const char digits[] = "0123456789abcdef";
                // Starts at the reader's position rather than at 0, so what has already been read
                // from the reply is left out. The high half of each byte comes first: 0xA5 is
                // written as "a5".
                for (size_t i = reply.pos; i < reply.data.size(); i++) {
                    hex += digits[reply.data[i] >> 4];
                    hex += digits[reply.data[i] & 15];
                }
                Report("syscall " + (hex.empty() ? std::string("-") : hex));
            }
        } else if (action == "badmajor") {
            rt_.Send(Writer(
                MakeId(static_cast<uint32_t>(ToInt(Word(w, 1))), static_cast<uint32_t>(ToInt(Word(w, 2))))));
        } else if (action == "extraarg") {
            // The addcmd action passes a name and one more text; here a third one follows.
            rt_.Send(Writer(MakeId(3, 0)).Str("tm_extra").Str("description").Str("surplus"));
        } else if (action == "extrafd") {
            int fd = CreateMemoryDescriptor(16);
            rt_.Send(Writer(MakeId(3, 2)).Str("with a descriptor").Fd({fd, TAG_PLAIN, 0}));
            close(fd);
        } else if (action == "truncated") {
            // The number 100 is followed by only two bytes, so a reader that takes it as a length
            // runs out of data.
            rt_.Call(Writer(MakeId(4, 1)).U32(100).Bytes("ab", 2));
        } else if (action == "die") {
            // Leaves without a reply. The exception unwinds through the handler to Run, which
            // returns 3.
            throw Die();
        } else if (action == "hang") {
            // Sleeps inside the handler, so neither the reply nor any further message is dealt
            // with until the time is up.
            SleepMilliseconds(ToInt(Word(w, 1)));
        } else if (action == "recurse") {
            // The name has to be stored before the variable is set, because the change message
            // arrives while SetCvar is still waiting. Handle then sets the variable again with one
            // more "x": "x", "xx", "xxx" and so on.
            recurseCvar_ = Word(w, 1);
            S::SetCvar(rt_, recurseCvar_, "x");
        } else if (action == "nested") {
            // A variable this module registered: the engine's change call
            // comes back in while this request waits.
            S::SetCvar(rt_, Word(w, 1), Word(w, 2));
            Report("nested done");
        } else {
            return false;
        }
        return true;
    }

    // Echoes up to `count` raw datagrams back unchanged, until a one-byte
    // one: the baseline of the round-trip benchmark.
    void RawEcho(int count) {
        // One read takes one datagram, so the buffer must hold the largest that is sent.
        std::vector<uint8_t> buffer(65536);
        for (int i = 0; i < count; i++) {
            ssize_t n = read(rt_.Fd(), buffer.data(), buffer.size());
            // Covers the one-byte end mark, which is not echoed, as well as a closed connection
            // (0) and a failed read (-1).
            if (n <= 1)
                return;
            if (write(rt_.Fd(), buffer.data(), static_cast<size_t>(n)) != n)
                return;
        }
    }

    // Declared first so that it is built before the sample games and destroyed after them;
    // SampleGame keeps a reference to it.
    Runtime rt_;
    std::string name_;
    std::string role_;
    std::string mode_;
    bool isCGame_ = false;
    // At most one of the two samples is set, as the role decides which can be created. Both stay
    // null in modules that only report.
    std::unique_ptr<SampleGame> sample_;
    std::unique_ptr<SampleCGame> sampleCGame_;
    bool logReport_ = false;
    // The variable that Handle sets again on each change; empty until the recurse action names
    // one.
    std::string recurseCvar_;
    // The value from the static start message, or -1 while the reporting handlers have not
    // received one.
    int32_t staticClock_ = -1;
    bool inProcess_;
    // Null until ringsetup runs.
    std::unique_ptr<CommandRing> ring_;
    uint32_t ringSequence_ = 0;
};

}  // namespace

// Takes over fd and closes it. The inner block destroys the module first, so its runtime never
// outlives the descriptor it works on.
int Run(int fd, const std::string& name, bool inProcess) {
    int status;
    {
        TestModule module(fd, name, inProcess);
        status = module.Run();
    }
    close(fd);
    return status;
}

// Drops the directory and at most one known suffix: "/x/sgame_sample-native-exe" gives
// "sgame_sample", which the constructor then splits into role and mode. A name that consists of a
// suffix alone is kept, as the result would be empty otherwise, and a name without a known suffix
// is returned whole.
std::string ModuleNameFromPath(const std::string& path) {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (const char* suffix : {"-i686.nexe", "-native-exe", "-native-dll.so"}) {
        size_t n = std::strlen(suffix);
        if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0)
            return base.substr(0, base.size() - n);
    }
    return base;
}

}  // namespace TestModule
