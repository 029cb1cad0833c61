/*
 * Gives a descriptor a single owner that closes it on destruction and can be moved but not copied.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace Crash {

// Owns one descriptor of the crash-report channel; -1 when empty.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) {
            // The source is emptied before the old descriptor here is closed, so two objects never
            // hold the same one.
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    ~OwnedFd() { Reset(); }

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Nothing is closed here; the caller must close the result.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace Crash
