// The sandbox loader's reading of a module file's ELF header and program
// headers. The input is the file; its last eight bytes, when there are
// that many, also give a size claimed beyond the bytes (read as zeros), as
// a file with a hole would. What the reader takes maps inside the user
// address space, in ascending, page-aligned segments whose file parts lie
// within the file.

#include "ElfImage.h"

#include <cstdlib>
#include <cstring>
#include <variant>

namespace {

constexpr uint64_t PAGE = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    uint64_t fileSize = size;
    if (size >= 8) {
        uint64_t extra;
        std::memcpy(&extra, data + size - 8, 8);
        fileSize += extra & 0xffffff;
    }
    int reads = 0;
    auto read = [&](uint64_t offset, void* out, size_t length) {
        reads++;
        if (offset > fileSize || length > fileSize - offset)
            return false;
        std::memset(out, 0, length);
        if (offset < size)
            std::memcpy(out, data + offset, std::min<uint64_t>(length, size - offset));
        return true;
    };
    auto parsed = NaClLoader::ParseElfImage(read, fileSize, PAGE);
    if (reads > 1024)
        abort();
    if (auto* image = std::get_if<NaClLoader::ElfImage>(&parsed)) {
        if (image->segments.empty() || image->lowAddress % PAGE || image->highAddress % PAGE ||
            image->lowAddress >= image->highAddress || image->highAddress > (uint64_t{1} << 47))
            abort();
        uint64_t previousEnd = 0;
        for (const NaClLoader::ElfSegment& segment : image->segments) {
            if (segment.fileSize > segment.memSize || segment.fileOffset > fileSize ||
                segment.fileSize > fileSize - segment.fileOffset || segment.vaddr < previousEnd)
                abort();
            previousEnd = segment.vaddr + segment.memSize;
        }
    }
    return 0;
}
