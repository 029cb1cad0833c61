#pragma once

// The positional-audio record has one name per user, so the tests that make
// it take turns, also across build trees: each holds this lock while its
// record exists.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

class MumbleRecordLock {
public:
    MumbleRecordLock() {
        std::string path = "/tmp/korvan-mumble-record-" + std::to_string(getuid()) + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ != -1)
            flock(fd_, LOCK_EX);
    }
    ~MumbleRecordLock() {
        if (fd_ != -1)
            close(fd_);
    }
    MumbleRecordLock(const MumbleRecordLock&) = delete;
    MumbleRecordLock& operator=(const MumbleRecordLock&) = delete;

private:
    int fd_ = -1;
};
