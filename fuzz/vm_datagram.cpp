// The datagram parser of the module transport and the joining of pieces into
// one message: the first input byte says how many descriptors ride along (0
// to 10), the second how many more times the datagram is sent (0 to 63), the
// rest is one datagram as a module could send it. A message whose pieces all
// say "more follows" meets the descriptor cap, or runs out of pieces: the
// receiving end does not block, so the receive after the last piece fails at
// once as a receive past its deadline would, without waiting the deadline
// out. Whatever happens, no descriptor may stay open.

#include "support/Descriptors.h"
#include "vm/vm.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using FuzzSupport::CountOpenFds;

// Throws away what a drop left unread, with its descriptors.
void Drain(int fd) {
    while (true) {
        char buffer[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        iovec iov = {buffer, sizeof(buffer)};
        msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        if (recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) < 0)
            return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; i++) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                close(received);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::pair<IPC::Socket, IPC::Socket> pair = [] {
        auto sockets = IPC::CreateSocketPair();
        int fd = sockets.second.GetDesc();
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return sockets;
    }();
    static int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (size < 2)
        return 0;
    int before = CountOpenFds();

    std::vector<int> fds(data[0] % 11, spare);
    int sends = 1 + data[1] % 64;
    msghdr msg = {};
    iovec iov = {const_cast<uint8_t*>(data + 2), size - 2};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    std::vector<char> control;
    if (!fds.empty()) {
        control.assign(CMSG_SPACE(sizeof(int) * fds.size()), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    int sent = 0;
    while (sent < sends && sendmsg(pair.first.GetDesc(), &msg, MSG_DONTWAIT) >= 0)
        sent++;
    if (sent == 0)
        return 0;

    try {
        IPC::Reader reader = pair.second.RecvWhole();
        if (reader.Size() >= 4)
            reader.Read<uint32_t>();
    } catch (const Sys::DropErr&) {
    }
    Drain(pair.second.GetDesc());
    if (CountOpenFds() != before)
        abort();
    return 0;
}
