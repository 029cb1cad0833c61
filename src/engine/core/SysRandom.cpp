#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "core/Sys.h"

namespace Sys {

// getrandom may return fewer bytes than asked (large requests, signals); the
// loop goes on until every byte is filled, so no caller ever sees
// uninitialised bytes as random ones.
void GenRandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t filled = 0;
    while (filled < size) {
        ssize_t got = getrandom(out + filled, size - filled, GRND_NONBLOCK);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            Error("Failed getrandom syscall: %s", strerror(errno));
        }
        filled += static_cast<size_t>(got);
    }
}

}  // namespace Sys
