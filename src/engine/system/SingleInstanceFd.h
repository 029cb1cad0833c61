/*
 * Closes its descriptor when destroyed or assigned over, and hands it on by move only.
 */
#pragma once

// The one owner of a socket descriptor of the single-instance channel.

#include <unistd.h>

#include <utility>

namespace Sys {

class SingleInstanceFd {
public:
    SingleInstanceFd() = default;
    explicit SingleInstanceFd(int fd) : fd_(fd) {}
    SingleInstanceFd(SingleInstanceFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SingleInstanceFd& operator=(SingleInstanceFd&& other) noexcept {
        // Without this test a self-move would close the descriptor and leave the object empty.
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    SingleInstanceFd(const SingleInstanceFd&) = delete;
    SingleInstanceFd& operator=(const SingleInstanceFd&) = delete;
    ~SingleInstanceFd() { Close(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            // Marks the object empty, so a later Close or the destructor cannot close a number the
            // system has since reused.
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

}  // namespace Sys
