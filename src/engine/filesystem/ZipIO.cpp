#include "filesystem/ZipIO.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace FS {

namespace {

voidpf ZCALLBACK ZipOpen(voidpf, const void* filename, int) {
    // The state is passed in place of a file name.
    return const_cast<void*>(filename);
}

uLong ZCALLBACK ZipRead(voidpf, voidpf stream, void* buf, uLong size) {
    ZipIOState* state = static_cast<ZipIOState*>(stream);
    // Subtractions again: positions may be anywhere in the 64-bit range.
    if (size <= static_cast<uLong>(state->window.size()) && state->position >= state->windowStart &&
        state->position - state->windowStart <=
            static_cast<int64_t>(state->window.size()) - static_cast<int64_t>(size)) {
        std::memcpy(buf, state->window.data() + (state->position - state->windowStart), size);
        state->position += static_cast<int64_t>(size);
        return size;
    }
    if (size > static_cast<uLong>(ZIP_IO_CACHE_SIZE)) {
        ssize_t got = pread(state->fd, buf, size, state->position);
        if (got < 0) {
            return 0;
        }
        state->position += got;
        return static_cast<uLong>(got);
    }
    int64_t count = static_cast<int64_t>(size);
    // Positions come from the archive's own offsets and may lie anywhere
    // in the 64-bit range: the cache test subtracts, so it cannot overflow.
    if (state->position < state->cacheStart ||
        state->position - state->cacheStart > state->cacheLength - count) {
        ssize_t got = pread(state->fd, state->cache, ZIP_IO_CACHE_SIZE, state->position);
        if (got < 0) {
            return 0;
        }
        state->cacheStart = state->position;
        state->cacheLength = got;
    }
    int64_t copy = std::min(count, state->cacheLength - (state->position - state->cacheStart));
    if (copy <= 0) {
        return 0;
    }
    std::memcpy(buf, state->cache + (state->position - state->cacheStart), static_cast<size_t>(copy));
    state->position += copy;
    return static_cast<uLong>(copy);
}

uLong ZCALLBACK ZipWrite(voidpf, voidpf, const void*, uLong) {
    errno = EBADF;
    return 0;
}

ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf stream) {
    return static_cast<ZPOS64_T>(static_cast<ZipIOState*>(stream)->position);
}

long ZCALLBACK ZipSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    ZipIOState* state = static_cast<ZipIOState*>(stream);
    // Offsets arrive unsigned; two's complement makes "end - 22" work.
    int64_t delta = static_cast<int64_t>(offset);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            state->position = delta;
            return 0;
        case ZLIB_FILEFUNC_SEEK_CUR:
            state->position = static_cast<int64_t>(static_cast<uint64_t>(state->position) + offset);
            return 0;
        case ZLIB_FILEFUNC_SEEK_END:
            state->position = static_cast<int64_t>(static_cast<uint64_t>(state->size) + offset);
            return 0;
        default:
            errno = EINVAL;
            return -1;
    }
}

int ZCALLBACK ZipClose(voidpf, voidpf stream) {
    std::unique_ptr<ZipIOState> owned(static_cast<ZipIOState*>(stream));
    return 0;
}

int ZCALLBACK ZipError(voidpf, voidpf stream) {
    ZipIOState* state = static_cast<ZipIOState*>(stream);
    return state->position >= state->size ? 1 : 0;
}

// Bytes [at, at + count) of the descriptor into `out`; the count read.
int64_t ReadAt(int fd, unsigned char* out, int64_t count, int64_t at) {
    int64_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, out + done, static_cast<size_t>(count - done), at + done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

void PrefetchZipEnd(ZipIOState& state, bool directory) {
    const int64_t tail = std::min(state.size, ZIP_END_SEARCH_SIZE);
    if (tail <= 0) {
        return;
    }
    state.windowStart = state.size - tail;
    state.window.resize(static_cast<size_t>(tail));
    state.window.resize(static_cast<size_t>(ReadAt(state.fd, state.window.data(), tail, state.windowStart)));
    if (!directory || static_cast<int64_t>(state.window.size()) != tail) {
        return;
    }
    // The end record: the last signature with room for the record (minizip
    // refuses an archive whose last signature has none). Its directory lies just before it (a zip64 archive's
    // lies before the zip64 record instead and is left to ordinary reads).
    constexpr int64_t RECORD = 22;
    for (int64_t at = tail - RECORD; at >= 0; at--) {
        const unsigned char* record = state.window.data() + at;
        if (Le32(record) != 0x06054b50) {
            continue;
        }
        const int64_t size = Le32(record + 12);
        const int64_t end = state.windowStart + at;
        const int64_t start = end - size;
        if (size > ZIP_MAX_PREFETCHED_DIRECTORY || start < 0 || start >= state.windowStart) {
            return;
        }
        std::vector<unsigned char> widened(static_cast<size_t>(state.size - start));
        const int64_t below = state.windowStart - start;
        if (ReadAt(state.fd, widened.data(), below, start) != below) {
            return;
        }
        std::memcpy(widened.data() + below, state.window.data(), state.window.size());
        state.window = std::move(widened);
        state.windowStart = start;
        return;
    }
}

zlib_filefunc64_def ZipIOFunctions() {
    zlib_filefunc64_def funcs;
    funcs.zopen64_file = ZipOpen;
    funcs.zread_file = ZipRead;
    funcs.zwrite_file = ZipWrite;
    funcs.ztell64_file = ZipTell;
    funcs.zseek64_file = ZipSeek;
    funcs.zclose_file = ZipClose;
    funcs.zerror_file = ZipError;
    funcs.opaque = nullptr;
    return funcs;
}

}  // namespace FS
