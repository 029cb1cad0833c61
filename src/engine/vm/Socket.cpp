/*
 * Carries module messages over a local packet socket, cutting each message into datagrams and
 * joining them again on arrival. A datagram holds a header, a padded block describing the
 * descriptors, one byte telling whether more pieces follow, and data; the descriptors themselves
 * travel beside it as SCM_RIGHTS. Sending runs from SendMsg through SendPieceRaw to TrySendPiece,
 * receiving from RecvMsg through RecvWhole to RecvPiece. Pieces carry no message number and are
 * joined by arrival order alone, so two messages must not be interleaved on one socket.
 */
#include "vm/Socket.h"
#include "vm/SerializeTraits.h"

#include "core/core.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace IPC {

namespace {

// An entry is a tag byte and four flag bytes, 5 in all; a shared-memory size adds 8 and a
// host-file mode adds 4. TrySendPiece must write exactly these lengths, because its block is
// allocated from them.
size_t EntrySize(uint32_t tag) {
    switch (tag) {
        case TAG_SHARED_MEMORY:
            return 13;
        case TAG_HOST_FILE:
            return 9;
        default:
            return 5;
    }
}

// memcpy because fields follow 5, 9 or 13 byte entries and so may be unaligned.
void StoreU32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Each receiving thread keeps one buffer for its whole life.
uint8_t* ThreadRecvBuffer() {
    // Left uninitialised, as recvmsg fills it before it is read. The next receive on the same
    // thread overwrites it, so RecvPiece copies the data out before returning.
    thread_local std::unique_ptr<uint8_t[]> buffer;
    if (!buffer)
        buffer = std::make_unique_for_overwrite<uint8_t[]>(RECV_BUFFER_SIZE);
    return buffer.get();
}

// The descriptors that arrived with one datagram and are not yet owned by a
// reader; whatever is still here when the receive ends is closed.
struct ReceivedDescriptors {
    std::array<int, MAX_PIECE_HANDLES> fds;
    ReceivedDescriptors() { fds.fill(-1); }
    ~ReceivedDescriptors() { CloseAll(); }
    void CloseAll() {
        for (int& fd : fds) {
            CloseDescriptor(fd);
            fd = -1;
        }
    }
};

}  // namespace

std::pair<Socket, Socket> CreateSocketPair() {
    int fds[2];
    // SOCK_SEQPACKET keeps datagram boundaries and order, which joining the pieces relies on.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        Sys::Drop("IPC: Failed to create socket pair: %s", std::strerror(errno));
    return {Socket(fds[0]), Socket(fds[1])};
}

// Counts one byte for the end marker and rounds up to a multiple of 16: one shared-memory handle
// gives 1 + 13 = 14, padded to 16, and two give 27, padded to 32. Without handles there is no
// block and no marker.
size_t DescriptorBlockSize(const Handle* handles, size_t handleCount) {
    if (handleCount == 0)
        return 0;
    size_t size = 1;
    for (size_t i = 0; i < handleCount; i++)
        size += EntrySize(handles[i].tag);
    return (size + 15) & ~size_t{15};
}

