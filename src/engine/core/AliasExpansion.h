#pragma once

// Bookkeeping that keeps self-referring aliases from running forever.
// Alias expansions are queued, not run inside the alias, so the call stack
// never shows the nesting; instead every buffered command carries the alias
// chain it came from (how deep, and how many expansions the chain has made
// in all), and an alias refuses to expand past the limits. Main thread only,
// except that text queued from other threads simply carries no chain.

#include <cstddef>
#include <memory>

namespace Cmd {

struct AliasChain {
    int expansions = 0;
    // Of the expanded texts, in all.
    size_t bytes = 0;
    bool reported = false;
    // Run from the chain's texts.
    int commands = 0;
    bool stopped = false;
};

// Counts one more command of the chain; false once the chain has run all it
// may (said once, with a warning).
bool CountChainCommand(AliasChain& chain);

struct AliasContext {
    std::shared_ptr<AliasChain> chain;
    int depth = 0;
};

// The chain of the buffered command that is running; empty outside a drain.
const AliasContext& RunningAliasContext();

// Sets the running context for one buffered command and restores the outer
// one afterwards (drains may nest).
class RunningAliasContextScope {
public:
    explicit RunningAliasContextScope(AliasContext context);
    RunningAliasContextScope(const RunningAliasContextScope&) = delete;
    RunningAliasContextScope& operator=(const RunningAliasContextScope&) = delete;
    ~RunningAliasContextScope();

private:
    AliasContext saved_;
};

// While alive, text that this thread queues carries the given context.
class QueuedAliasContextScope {
public:
    explicit QueuedAliasContextScope(AliasContext context);
    QueuedAliasContextScope(const QueuedAliasContextScope&) = delete;
    QueuedAliasContextScope& operator=(const QueuedAliasContextScope&) = delete;
    ~QueuedAliasContextScope();

private:
    AliasContext saved_;
};

// The context that text queued now by this thread carries.
const AliasContext& QueuedAliasContext();

namespace detail {
// Referenced by the registry so that the alias and delay commands, which only
// register themselves, are linked into every program that runs commands.
extern const int aliasCommandsAnchor;
extern const int delayCommandsAnchor;
}  // namespace detail

}  // namespace Cmd
