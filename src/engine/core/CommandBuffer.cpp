#include "core/CommandBuffer.h"

#include "core/AliasExpansion.h"
#include "core/Command.h"
#include "core/CommandLog.h"
#include "core/CommandOriginRun.h"
#include "core/Cvar.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace Cmd {

namespace {

// A command's place in its block's text.
struct QueuedPiece {
    uint32_t offset;
    uint32_t size;
    bool parseCvars;
};

// The commands of one queuing call, their texts back to back, and what they
// share. The texts never change once queued, so a command runs from its
// block in place; a frame's key releases enter the buffer as one block.
// Blocks are kept for reuse once their last command has run.
struct TextBlock {
    std::string text;
    std::vector<QueuedPiece> pieces;
    // The next piece to take; the block leaves the queue with its last.
    size_t next = 0;
    // Pieces not yet run to the end: a command still running keeps its
    // block, even when a drain inside it takes the rest.
    size_t pending = 0;
    // Not owned; must stay alive until the block's commands have run.
    Environment* environment = nullptr;
    AliasContext alias;
    OriginPtr origin;
};

// What the queued commands may cost in all: a script or a module that
// queues without end must not take the memory of the process. Each command
// counts with bookkeeping as if it had a block of its own, so that many tiny
// commands cost too.
constexpr size_t MAX_BUFFERED_BYTES = size_t(16) << 20;
constexpr size_t ENTRY_OVERHEAD = sizeof(TextBlock) + sizeof(QueuedPiece) + 32;
// Spare blocks keep their storage up to this size: well above a frame's key
// releases, so that steady traffic queues without allocating, while a huge
// text once queued does not stay allocated for good.
constexpr size_t KEPT_BLOCK_BYTES = 128 * 1024;
constexpr size_t MAX_SPARE_BLOCKS = 16;

// Blocks queue at either end.
class CommandRing {
public:
    CommandRing() = default;
    CommandRing(const CommandRing&) = delete;
    CommandRing& operator=(const CommandRing&) = delete;
    // Only at the end of the process, when nothing runs.
    ~CommandRing() {
        for (size_t i = 0; i < count_; i++) {
            std::unique_ptr<TextBlock> owned(slots_[(first_ + i) & (slots_.size() - 1)]);
        }
    }

    bool Empty() const { return count_ == 0; }

    void PushBack(TextBlock* block) {
        Reserve();
        slots_[(first_ + count_) & (slots_.size() - 1)] = block;
        count_++;
    }

    void PushFront(TextBlock* block) {
        Reserve();
        first_ = (first_ + slots_.size() - 1) & (slots_.size() - 1);
        slots_[first_] = block;
        count_++;
    }

    TextBlock* Front() const { return slots_[first_]; }

    void PopFront() {
        first_ = (first_ + 1) & (slots_.size() - 1);
        count_--;
    }

    void Release() {
        if (count_ == 0) {
            std::vector<TextBlock*>().swap(slots_);
            first_ = 0;
        }
    }

private:
    // Sizes stay powers of two.
    void Reserve() {
        if (count_ < slots_.size()) {
            return;
        }
        std::vector<TextBlock*> grown(std::max<size_t>(64, 2 * slots_.size()));
        for (size_t i = 0; i < count_; i++) {
            grown[i] = slots_[(first_ + i) & (slots_.size() - 1)];
        }
        slots_ = std::move(grown);
        first_ = 0;
    }

    std::vector<TextBlock*> slots_;
    size_t first_ = 0;
    size_t count_ = 0;
};

struct CommandBuffer {
    std::mutex mutex;
    // First block runs next.
    CommandRing commands;
    // Queued text and bookkeeping; a block's text counts until its last
    // command has run.
    size_t bytes = 0;
    std::vector<std::unique_ptr<TextBlock>> spareBlocks;

    // The caller holds the lock and hands the block to the queue.
    TextBlock* TakeBlock() {
        if (spareBlocks.empty()) {
            return std::make_unique<TextBlock>().release();
        }
        TextBlock* block = spareBlocks.back().release();
        spareBlocks.pop_back();
        return block;
    }

    // The caller holds the lock: one of the block's commands has run.
    void FinishCommand(TextBlock* block) {
        bytes -= ENTRY_OVERHEAD;
        if (--block->pending != 0) {
            return;
        }
        bytes -= block->text.size();
        Recycle(std::unique_ptr<TextBlock>(block));
    }

