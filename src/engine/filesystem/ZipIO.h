#pragma once

// The I/O functions through which minizip reads an archive: positioned
// reads on a shared descriptor, with a 1024-byte cache for the zip
// library's many small header reads. The state is minizip's "stream"; it
// is created by the opener and freed by the close function.
//
// Opening an archive makes minizip search the last 64 KiB backwards in
// 1 KiB steps, twice (the zip64 locator, then the end record), and the
// central directory is read field by field: a window of the archive read
// ahead in one or two reads serves all of that from memory.

#include <minizip/ioapi.h>

#include <cstdint>
#include <vector>

namespace FS {

inline constexpr int64_t ZIP_IO_CACHE_SIZE = 1024;

struct ZipIOState {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    int64_t cacheStart = 0;
    int64_t cacheLength = 0;
    unsigned char cache[ZIP_IO_CACHE_SIZE];
    // Bytes of the archive from windowStart, read ahead; reads that lie
    // wholly inside are copied from here.
    int64_t windowStart = 0;
    std::vector<unsigned char> window;
};

// How far back from its end minizip looks for an archive's end records
// (the largest comment, the record and one search step).
inline constexpr int64_t ZIP_END_SEARCH_SIZE = 0x10000 + 0x800;
// A central directory larger than this is left to ordinary reads.
inline constexpr int64_t ZIP_MAX_PREFETCHED_DIRECTORY = int64_t(64) << 20;

// Reads the archive's last ZIP_END_SEARCH_SIZE bytes into the window and,
// with `directory`, the central directory that the end record found there
// names too (when it lies before them). A failed read leaves the window
// as far as it got: reads outside it go to the descriptor as before.
void PrefetchZipEnd(ZipIOState& state, bool directory);

// open returns the state passed as the file name; write is absent (always
// fails); seek does no range check; test-error is 1 at or past the end.
zlib_filefunc64_def ZipIOFunctions();

}  // namespace FS
