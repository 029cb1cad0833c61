#pragma once

// The I/O functions through which minizip reads an archive: positioned
// reads on a shared descriptor, with a 1024-byte cache for the zip
// library's many small header reads. The state is minizip's "stream"; it
// is created by the opener and freed by the close function.

#include <minizip/ioapi.h>

#include <cstdint>

namespace FS {

inline constexpr int64_t ZIP_IO_CACHE_SIZE = 1024;

struct ZipIOState {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    int64_t cacheStart = 0;
    int64_t cacheLength = 0;
    unsigned char cache[ZIP_IO_CACHE_SIZE];
};

// open returns the state passed as the file name; write is absent (always
// fails); seek does no range check; test-error is 1 at or past the end.
zlib_filefunc64_def ZipIOFunctions();

}  // namespace FS