    void Recycle(std::unique_ptr<TextBlock> block) {
        if (block->text.capacity() > KEPT_BLOCK_BYTES ||
            block->pieces.capacity() * sizeof(QueuedPiece) > KEPT_BLOCK_BYTES ||
            spareBlocks.size() >= MAX_SPARE_BLOCKS) {
            return;
        }
        block->text.clear();
        block->pieces.clear();
        block->next = 0;
        block->pending = 0;
        block->environment = nullptr;
        block->alias = AliasContext();
        block->origin.reset();
        spareBlocks.push_back(std::move(block));
    }
};

CommandBuffer& GetBuffer() {
    static CommandBuffer buffer;
    return buffer;
}

// Per thread: only the main thread drains, and text that other threads queue
// belongs to no alias chain.
thread_local AliasContext runningAliasContext;
thread_local AliasContext queuedAliasContext;
// The block of the command that runs, for a drain of this thread.
thread_local TextBlock* runningBlock = nullptr;

// The end of the first command's own text, and the position after its
// terminator (both `end` when the text ends first).
const char* FindCommandEnd(const char* begin, const char* end, const char*& commandEnd) {
    bool inQuote = false;
    bool inLineComment = false;
    const char* p = begin;
    auto skipEscape = [&]() {
        if (end - p < 2) {
            p = end;
        } else {
            p += 2;
        }
    };
    while (p < end) {
        char c = *p;
        if (inQuote) {
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = false;
            } else if (c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        } else if (inLineComment) {
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = true;
            } else if (c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        } else {
            if (c == '/' && end - p >= 2 && p[1] == '*') {
                p += 2;
                while (p < end && !(*p == '*' && end - p >= 2 && p[1] == '/')) {
                    p++;
                }
                if (p >= end) {
                    break;
                }
                p += 2;
                continue;
            }
            if (c == '/' && end - p >= 2 && p[1] == '/') {
                inLineComment = true;
                p += 2;
                continue;
            }
            if (c == '\\') {
                skipEscape();
                continue;
            }
            if (c == '"') {
                inQuote = true;
            } else if (c == ';' || c == '\n') {
                commandEnd = p;
                return p + 1;
            }
        }
        p++;
    }
    commandEnd = end;
    return end;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// Values are inserted as literal text: nothing in them can close a quote,
// start a new command or be expanded again.
void AppendEscapedValue(std::string& out, const std::string& value, bool inQuote) {
    // A '/' of the line right before the value would open a comment with a
    // leading '*' or '/' of the value.
    bool afterSlash = !inQuote && !out.empty() && out.back() == '/';
    for (char c : value) {
        if (c == '\\' || c == '"' || c == '$' || (!inQuote && (c == '/' || c == ';')) ||
            (afterSlash && c == '*')) {
            out += '\\';
        }
        afterSlash = false;
        out += c;
    }
}

}  // namespace

const AliasContext& RunningAliasContext() {
    return runningAliasContext;
}

RunningAliasContextScope::RunningAliasContextScope(AliasContext context)
    : saved_(std::move(runningAliasContext)) {
    runningAliasContext = std::move(context);
}

RunningAliasContextScope::~RunningAliasContextScope() {
    runningAliasContext = std::move(saved_);
}

QueuedAliasContextScope::QueuedAliasContextScope(AliasContext context)
    : saved_(std::move(queuedAliasContext)) {
    queuedAliasContext = std::move(context);
}

QueuedAliasContextScope::~QueuedAliasContextScope() {
    queuedAliasContext = std::move(saved_);
}

const AliasContext& QueuedAliasContext() {
    return queuedAliasContext;
}

const char* FindCommandEnd(const char* begin, const char* end) {
    const char* commandEnd;
    return FindCommandEnd(begin, end, commandEnd);
}

namespace {

bool IsBlank(const char* begin, const char* end) {
    for (const char* p = begin; p < end; p++) {
        if (static_cast<unsigned char>(*p) > ' ') {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

using Piece = std::pair<const char*, const char*>;

// The cut pieces of one text. Most texts are one or two commands, which
// fit the inline slots; longer ones move to a vector kept per thread between
// calls. A nested call (none is known, but a warning's log target could
// queue) finds the vector taken and uses a fresh one.
thread_local std::vector<Piece> sparePieces;

class PieceList {
public:
    PieceList() = default;
    PieceList(const PieceList&) = delete;
    PieceList& operator=(const PieceList&) = delete;
    ~PieceList() {
        if (spilled_) {
            pieces_.clear();
            pieces_.swap(sparePieces);
        }
    }

    void Add(const char* begin, const char* end) {
        if (!spilled_) {
            if (count_ < INLINE_PIECES) {
                inline_[count_++] = Piece(begin, end);
                return;
            }
            pieces_.swap(sparePieces);
            pieces_.assign(inline_.begin(), inline_.end());
            spilled_ = true;
        }
        pieces_.emplace_back(begin, end);
    }

    std::span<const Piece> Pieces() const {
        return spilled_ ? std::span<const Piece>(pieces_) : std::span<const Piece>(inline_.data(), count_);
    }

private:
    static constexpr size_t INLINE_PIECES = 4;
    std::array<Piece, INLINE_PIECES> inline_;
    size_t count_ = 0;
    bool spilled_ = false;
    std::vector<Piece> pieces_;
};

// What each byte does to a cut: 1 for the characters that start a quote, a
// comment, an escape or a new command besides a line feed, 2 for a line
// feed. Text without any 1 (a "keyup" line, a typed command) is cut at its
// line feeds alone, in the same pass that finds them.
constexpr std::array<unsigned char, 256> cutCharacters = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {'"', '/', '\\', ';'}) {
        table[c] = 1;
    }
    table['\n'] = 2;
    return table;
}();

// The end of the first command of plain text and the position after its
// line feed, or nullptr at the first character that needs the full cut.
const char* FindPlainCommandEnd(const char* begin, const char* end, const char*& commandEnd) {
    for (const char* p = begin; p < end; p++) {
        unsigned char kind = cutCharacters[static_cast<unsigned char>(*p)];
        if (kind == 2) {
            commandEnd = p;
            return p + 1;
        }
        if (kind == 1) {
            return nullptr;
        }
    }
    commandEnd = end;
    return end;
}

}  // namespace

namespace {

// The whole text or nothing: the commands of one text belong together, and
// what is queued already stays. False when the buffer cannot take them.
bool QueuePieces(std::span<const Piece> cut, size_t cost, Environment* env, bool parseCvars, bool append) {
    CommandBuffer& buffer = GetBuffer();
    std::lock_guard<std::mutex> lock(buffer.mutex);
    if (cost > MAX_BUFFERED_BYTES - buffer.bytes) {
        return false;
    }
    // Follow-up text of a running command belongs to that command's alias
    // chain; appended text starts afresh. The first follow-up of a text
    // that has no chain yet starts one for the whole text, so that all it
    // queues in turn, however it queues it, is counted together.
    static const AliasContext noAlias;
    if (!append && !queuedAliasContext.chain && !runningAliasContext.chain && runningBlock) {
        runningAliasContext.chain = std::make_shared<AliasChain>();
        runningBlock->alias.chain = runningAliasContext.chain;
    }
    const AliasContext& alias = queuedAliasContext.chain ? queuedAliasContext
                                : append                 ? noAlias
                                                         : runningAliasContext;
    TextBlock* block = buffer.TakeBlock();
    block->text.reserve(cost - cut.size() * ENTRY_OVERHEAD);
    block->pieces.reserve(cut.size());
    for (const Piece& piece : cut) {
        size_t size = static_cast<size_t>(piece.second - piece.first);
        block->pieces.push_back(
            {static_cast<uint32_t>(block->text.size()), static_cast<uint32_t>(size), parseCvars});
        block->text.append(piece.first, piece.second);
    }
    block->pending = cut.size();
    block->environment = env;
    block->alias = alias;
    block->origin = CurrentOrigin();
    if (append) {
        buffer.commands.PushBack(block);
    } else {
        buffer.commands.PushFront(block);
    }
    buffer.bytes += cost;
    return true;
}

void WarnFull(size_t size) {
    CommandLog().Warn("Command buffer full: %zu bytes of command text refused", size);
}

// The commands of an open batch: their texts back to back, and for each
// BufferCommands call the end of its pieces, so that each call's commands
// are still taken or refused together.
struct PendingBatch {
    struct Group {
        size_t pieceEnd;
        size_t cost;
        size_t size;
    };

