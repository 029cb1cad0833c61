#pragma once

// The one owner of a POSIX descriptor; -1 when empty. Move-only, closed when
// the owner goes.
//
// Self-contained on purpose (no other core header, no fmt): programs built
// without the engine's libraries, like the crash client that the crash-server
// tests link straight from the system folder, can use it too.

#include <unistd.h>

#include <utility>

namespace Sys {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The caller becomes responsible for closing the descriptor.
    int Release() { return std::exchange(fd_, -1); }
    // Errors of close are ignored: nothing can be done about them, and the
    // descriptor is gone either way.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace Sys
