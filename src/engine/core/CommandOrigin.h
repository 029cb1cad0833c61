#pragma once

// Where command text comes from. Text that the user types, binds or keeps
// in their own configuration files runs with every right. Outside text —
// text a game module hands over, and text from a server or a demo — runs the
// same commands, except that it may not read, expand or set a variable
// flagged Cvar::SECRET, may not set or flag the variables that choose how
// game modules are loaded and confined ("vm.*"), and may not run a command
// that asks for the user (Cmd::RefuseOutsideText). Each refusal is logged,
// once per command, with the name of the text's origin.
//
// The origin travels with the text through the command buffer and stays
// with what the text leaves behind: an alias it defines, a delayed command
// it schedules and a variable value it writes carry it when they run later
// (through "vstr" and the like), whoever runs them then.
//
// Threads: every thread has its own current origin; the command buffer keeps
// the origin of each queued command. Ownership: origins are shared, immutable
// objects; keep the pointer for as long as text of that origin may run.

#include "core/Str.h"

#include <memory>
#include <string>

namespace Cmd {

enum class OriginKind { MODULE, SERVER, DEMO };

struct Origin {
    OriginKind kind;
    // The module's, server's or demo's name, as log lines show it.
    std::string name;

    // "module 'cgame'", "server 'host:port'", "demo 'name'".
    std::string Describe() const;
};

// Null stands for the user.
using OriginPtr = std::shared_ptr<const Origin>;

OriginPtr MakeOrigin(OriginKind kind, std::string name);

// The origin of the command running on this thread, or of the outside
// service call being handled; null for the user.
const OriginPtr& CurrentOrigin();
bool IsOutsideText();

// While alive, this thread runs and queues text with the given origin. A
// scope never makes outside text the user's: inside outside text, a scope of
// the user (null) or of another origin keeps the first outside origin.
class OriginScope {
public:
    explicit OriginScope(OriginPtr origin);
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;
    ~OriginScope();

private:
    OriginPtr saved_;
    bool savedReported_;
};

// For what outside text may not do: true (and a warning naming the origin,
// at most one per command) when the running text is outside text.
// `what` completes "may not …", e.g. "run injectFault".
bool RefuseOutsideText(Str::StringRef what);

}  // namespace Cmd
