#include "RequestChannel.h"

#include <cerrno>
#include <cstring>

namespace CrashServer {
namespace {

// Larger than any valid request, so an oversized one shows up as truncated.
constexpr size_t kBufferSize = 1024;
// Room for the credentials and more descriptors than a valid request has;
// extra ones are taken (and closed) rather than left in flight.
constexpr size_t kMaxDescriptors = 16;

}  // namespace

ReceiveStatus ReceiveRequest(int fd, ReceivedRequest& out) {
    out = ReceivedRequest{};
    uint8_t buffer[kBufferSize];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    iovec iov{buffer, sizeof(buffer)};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveStatus::kNothing : ReceiveStatus::kError;
    }
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (cm->cmsg_type == SCM_RIGHTS && cm->cmsg_len >= CMSG_LEN(0)) {
            const size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int received;
                std::memcpy(&received, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
                out.descriptors.emplace_back(received);
            }
        } else if (cm->cmsg_type == SCM_CREDENTIALS && cm->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&out.credentials, CMSG_DATA(cm), sizeof(ucred));
            out.haveCredentials = true;
        }
    }
    // With SO_PASSCRED every datagram, even an empty one, carries the
    // sender's credentials; the end of the stream carries nothing.
    if (got == 0 && !out.haveCredentials && out.descriptors.empty()) {
        return ReceiveStatus::kClosed;
    }
    out.truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    out.bytes.assign(buffer, buffer + got);
    return ReceiveStatus::kRequest;
}

}  // namespace CrashServer