int TrySendPiece(int fd, bool more, const Handle* handles, size_t handleCount, const void* data,
                 size_t length) {
    // Eight descriptors need at most 8 * 13 + 1 bytes, 112 once padded.
    size_t blockSize = DescriptorBlockSize(handles, handleCount);
    std::array<uint8_t, 112> smallBlock{};
    std::vector<uint8_t> largeBlock;
    uint8_t* block = smallBlock.data();
    if (blockSize > smallBlock.size()) {
        largeBlock.assign(blockSize, 0);
        block = largeBlock.data();
    }
    size_t off = 0;
    for (size_t i = 0; i < handleCount; i++) {
        const Handle& h = handles[i];
        block[off] = static_cast<uint8_t>(h.tag);
        StoreU32(block + off + 1, 0);
        off += 5;
        if (h.tag == TAG_SHARED_MEMORY) {
            std::memcpy(block + off, &h.value, 8);
            off += 8;
        } else if (h.tag == TAG_HOST_FILE) {
            StoreU32(block + off, static_cast<uint32_t>(h.value));
            off += 4;
        }
    }
    // Ends the list, so that the receiver does not parse the zero padding as further entries.
    if (handleCount != 0)
        block[off] = 0xFF;

    uint8_t header[DATAGRAM_HEADER_SIZE] = {};
    StoreU32(header, DATAGRAM_MAGIC);
    // The padded size is sent, since the receiver finds the flag byte directly behind the padding.
    StoreU32(header + 4, static_cast<uint32_t>(blockSize));
    uint8_t flag = more ? 1 : 0;

    iovec iov[4];
    int iovCount = 0;
    iov[iovCount++] = {header, sizeof(header)};
    if (blockSize != 0)
        iov[iovCount++] = {block, blockSize};
    iov[iovCount++] = {&flag, 1};
    if (length != 0)
        iov[iovCount++] = {const_cast<void*>(data), length};

    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = iovCount;
    std::vector<char> control;
    if (handleCount != 0) {
        control.assign(CMSG_SPACE(sizeof(int) * handleCount), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * handleCount);
        auto* out = reinterpret_cast<unsigned char*>(CMSG_DATA(cmsg));
        for (size_t i = 0; i < handleCount; i++)
            std::memcpy(out + i * sizeof(int), &handles[i].descriptor, sizeof(int));
    }

    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        sent = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

void SendPieceRaw(int fd, bool more, const Handle* handles, size_t handleCount, const void* data,
                  size_t length) {
    for (size_t i = 0; i < handleCount; i++) {
        if (handles[i].descriptor == -1)
            Sys::Drop("IPC: Tried to send an invalid handle");
    }
    int error = TrySendPiece(fd, more, handles, handleCount, data, length);
    if (error != 0)
        Sys::Drop("IPC: Failed to send message: %s", std::strerror(error));
}

void Socket::SendMsg(const Writer& message) const {
    const std::vector<uint8_t>& data = message.GetData();
    const std::vector<Handle>& handles = message.GetHandles();
    const uint8_t* p = data.data();
    size_t bytesLeft = data.size();
    const Handle* h = handles.data();
    size_t handlesLeft = handles.size();

    // Every piece checks its own handles, but an empty one in a later piece
    // would leave the earlier pieces sent: the peer would then join them to
    // the next message. So nothing goes out unless all of them are valid.
    for (const Handle& handle : handles) {
        if (handle.descriptor == -1)
            Sys::Drop("IPC: Tried to send an invalid handle");
    }

    // Sends full loads of handles while more than one load remains, with data alongside as long as
    // there is some. The comparison is strict so that the last load is left to the loop below,
    // which sends the final piece; hence the flag can be true here.
    while (handlesLeft > MAX_PIECE_HANDLES) {
        size_t n = std::min(bytesLeft, MAX_PIECE_DATA);
        SendPieceRaw(fd_.Get(), true, h, MAX_PIECE_HANDLES, p, n);
        p += n;
        bytesLeft -= n;
        h += MAX_PIECE_HANDLES;
        handlesLeft -= MAX_PIECE_HANDLES;
    }
    // The remaining handles go with the first piece of this loop. Data of two and a half times
    // MAX_PIECE_DATA gives three pieces flagged true, true, false; exactly one MAX_PIECE_DATA
    // gives a single final piece. A message with neither bytes nor handles sends nothing.
    while (bytesLeft > 0 || handlesLeft > 0) {
        size_t n = std::min(bytesLeft, MAX_PIECE_DATA);
        SendPieceRaw(fd_.Get(), bytesLeft > MAX_PIECE_DATA, h, handlesLeft, p, n);
        p += n;
        bytesLeft -= n;
        handlesLeft = 0;
    }
}

bool Socket::RecvPiece(Reader& reader) const {
    ReceivedDescriptors received;
    uint8_t header[DATAGRAM_HEADER_SIZE];
    uint8_t* buffer = ThreadRecvBuffer();
    iovec iov[2] = {{header, sizeof(header)}, {buffer, RECV_BUFFER_SIZE}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_PIECE_HANDLES)];

    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);

    // Received descriptors close on exec so that they never leak into a
    // module process started later.
    ssize_t got;
    do {
        got = recvmsg(fd_.Get(), &msg, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // An expired SO_RCVTIMEO shows up as one of these two errors.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            Sys::Drop("IPC: Timed out while waiting for VM message");
        Sys::Drop("IPC: Failed to receive message: %s", std::strerror(errno));
    }

    size_t slot = 0;
    // The descriptors are already open in this process once recvmsg returns, so they are collected
    // before any check can drop; otherwise a rejected datagram would leak them.
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS)
            continue;
        size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* in = reinterpret_cast<const unsigned char*>(CMSG_DATA(cmsg));
        for (size_t i = 0; i < count; i++) {
            int fd;
            std::memcpy(&fd, in + i * sizeof(int), sizeof(int));
            if (slot < received.fds.size())
                received.fds[slot++] = fd;
            else
                CloseDescriptor(fd);
        }
    }

    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        received.CloseAll();
        Sys::Drop("IPC: Recieved truncated message");
    }
    // Every piece has a header, so zero bytes can't be a piece and means the peer has closed.
    if (got == 0) {
        received.CloseAll();
        Sys::Drop("IPC: Socket closed by remote end");
    }
    uint64_t size = static_cast<uint64_t>(got);
    // The extra 1 is the flag byte: a block of 16 needs at least 17 bytes after the header. The
    // sum is done in 64 bits, as a claimed size of 0xFFFFFFFF would wrap to 0 in 32 bits and pass.
    if (size < DATAGRAM_HEADER_SIZE || LoadU32(header) != DATAGRAM_MAGIC ||
        static_cast<uint64_t>(LoadU32(header + 4)) + 1 > size - DATAGRAM_HEADER_SIZE) {
        received.CloseAll();
        Sys::Drop("IPC: Message with invalid header");
    }
    size_t blockSize = LoadU32(header + 4);
    size_t bodySize = size - DATAGRAM_HEADER_SIZE;

    size_t off = 0;
    size_t entry = 0;
    // off stays at or below blockSize, because each field is checked against the remaining bytes
    // before it is skipped; the unsigned subtractions therefore can't wrap.
    while (off < blockSize) {
        uint8_t tag = buffer[off];
        if (tag == 0xFF)
            break;
        if (tag != TAG_HOST_FILE && tag != TAG_SHARED_MEMORY && tag != TAG_PLAIN) {
            received.CloseAll();
            Sys::Drop("IPC: Unrecognized descriptor tag in message: %02x", tag);
        }
        off++;
        if (blockSize - off < 4) {
            received.CloseAll();
            Sys::Drop("IPC: Descriptor flags missing from message");
        }
        off += 4;
        uint64_t value = 0;
        if (tag == TAG_SHARED_MEMORY) {
            if (blockSize - off < 8) {
                received.CloseAll();
                Sys::Drop("IPC: Shared memory size missing from message");
            }
            std::memcpy(&value, buffer + off, 8);
            off += 8;
        } else if (tag == TAG_HOST_FILE) {
            if (blockSize - off < 4) {
                received.CloseAll();
                Sys::Drop("IPC: Host file mode missing from message");
            }
            value = LoadU32(buffer + off);
            off += 4;
        }
        // A sender never lists more descriptors than one piece can carry.
        if (entry >= MAX_PIECE_HANDLES) {
            received.CloseAll();
            Sys::Drop("IPC: Message with invalid header");
        }
        // Entries beyond the descriptors that arrived get -1.
        reader.AppendHandle({received.fds[entry], tag, value});
        // The reader holds the descriptor now; clearing the slot keeps `received` from closing it
        // as well.
        received.fds[entry] = -1;
        entry++;
    }
    // Descriptors that no entry claims are closed by `received`.

    bool more = buffer[blockSize] != 0;
    // The header check guarantees the flag byte, so the length can't go below zero: a body of 100
    // with a block of 16 leaves 83 bytes of data.
    reader.AppendData(buffer + blockSize + 1, bodySize - blockSize - 1);
    return more;
}

