/*
 * Places a parsed image in memory by hand. It first claims the whole address span with an
 * inaccessible mapping, which fixes the load bias, then overlays each segment on it with
 * MAP_FIXED: file pages first, anonymous zero pages after them. The code relies on the checks of
 * ParseElfImage, above all on ascending segments that share no page and on matching page offsets.
 * Until the last segment is in place, a guard object owns the span, so an early return unmaps all
 * of it.
 */
#include "ElfMapper.h"

#include <elf.h>
#include <fmt/format.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace NaClLoader {
namespace {

// Unmaps the reservation unless the load succeeded.
class Reservation {
public:
    Reservation(void* base, size_t size) : base_(base), size_(size) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() {
        if (base_ != nullptr) {
            munmap(base_, size_);
        }
    }
    void Keep() { base_ = nullptr; }

private:
    void* base_;
    size_t size_;
};

// Translated bit by bit because the two sets of flags use different values: PF_R is 4 while
// PROT_READ is 1.
int Protection(uint32_t flags) {
    int prot = 0;
    if (flags & PF_R) {
        prot |= PROT_READ;
    }
    if (flags & PF_W) {
        prot |= PROT_WRITE;
    }
    if (flags & PF_X) {
        prot |= PROT_EXEC;
    }
    return prot;
}

MapError SystemError(const char* what) {
    return MapError{fmt::format("{}: {}", what, std::strerror(errno))};
}

}  // namespace

std::variant<MappedImage, MapError> MapElfImage(int fd, const ElfImage& image, uint64_t pageSize) {
    const uint64_t pageMask = ~(pageSize - 1);
    const size_t span = image.highAddress - image.lowAddress;
    void* wanted = image.positionIndependent ? nullptr : reinterpret_cast<void*>(image.lowAddress);
    int reserveFlags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (!image.positionIndependent) {
        reserveFlags |= MAP_FIXED_NOREPLACE;
    }
    // PROT_NONE with MAP_NORESERVE claims addresses without committing memory to them.
    void* base = mmap(wanted, span, PROT_NONE, reserveFlags, -1, 0);
    if (base == MAP_FAILED) {
        return SystemError(image.positionIndependent ? "cannot reserve address space for the module"
                                                     : "cannot map the module at its link address");
    }
    // Takes ownership before the address check below, so that a mapping the kernel put elsewhere
    // is released too.
    Reservation reservation(base, span);
    if (!image.positionIndependent && base != wanted) {
        // Kernels without MAP_FIXED_NOREPLACE treat it as a hint.
        return MapError{"cannot map the module at its link address: the range is in use"};
    }
    const uintptr_t bias = reinterpret_cast<uintptr_t>(base) - image.lowAddress;

    for (const ElfSegment& seg : image.segments) {
        const int prot = Protection(seg.flags);
        // Example with 4096-byte pages: vaddr 0x403e10, 0x200 file bytes and 0x1300 memory bytes
        // give pageStart 0x403000, fileEnd 0x404010 and memEnd 0x406000. The file is mapped up to
        // 0x405000, 0x404010 to 0x405000 is cleared, and the last page is anonymous.
        const uint64_t pageStart = seg.vaddr & pageMask;
        const uint64_t fileEnd = seg.vaddr + seg.fileSize;
        const uint64_t memEnd = (seg.vaddr + seg.memSize + pageSize - 1) & pageMask;
        // Stays at the segment's first page when there are no file bytes, so the anonymous mapping
        // below covers the whole segment.
        uint64_t fileMapEnd = pageStart;
        if (seg.fileSize > 0) {
            fileMapEnd = (fileEnd + pageSize - 1) & pageMask;
            // The tail of the last file page belongs to .bss and must read as
            // zero, so it has to be writable while it is cleared.
            const bool clearTail = (fileEnd & (pageSize - 1)) != 0 && seg.memSize > seg.fileSize;
            void* at = reinterpret_cast<void*>(bias + pageStart);
            // Address and offset are both moved back to a page boundary by the same distance,
            // which the parser's modulo check makes possible.
            void* got = mmap(at, fileMapEnd - pageStart, clearTail ? (prot | PROT_WRITE) : prot,
                             MAP_PRIVATE | MAP_FIXED, fd,
                             static_cast<off_t>(seg.fileOffset - (seg.vaddr - pageStart)));
            if (got == MAP_FAILED) {
                return SystemError("cannot map a module segment");
            }
            if (clearTail) {
                // The mapping is private, so clearing changes this process's copy of the page and
                // not the module file.
                std::memset(reinterpret_cast<void*>(bias + fileEnd), 0, fileMapEnd - fileEnd);
                if (mprotect(at, fileMapEnd - pageStart, prot) != 0) {
                    return SystemError("cannot protect a module segment");
                }
            }
        }
        if (memEnd > fileMapEnd) {
            void* at = reinterpret_cast<void*>(bias + fileMapEnd);
            if (mmap(at, memEnd - fileMapEnd, prot, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                MAP_FAILED) {
                return SystemError("cannot map a module's zero-filled memory");
            }
        }
    }
    // From here on the mapping belongs to the running module and must outlive this function.
    reservation.Keep();
    return MappedImage{bias, bias + image.entry, bias + image.phdrVaddr};
}

}  // namespace NaClLoader
