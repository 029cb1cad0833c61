/*
 * Turns an untrusted ELF64 file into an ElfImage that the mapper can use without checking it
 * again. The file header is checked first, then the program header table is read in one piece and
 * its entries are walked once to collect the loadable segments. Checks that need the full segment
 * list, namely the total span, the place of the program headers and the entry point, run after
 * that walk. The first failed check ends the parse with a message, and the file is reached only
 * through the `read` callback.
 */
#include "ElfImage.h"

#include <elf.h>
#include <fmt/format.h>

#include <cstring>

namespace NaClLoader {
namespace {

// Lowest and highest user addresses a module may occupy: above the usual
// mmap_min_addr and below the 47-bit user address space limit.
constexpr uint64_t kLowestAddress = 0x10000;
constexpr uint64_t kAddressLimit = uint64_t{1} << 47;
// No real module comes near this; it keeps reservations sane.
constexpr uint64_t kMaxImageSpan = uint64_t{1} << 32;
// Bounds the table allocation before anything is read into it: 64 entries of 56 bytes are 3584
// bytes.
constexpr uint16_t kMaxProgramHeaders = 64;

// Returns true when the sum wraps around; `sum` is then the wrapped value and must not be used.
bool AddOverflows(uint64_t a, uint64_t b, uint64_t& sum) {
    return __builtin_add_overflow(a, b, &sum);
}

ElfError Error(std::string text) {
    return ElfError{std::move(text)};
}

}  // namespace

std::variant<ElfImage, ElfError> ParseElfImage(const ElfReadAt& read, uint64_t fileSize, uint64_t pageSize) {
    // The rounding below uses `pageSize - 1` as a bit mask, which works only for a power of two.
    if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) {
        return Error("bad page size");
    }
    Elf64_Ehdr header;
    if (fileSize < sizeof(header) || !read(0, &header, sizeof(header))) {
        return Error("file too short for an ELF header");
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return Error("not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_ident[EI_VERSION] != EV_CURRENT) {
        return Error("not a 64-bit little-endian ELF file");
    }
    if (header.e_machine != EM_X86_64) {
        return Error(fmt::format("ELF machine {} is not x86_64", header.e_machine));
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
        return Error(fmt::format("ELF type {} is not an executable", header.e_type));
    }
    if (header.e_phentsize != sizeof(Elf64_Phdr)) {
        return Error(fmt::format("program header size {} is not {}", header.e_phentsize, sizeof(Elf64_Phdr)));
    }
    if (header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) {
        return Error(
            fmt::format("{} program headers (1 to {} expected)", header.e_phnum, kMaxProgramHeaders));
    }
    uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    uint64_t tableEnd;
    if (AddOverflows(header.e_phoff, tableSize, tableEnd) || tableEnd > fileSize) {
        return Error("program headers lie outside the file");
    }
    std::vector<Elf64_Phdr> table(header.e_phnum);
    if (!read(header.e_phoff, table.data(), tableSize)) {
        return Error("cannot read the program headers");
    }

    ElfImage image;
    image.positionIndependent = header.e_type == ET_DYN;
    image.entry = header.e_entry;
    image.phdrCount = header.e_phnum;
    bool havePhdrSegment = false;
    for (const Elf64_Phdr& ph : table) {
        switch (ph.p_type) {
            case PT_INTERP:
                return Error("the module is dynamically linked (it has an interpreter); link it statically");
            // The address is only recorded here, because the segment that holds it may come later
            // in the table. It is checked once all segments are known.
            case PT_PHDR:
                image.phdrVaddr = ph.p_vaddr;
                havePhdrSegment = true;
                break;
            case PT_LOAD: {
                // An empty segment occupies no memory, so it is dropped and takes no part in the
                // order and overlap checks.
                if (ph.p_memsz == 0) {
                    break;
                }
                if (ph.p_filesz > ph.p_memsz) {
                    return Error("a segment has more file bytes than memory bytes");
                }
                uint64_t fileEnd, memEnd;
                if (AddOverflows(ph.p_offset, ph.p_filesz, fileEnd) || fileEnd > fileSize) {
                    return Error("a segment lies outside the file");
                }
                if (AddOverflows(ph.p_vaddr, ph.p_memsz, memEnd) || memEnd > kAddressLimit) {
                    return Error("a segment lies outside the user address space");
                }
                // mmap works in whole pages, so address and offset must sit equally far into their
                // pages: 0x401e10 with offset 0x1e10 passes, with offset 0x1e00 it does not. The
                // unsigned subtraction may wrap, which does not change the remainder for a power
                // of two.
                if ((ph.p_vaddr - ph.p_offset) % pageSize != 0) {
                    return Error("a segment's address and file offset disagree modulo the page size");
                }
                if (!image.segments.empty()) {
                    const ElfSegment& last = image.segments.back();
                    // Compares whole pages, not bytes. If the last segment ends at 0x401234, its
                    // pages end at 0x402000, so a segment starting at 0x401f00 is refused. The
                    // mapper places segments with MAP_FIXED, and a shared page would replace the
                    // earlier segment's bytes.
                    uint64_t lastEndPage = (last.vaddr + last.memSize + pageSize - 1) & ~(pageSize - 1);
                    if ((ph.p_vaddr & ~(pageSize - 1)) < lastEndPage) {
                        return Error("segments overlap or are not in ascending order");
                    }
                }
                image.segments.push_back(
                    ElfSegment{ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, ph.p_flags});
                break;
            }
            default:
                break;
        }
    }
    if (image.segments.empty()) {
        return Error("the module has no loadable segment");
    }
    // The order check above makes the first segment the lowest and the last one the highest, so no
    // search is needed.
    image.lowAddress = image.segments.front().vaddr & ~(pageSize - 1);
    const ElfSegment& top = image.segments.back();
    image.highAddress = (top.vaddr + top.memSize + pageSize - 1) & ~(pageSize - 1);
    if (image.highAddress > kAddressLimit || image.highAddress - image.lowAddress > kMaxImageSpan) {
        return Error("the module's segments span too much address space");
    }
    // A position-independent image is exempt because its link addresses, often starting at 0, are
    // only offsets from the base that mmap picks.
    if (!image.positionIndependent && image.lowAddress < kLowestAddress) {
        return Error("the module is linked below the lowest mappable address");
    }

    if (!havePhdrSegment) {
        // The C library finds its TLS template through the program headers,
        // so they must be part of a mapped segment.
        bool found = false;
        for (const ElfSegment& seg : image.segments) {
            // The whole table must lie within the segment's file bytes, not in its zero-filled
            // part. With the table at offset 0x40 and a segment mapping offset 0 at 0x400000, the
            // address becomes 0x400040.
            if (header.e_phoff >= seg.fileOffset && tableEnd <= seg.fileOffset + seg.fileSize) {
                image.phdrVaddr = seg.vaddr + (header.e_phoff - seg.fileOffset);
                found = true;
                break;
            }
        }
        if (!found) {
            return Error("the program headers are not part of any loaded segment");
        }
    } else {
        bool inside = false;
        for (const ElfSegment& seg : image.segments) {
            // Compares distances from the segment start instead of end addresses, since
            // `phdrVaddr` is an unchecked file value and adding to it could wrap. The second test
            // keeps the subtraction in the third from going below zero.
            if (image.phdrVaddr >= seg.vaddr && image.phdrVaddr - seg.vaddr <= seg.memSize &&
                tableSize <= seg.memSize - (image.phdrVaddr - seg.vaddr)) {
                inside = true;
                break;
            }
        }
        if (!inside) {
            return Error("PT_PHDR does not lie in a loaded segment");
        }
    }

    bool entryOk = false;
    for (const ElfSegment& seg : image.segments) {
        // The comparison is strict, as an entry equal to the segment's end would already be
        // outside it.
        if ((seg.flags & PF_X) && image.entry >= seg.vaddr && image.entry - seg.vaddr < seg.memSize) {
            entryOk = true;
            break;
        }
    }
    if (!entryOk) {
        return Error("the entry point is not in an executable segment");
    }
    return image;
}

}  // namespace NaClLoader
