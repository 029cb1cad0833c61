#include "core/Hunk.h"
#include "core/Cvar.h"
#include "core/LegacyCommand.h"
#include "core/LegacyCvar.h"
#include "core/Log.h"
#include "core/Sys.h"

#include <fmt/printf.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

Cvar::Range<Cvar::Cvar<int>> com_hunkMegs("com_hunkMegs", "megabytes of memory to allocate for renderer", 0,
                                          512, 256, 2047);

constexpr uint32_t TEMP_MAGIC = 0x89537892;
constexpr uint32_t TEMP_FREED_MAGIC = 0x89537893;
constexpr int64_t TEMP_HEADER_SIZE = 8;

struct TempHeader {
    uint32_t magic;
    int32_t size;  // header included
};
static_assert(sizeof(TempHeader) == TEMP_HEADER_SIZE);

// Byte counts measured from the record's own end of the block.
struct HunkEnd {
    int32_t permanent = 0;
    int32_t temp = 0;  // permanent plus outstanding temporary blocks
    int32_t tempHighwater = 0;
};

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// The hunk is one of the process-wide long-lived objects: created at
// application initialisation, kept until the process ends.
struct Hunk {
    std::unique_ptr<uint8_t[], FreeDeleter> block;
    int32_t total = 0;
    HunkEnd low, high;
    HunkEnd* permanentEnd = &low;
    HunkEnd* tempEnd = &high;
    Cvar::LegacyView* hunkUsed = nullptr;

    uint8_t* base() const { return block.get(); }
    bool IsLow(const HunkEnd* end) const { return end == &low; }
};

Hunk hunk;

// For a size that is not negative. Unsigned, so that rounding the largest
// sizes cannot overflow before they are refused.
uint64_t RoundUp(int64_t size, uint64_t multiple) {
    return (static_cast<uint64_t>(size) + multiple - 1) / multiple * multiple;
}

// A refused size as the "%i" of the drop message shows it: the few rounded
// sizes beyond the signed 64-bit range are shown as its largest value.
int64_t SizeForMessage(uint64_t size) {
    return size > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

void SetHunkUsed(int64_t value) {
    if (hunk.hunkUsed) {
        Cvar_Set("com_hunkused", fmt::sprintf("%i", value).c_str());
    }
}

// Permanent allocations move to the end whose temporary use above its
// permanent part peaked higher, so that the space a load used for work
// buffers is reused; only while the temporary end has no block outstanding.
// An end with permanent use and no temporary peak counts negative, so plain
// permanent allocations alternate between the ends.
void SwapEndsIfNeeded() {
    HunkEnd* t = hunk.tempEnd;
    HunkEnd* p = hunk.permanentEnd;
    if (t->temp == t->permanent && t->tempHighwater - t->permanent > p->tempHighwater - p->permanent) {
        std::swap(hunk.tempEnd, hunk.permanentEnd);
    }
}

// The report is asked for by the user: repeat suppression would cut it.
void Report(const char* format, int64_t bytes) {
    Log::DefaultLogger().WithoutSuppression().Notice(format, bytes, static_cast<double>(bytes) / (1 << 20));
}

void Meminfo_f() {
    Log::Logger log = Log::DefaultLogger().WithoutSuppression();
    Report("%9i bytes (%6.2f MB) total hunk", hunk.total);
    log.Notice("");
    Report("%9i bytes (%6.2f MB) low permanent", hunk.low.permanent);
    if (hunk.low.temp != hunk.low.permanent) {
        Report("%9i bytes (%6.2f MB) low temp", hunk.low.temp);
    }
    Report("%9i bytes (%6.2f MB) low tempHighwater", hunk.low.tempHighwater);
    log.Notice("");
    Report("%9i bytes (%6.2f MB) high permanent", hunk.high.permanent);
    if (hunk.high.temp != hunk.high.permanent) {
        Report("%9i bytes (%6.2f MB) high temp", hunk.high.temp);
    }
    Report("%9i bytes (%6.2f MB) high tempHighwater", hunk.high.tempHighwater);
    log.Notice("");
    Report("%9i bytes (%6.2f MB) total hunk in use", int64_t(hunk.low.permanent) + hunk.high.permanent);
    int64_t unused = 0;
    for (const HunkEnd* end : {&hunk.low, &hunk.high}) {
        if (end->tempHighwater > end->permanent) {
            unused += end->tempHighwater - end->permanent;
        }
    }
    Report("%9i bytes (%6.2f MB) unused highwater", unused);
}

}  // namespace

