#pragma once

// The command buffer: the one queue of command lines that the main thread
// drains. Text is cut into single commands at ";" and line feeds (outside
// quotes and comments) when it is queued. Queuing works from any thread;
// draining and execution belong to the main thread.

#include "core/Str.h"

#include <optional>
#include <span>
#include <string>

namespace Cmd {

class Environment;

// Cuts the text into commands and inserts them, in order, at the end
// (append) or at the front of the buffer. The commands of one text stay
// together even when other threads queue at the same time.
void BufferCommandText(Str::StringRef text, bool parseCvars = false, Environment* env = nullptr,
                       bool append = true);
// At the end, with no environment.
void QueueCommandText(Str::StringRef text, bool parseCvars = false);
// Appends, in order and together, commands that the caller has made one
// command each (no ";" or line feed outside quotes, no comment), without
// cutting them again: lines built from escaped arguments, such as the key
// release lines. Blank commands are skipped as in BufferCommandText.
void BufferCommands(std::span<const Str::StringRef> commands, bool parseCvars = false);

// While one is open on a thread, what that thread queues through
// BufferCommands as the user (no origin, no alias chain) waits in a list of
// the thread's own and enters the buffer under one lock when the outermost
// scope closes: a pass over the input events queues a line for every key
// released. Anything else the thread does with the buffer (queuing text,
// queuing as outside text, running or releasing the buffer) hands the
// waiting commands over first, so that the thread's own commands keep their
// order. Commands of other threads may come before or after the waiting
// ones. Scopes nest; they belong to the thread that opened them.
class CommandBatch {
public:
    CommandBatch();
    CommandBatch(const CommandBatch&) = delete;
    CommandBatch& operator=(const CommandBatch&) = delete;
    ~CommandBatch();
};

// Runs buffered commands until the buffer is empty, text queued meanwhile
// included. The lock is never held while a command runs.
void ExecuteCommandBuffer();

// Frees what the buffer keeps for reuse while nothing is queued (its ring
// and spare blocks, and the calling thread's batch and spare pieces), so
// that a process which checks that every allocation it made is freed again
// (a fuzzer looking for leaks after each input) finds none held. Queued
// commands keep theirs.
void ReleaseCommandBufferStorage();

// The position just after the terminator of the first command, or `end`.
const char* FindCommandEnd(const char* begin, const char* end);

// Replaces each $name$ by the escaped value of that variable, except inside
// block comments and after a backslash. A text whose expansion would grow
// past what the command buffer may hold gives nothing (and a warning):
// ExpandCvarsBounded says so with no value, ExpandCvars with "".
std::optional<std::string> ExpandCvarsBounded(Str::StringRef text);
std::string ExpandCvars(Str::StringRef text);

}  // namespace Cmd
