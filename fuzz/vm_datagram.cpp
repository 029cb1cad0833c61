// The datagram parser of the module transport: the first input byte says how
// many descriptors ride along (0 to 10), the rest is one datagram as a module
// could send it. Whatever happens, no descriptor may stay open.

#include "vm/vm.h"


#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int CountOpenFds() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::pair<IPC::Socket, IPC::Socket> pair = IPC::CreateSocketPair();
    static int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (size == 0)
        return 0;
    int before = CountOpenFds();

    std::vector<int> fds(data[0] % 11, spare);
    msghdr msg = {};
    iovec iov = {const_cast<uint8_t*>(data + 1), size - 1};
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
    if (sendmsg(pair.first.GetDesc(), &msg, MSG_DONTWAIT) < 0)
        return 0;

    try {
        IPC::Reader reader;
        pair.second.RecvPiece(reader);
        if (reader.Size() >= 4)
            reader.Read<uint32_t>();
    } catch (const Sys::DropErr&) {
    }
    if (CountOpenFds() != before)
        abort();
    return 0;
}
