// Message framing of the module transport: a message arrives as pieces, each
// one datagram, joined by IPC::Socket::RecvWhole until a piece says it is the
// last. The input is a list of datagrams as a module could send them (a
// length byte, then that many bytes, up to 32 of them); the sending end then
// closes, so a message left unfinished ends in a drop, never a wait. No
// descriptor may stay open.

#include "support/Descriptors.h"
#include "vm/vm.h"

#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>
#include <utility>

using FuzzSupport::CountOpenFds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int before = CountOpenFds();
    {
        std::pair<IPC::Socket, IPC::Socket> pair = IPC::CreateSocketPair();
        size_t pos = 0;
        for (int n = 0; n < 32 && pos < size; n++) {
            size_t length = data[pos++];
            if (length > size - pos)
                length = size - pos;
            if (send(pair.first.GetDesc(), data + pos, length, MSG_DONTWAIT) < 0)
                break;
            pos += length;
        }
        pair.first.Close();
        for (int message = 0; message < 4; message++) {
            try {
                IPC::Reader reader = pair.second.RecvWhole();
                if (reader.Size() >= 4)
                    reader.Read<uint32_t>();
            } catch (const Sys::DropErr&) {
                break;
            }
        }
    }
    if (CountOpenFds() != before)
        abort();
    return 0;
}