void Hunk_Init() {
    Cvar::AddFlags("com_hunkMegs", Cvar::INIT_ONLY);
    int megs = com_hunkMegs.Get();
    // The range keeps megs at most 2047, so the total fits 32 bits.
    int64_t total = int64_t(megs) << 20;
    hunk.block.reset(static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>(total))));
    if (!hunk.block) {
        Sys::Error("Hunk data failed to allocate %iMB", megs);
    }
    hunk.total = static_cast<int32_t>(total);
    Hunk_Clear();
    Cmd_AddLegacyCommand("meminfo", Meminfo_f);
    hunk.hunkUsed = Cvar_GetOrCreate("com_hunkused", "0", 0);
}

void Hunk_Shutdown() {
    hunk.block.reset();
    hunk.total = 0;
}

void* Hunk_Alloc(int64_t size) {
    if (!hunk.block) {
        Sys::Error("Hunk_Alloc: Hunk memory system not initialized");
    }
    SwapEndsIfNeeded();
    if (size < 0) {
        Sys::Drop("Hunk_Alloc failed on %i", size);
    }
    uint64_t rounded = RoundUp(size, 32);
    if (uint64_t(hunk.low.temp) + uint64_t(hunk.high.temp) + rounded > uint64_t(hunk.total)) {
        Sys::Drop("Hunk_Alloc failed on %i", SizeForMessage(rounded));
    }
    size = static_cast<int64_t>(rounded);

    HunkEnd* end = hunk.permanentEnd;
    uint8_t* memory =
        hunk.IsLow(end) ? hunk.base() + end->permanent : hunk.base() + hunk.total - (end->permanent + size);
    end->permanent += static_cast<int32_t>(size);
    end->temp = end->permanent;
    std::memset(memory, 0, static_cast<size_t>(size));

    int64_t used = int64_t(hunk.low.permanent) + hunk.high.permanent;
    int hunkUsed = hunk.hunkUsed ? hunk.hunkUsed->integer : 0;
    if (used > int64_t(hunkUsed) + 2500) {
        SetHunkUsed(used);
    }
    return memory;
}

void* Hunk_AllocateTempMemory(int64_t size) {
    if (!hunk.block) {
        Sys::Error("Hunk_AllocateTempMemory: Hunk memory system not initialized");
    }
    SwapEndsIfNeeded();
    if (size < 0) {
        Sys::Drop("Hunk_AllocateTempMemory: failed on %i", size);
    }
    uint64_t blockSize = RoundUp(size, 4) + TEMP_HEADER_SIZE;
    HunkEnd* end = hunk.tempEnd;
    if (uint64_t(end->temp) + blockSize + uint64_t(hunk.permanentEnd->permanent) > uint64_t(hunk.total)) {
        Sys::Drop("Hunk_AllocateTempMemory: failed on %i", SizeForMessage(blockSize));
    }

    uint8_t* header =
        hunk.IsLow(end) ? hunk.base() + end->temp : hunk.base() + hunk.total - (end->temp + blockSize);
    end->temp += static_cast<int32_t>(blockSize);
    if (end->temp > end->tempHighwater) {
        end->tempHighwater = end->temp;
    }
    TempHeader h{TEMP_MAGIC, static_cast<int32_t>(blockSize)};
    std::memcpy(header, &h, sizeof h);
    return header + TEMP_HEADER_SIZE;
}

void Hunk_FreeTempMemory(void* memory) {
    // Only a header inside the block is read: anything else cannot be one of
    // our blocks and is treated like a bad header.
    auto address = reinterpret_cast<uintptr_t>(memory);
    auto base = reinterpret_cast<uintptr_t>(hunk.base());
    TempHeader h{};
    int64_t offset = -1;  // of the header from the base
    if (hunk.block && address >= base + TEMP_HEADER_SIZE && address <= base + uintptr_t(hunk.total)) {
        offset = static_cast<int64_t>(address - base) - TEMP_HEADER_SIZE;
        std::memcpy(&h, hunk.base() + offset, sizeof h);
    }
    if (h.magic != TEMP_MAGIC) {
        Sys::Error("Hunk_FreeTempMemory: bad magic");
    }
    h.magic = TEMP_FREED_MAGIC;
    std::memcpy(hunk.base() + offset, &h, sizeof h);

    HunkEnd* end = hunk.tempEnd;
    int64_t last = hunk.IsLow(end) ? int64_t(end->temp) - h.size : int64_t(hunk.total) - end->temp;
    if (offset != last) {
        Log::Notice("Hunk_FreeTempMemory: not the final block");
        return;
    }
    end->temp -= h.size;
}

void Hunk_Clear() {
    hunk.low = HunkEnd{};
    hunk.high = HunkEnd{};
    hunk.permanentEnd = &hunk.low;
    hunk.tempEnd = &hunk.high;
    SetHunkUsed(0);
    Log::Debug("Hunk_Clear: reset the hunk ok");
}
