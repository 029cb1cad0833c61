#pragma once

// Descriptors in the fuzz targets: how many the process holds (a target
// that leaves one open per input would run out), and the objects a module
// could pass along with a message.

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace FuzzSupport {

inline int CountOpenFds() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}

enum class ObjectKind {
    SEALED,        // shared memory sealed against shrinking and growing
    UNSEALED,      // shared memory anyone may shrink
    WRITE_SEALED,  // shared memory that may not be written
    PIPE,          // the read end of a pipe
};

// A new object of that kind, `size` bytes of it zero but for the first
// `length` ones, which are `bytes`; -1 when the system refuses one.
inline int MakeObject(ObjectKind kind, size_t size, const void* bytes = nullptr, size_t length = 0) {
    if (kind == ObjectKind::PIPE) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        close(fds[1]);
        return fds[0];
    }
    int fd = memfd_create("fuzz-object", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd == -1)
        return -1;
    length = length < size ? length : size;
    int seals = kind == ObjectKind::SEALED         ? F_SEAL_SHRINK | F_SEAL_GROW
                : kind == ObjectKind::WRITE_SEALED ? F_SEAL_SHRINK | F_SEAL_WRITE
                                                   : 0;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || (length && pwrite(fd, bytes, length, 0) < 0) ||
        (seals && fcntl(fd, F_ADD_SEALS, seals) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace FuzzSupport