    bool Empty() const { return groups.empty(); }

    void Clear() {
        text.clear();
        pieces.clear();
        groups.clear();
    }

    void Free() {
        std::string().swap(text);
        std::vector<QueuedPiece>().swap(pieces);
        std::vector<Group>().swap(groups);
    }

    int depth = 0;
    std::string text;
    std::vector<QueuedPiece> pieces;
    std::vector<Group> groups;
};

// What a batch may gather before it is handed over early; well above a
// frame's key releases.
constexpr size_t MAX_BATCH_BYTES = 64 * 1024;

thread_local PendingBatch pendingBatch;

void FlushBatch() {
    PendingBatch& batch = pendingBatch;
    if (batch.Empty()) {
        return;
    }
    // Sizes of the calls refused, warned about once the lock is gone.
    std::vector<size_t> refused;
    {
        CommandBuffer& buffer = GetBuffer();
        std::lock_guard<std::mutex> lock(buffer.mutex);
        size_t room = MAX_BUFFERED_BYTES - buffer.bytes;
        size_t wholeCost = 0;
        bool whole = true;
        for (const PendingBatch::Group& group : batch.groups) {
            if (group.cost > room - wholeCost) {
                whole = false;
                break;
            }
            wholeCost += group.cost;
        }
        TextBlock* block = buffer.TakeBlock();
        if (whole) {
            // The batch holds just its commands: it becomes the block, and
            // the block's spare storage the next batch's.
            block->text.swap(batch.text);
            block->pieces.swap(batch.pieces);
            buffer.bytes += wholeCost;
        } else {
            size_t piece = 0;
            for (const PendingBatch::Group& group : batch.groups) {
                if (group.cost > MAX_BUFFERED_BYTES - buffer.bytes) {
                    refused.push_back(group.size);
                    piece = group.pieceEnd;
                    continue;
                }
                for (; piece < group.pieceEnd; piece++) {
                    QueuedPiece queued = batch.pieces[piece];
                    block->text.append(batch.text, queued.offset, queued.size);
                    queued.offset = static_cast<uint32_t>(block->text.size() - queued.size);
                    block->pieces.push_back(queued);
                }
                buffer.bytes += group.cost;
            }
        }
        block->pending = block->pieces.size();
        if (block->pending == 0) {
            buffer.Recycle(std::unique_ptr<TextBlock>(block));
        } else {
            buffer.commands.PushBack(block);
        }
    }
    // A long batch once must not keep its storage for good.
    if (batch.text.capacity() > 2 * MAX_BATCH_BYTES) {
        batch.Free();
    } else {
        batch.Clear();
    }
    // Emptied first: a log target that queues text finds nothing waiting.
    for (size_t size : refused) {
        WarnFull(size);
    }
}

}  // namespace

CommandBatch::CommandBatch() {
    pendingBatch.depth++;
}

CommandBatch::~CommandBatch() {
    if (--pendingBatch.depth == 0) {
        FlushBatch();
    }
}

void BufferCommandText(Str::StringRef text, bool parseCvars, Environment* env, bool append) {
    FlushBatch();
    // Cut outside the lock; blank commands do nothing and are not queued.
    PieceList pieces;
    size_t cost = 0;
    const char* p = text.begin();
    const char* end = text.end();
    // Each command's cut starts afresh, so the two roads give the same
    // pieces; text that needed the full cut once (a script) takes it for
    // the rest rather than scanning twice.
    bool plain = true;
    while (p != end) {
        const char* commandEnd;
        const char* next = plain ? FindPlainCommandEnd(p, end, commandEnd) : nullptr;
        if (!next) {
            plain = false;
            next = FindCommandEnd(p, end, commandEnd);
        }
        if (!IsBlank(p, commandEnd)) {
            pieces.Add(p, commandEnd);
            cost += static_cast<size_t>(commandEnd - p) + ENTRY_OVERHEAD;
        }
        p = next;
    }
    std::span<const Piece> cut = pieces.Pieces();
    if (!cut.empty() && !QueuePieces(cut, cost, env, parseCvars, append)) {
        WarnFull(text.size());
    }
}

void BufferCommands(std::span<const Str::StringRef> commands, bool parseCvars) {
    PendingBatch& batch = pendingBatch;
    if (batch.depth > 0 && !queuedAliasContext.chain && !CurrentOrigin() &&
        batch.text.size() < MAX_BATCH_BYTES) {
        size_t cost = 0;
        size_t size = 0;
        for (const Str::StringRef& command : commands) {
            size += command.size();
            if (!IsBlank(command.begin(), command.end())) {
                batch.pieces.push_back({static_cast<uint32_t>(batch.text.size()),
                                        static_cast<uint32_t>(command.size()), parseCvars});
                batch.text.append(command.begin(), command.end());
                cost += command.size() + ENTRY_OVERHEAD;
            }
        }
        if (cost != 0) {
            batch.groups.push_back({batch.pieces.size(), cost, size});
        }
        return;
    }
    FlushBatch();
    PieceList pieces;
    size_t cost = 0;
    size_t size = 0;
    for (const Str::StringRef& command : commands) {
        size += command.size();
        if (!IsBlank(command.begin(), command.end())) {
            pieces.Add(command.begin(), command.end());
            cost += command.size() + ENTRY_OVERHEAD;
        }
    }
    std::span<const Piece> cut = pieces.Pieces();
    if (!cut.empty() && !QueuePieces(cut, cost, nullptr, parseCvars, true)) {
        WarnFull(size);
    }
}

void QueueCommandText(Str::StringRef text, bool parseCvars) {
    BufferCommandText(text, parseCvars, nullptr, true);
}

void ExecuteCommandBuffer() {
    CommandBuffer& buffer = GetBuffer();
    FlushBatch();
    std::unique_lock<std::mutex> lock(buffer.mutex);
    while (!buffer.commands.Empty()) {
        TextBlock* block = buffer.commands.Front();
        QueuedPiece piece = block->pieces[block->next++];
        Environment* environment = block->environment;
        OriginPtr origin;
        AliasContext alias;
        if (block->next == block->pieces.size()) {
            origin = std::move(block->origin);
            alias = std::move(block->alias);
            buffer.commands.PopFront();
        } else {
            origin = block->origin;
            alias = block->alias;
        }
        // The command's block stays until it has run, and is given back
        // even when the command throws.
        struct Running {
            Running(std::unique_lock<std::mutex>& lock, TextBlock* block) : lock(lock), block(block) {}
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;
            ~Running() {
                if (!lock.owns_lock()) {
                    lock.lock();
                }
                GetBuffer().FinishCommand(block);
            }
            std::unique_lock<std::mutex>& lock;
            TextBlock* block;
        } running(lock, block);
        lock.unlock();
        // A text that keeps queuing more of itself runs no further once its
        // chain has run its share.
        if (alias.chain && !CountChainCommand(*alias.chain)) {
            continue;
        }
        {
            ExactOriginScope originScope(std::move(origin));
            RunningAliasContextScope scope(std::move(alias));
            struct BlockScope {
                explicit BlockScope(TextBlock* block) : saved(std::exchange(runningBlock, block)) {}
                BlockScope(const BlockScope&) = delete;
                BlockScope& operator=(const BlockScope&) = delete;
                ~BlockScope() { runningBlock = saved; }
                TextBlock* saved;
            } blockScope(block);
            ExecuteCommand(Str::StringRef(block->text.data() + piece.offset, piece.size), piece.parseCvars,
                           environment);
        }
        // Commands the one that ran left waiting in an open batch run in
        // this drain, as if queued directly.
        FlushBatch();
    }
}

void ReleaseCommandBufferStorage() {
    FlushBatch();
    if (pendingBatch.depth == 0) {
        pendingBatch.Free();
    }
    CommandBuffer& buffer = GetBuffer();
    {
        std::lock_guard<std::mutex> lock(buffer.mutex);
        buffer.commands.Release();
        buffer.spareBlocks.clear();
    }
    std::vector<Piece>().swap(sparePieces);
}

std::optional<std::string> ExpandCvarsBounded(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.begin();
    const char* end = text.end();
    bool inQuote = false;
    while (p < end) {
        char c = *p;
        if (!inQuote && c == '/' && end - p >= 2 && p[1] == '*') {
            const char* q = p + 2;
            while (q < end && !(*q == '*' && end - q >= 2 && q[1] == '/')) {
                q++;
            }
            q = q >= end ? end : q + 2;
            out.append(p, q);
            p = q;
            continue;
        }
        if (c == '\\') {
            const char* q = end - p >= 2 ? p + 2 : end;
            out.append(p, q);
            p = q;
            continue;
        }
        if (c == '"') {
            inQuote = !inQuote;
        } else if (c == '$') {
            const char* nameEnd = p + 1;
            while (nameEnd < end && IsNameChar(*nameEnd)) {
                nameEnd++;
            }
            if (nameEnd < end && *nameEnd == '$') {
                AppendEscapedValue(out, Cvar::GetValue(Str::StringRef(p + 1, nameEnd - (p + 1))), inQuote);
                p = nameEnd + 1;
                // Each reference may copy a long value again: a short line
                // must not become more than the whole buffer may hold.
                if (out.size() > MAX_BUFFERED_BYTES) {
                    CommandLog().Warn("Command refused: its variables expand past %zu bytes",
                                      MAX_BUFFERED_BYTES);
                    return std::nullopt;
                }
            } else {
                out.append(p, nameEnd);
                p = nameEnd;
            }
            continue;
        }
        out += c;
        p++;
    }
    return out;
}

std::string ExpandCvars(Str::StringRef text) {
    return ExpandCvarsBounded(text).value_or(std::string());
}

}  // namespace Cmd