namespace {

// The receive timeout set on the socket; zero when it waits for ever.
std::chrono::milliseconds RecvTimeout(int fd) {
    timeval tv = {};
    socklen_t length = sizeof(tv);
    // A failed query counts as no time limit.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length) != 0)
        return std::chrono::milliseconds(0);
    return std::chrono::seconds(tv.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(tv.tv_usec));
}

}  // namespace

Reader Socket::RecvWhole() const {
    using Clock = std::chrono::steady_clock;
    // The time-out is asked of the socket only when a message comes in
    // several pieces: almost every message is one piece, and the question
    // was a system call of its own on every receive.
    Clock::time_point start = Clock::now();
    std::optional<std::chrono::milliseconds> timeout;
    Clock::time_point deadline;
    // The reader closes what it holds when a drop unwinds past it.
    Reader reader;
    // Run after every piece, so a sender that keeps announcing more can exceed a limit by one
    // piece at most.
    auto checkCaps = [&reader] {
        if (reader.Size() > MAX_MESSAGE_SIZE)
            Sys::Drop("IPC: Message too large");
        if (reader.GetHandles().size() > MAX_MESSAGE_HANDLES)
            Sys::Drop("IPC: Too many descriptors in message");
    };
    while (RecvPiece(reader)) {
        checkCaps();
        if (!timeout) {
            timeout = RecvTimeout(fd_.Get());
            deadline = start + *timeout;
        }
        if (timeout->count() == 0)
            continue;
        // Each piece would otherwise get the whole timeout again.
        while (true) {
            // Rounded up, so that a remaining 0.3 ms waits 1 ms instead of counting as expired. An
            // interrupted poll comes back here and waits just for what is left.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd waiting = {fd_.Get(), POLLIN, 0};
            int ready = left.count() > 0 ? poll(&waiting, 1, static_cast<int>(left.count())) : 0;
            if (ready > 0)
                break;
            if (ready == 0 || errno != EINTR)
                Sys::Drop("IPC: Timed out while waiting for VM message");
        }
    }
    checkCaps();
    return reader;
}

std::pair<uint32_t, Reader> Socket::RecvMsg() const {
    Reader reader = RecvWhole();
    // The id is the first value of the joined message; the reader is returned positioned at the
    // arguments behind it.
    uint32_t id = reader.Read<uint32_t>();
    return {id, std::move(reader)};
}

void Socket::SetRecvTimeout(std::chrono::milliseconds timeout) const {
    timeval tv = {};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. Zero means
    // waiting without limit, which RecvWhole also honours between pieces.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

}  // namespace IPC
