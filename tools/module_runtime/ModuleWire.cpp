/*
 * Splits outgoing messages into datagrams and joins incoming ones again. Send cuts a Writer's data
 * and descriptors into pieces and SendPiece frames each one; Receive repeats ReceivePiece on the
 * same Reader until a piece clears the more-follows flag. The Reader then hands values out from
 * the front, in the order they were written. A received descriptor belongs first to the local list
 * in ReceivePiece, then to the Reader, then to whoever takes it with Fd, so a malformed message
 * still gets its untaken descriptors closed.
 */
#include "ModuleWire.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Module {

namespace {

constexpr uint32_t MAGIC = 0xD3C0DE01;
constexpr size_t MAX_DATA = 4096;
// Limits the pieces sent and also sizes the control buffer for receiving, so a peer must keep to
// it as well.
constexpr size_t MAX_FDS = 8;
// Room for the largest piece an engine sends, and then some.
constexpr size_t RECV_SIZE = 256 * 1024;

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    // Copies the bytes as they lie in memory, so the little-endian wire format relies on a
    // little-endian host.
    const auto* b = reinterpret_cast<const uint8_t*>(&x);
    v.insert(v.end(), b, b + 4);
}

// Sends one framed piece. A single shared memory descriptor takes 1 + 4 + 8 bytes, the end mark
// makes 14, and padding makes 16; with the 16-byte header and the flag byte, the data starts at
// byte 33.
void SendPiece(int fd, bool more, const Descriptor* descs, size_t count, const uint8_t* data, size_t length) {
    std::vector<uint8_t> block;
    for (size_t i = 0; i < count; i++) {
        block.push_back(static_cast<uint8_t>(descs[i].tag));
        Put32(block, 0);
        if (descs[i].tag == TAG_SHARED_MEMORY) {
            const auto* b = reinterpret_cast<const uint8_t*>(&descs[i].value);
            block.insert(block.end(), b, b + 8);
        } else if (descs[i].tag == TAG_HOST_FILE) {
            Put32(block, static_cast<uint32_t>(descs[i].value));
        }
    }
    // Without descriptors the block stays empty, with no end mark; the receiver stops at the block
    // size in that case.
    if (count != 0) {
        block.push_back(0xFF);
        block.resize((block.size() + 15) & ~size_t{15}, 0);
    }
    std::vector<uint8_t> head;
    Put32(head, MAGIC);
    Put32(head, static_cast<uint32_t>(block.size()));
    head.resize(16, 0);
    head.insert(head.end(), block.begin(), block.end());
    head.push_back(more ? 1 : 0);

    iovec iov[2] = {{head.data(), head.size()}, {const_cast<uint8_t*>(data), length}};
    msghdr msg = {};
    msg.msg_iov = iov;
    msg.msg_iovlen = length ? 2 : 1;
    std::vector<char> control;
    if (count) {
        control.assign(CMSG_SPACE(sizeof(int) * count), 0);
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // The length excludes the trailing padding that CMSG_SPACE reserved above; counting it
        // could make the receiver see extra descriptors.
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        for (size_t i = 0; i < count; i++)
            std::memcpy(CMSG_DATA(c) + i * sizeof(int), &descs[i].fd, sizeof(int));
    }
    ssize_t r;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error, and so into a WireError, instead of a
        // SIGPIPE that could end the process.
        r = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        throw WireError(std::string("send failed: ") + std::strerror(errno));
}

// Appends one piece; returns the more-follows flag.
bool ReceivePiece(int fd, Reader& out) {
    // One buffer per thread is reused for each piece, which works because the contents are copied
    // into out before returning.
    static thread_local std::vector<uint8_t> buffer(RECV_SIZE);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
    iovec iov = {buffer.data(), buffer.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw WireError(std::string("receive failed: ") + std::strerror(errno));
    // Holds the descriptors until they are matched with entries. They are open from the moment
    // recvmsg returns, so each exit below has to close or hand over every one.
    std::vector<int> received;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; i++) {
                int f;
                std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                received.push_back(f);
            }
        }
    }
    // Throws in every case; the bool return type just lets callers write return fail(...).
    // Descriptors already handed to out are -1 here and are closed by the Reader instead.
    auto fail = [&](const char* why) -> bool {
        for (int f : received)
            close(f);
        throw WireError(why);
    };
    if (n == 0)
        return fail("closed");
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
        return fail("truncated datagram");
    uint32_t magic, blockSize;
    // 17 is the 16-byte header plus the more-follows byte, the least a piece can hold.
    if (n < 17)
        return fail("short datagram");
    std::memcpy(&magic, buffer.data(), 4);
    std::memcpy(&blockSize, buffer.data() + 4, 4);
    // The sum is made in 64 bits: in 32 bits a block size of 0xFFFFFFFF plus 17 would wrap to 16
    // and pass.
    if (magic != MAGIC || uint64_t{blockSize} + 17 > static_cast<uint64_t>(n))
        return fail("bad datagram header");
    const uint8_t* block = buffer.data() + 16;
    size_t off = 0, k = 0;
    while (off < blockSize && block[off] != 0xFF) {
        Descriptor d;
        d.tag = block[off];
        // Skips the tag and the four bytes after it. This may step past the block, so the checks
        // below come before any further read.
        off += 5;
        if (d.tag == TAG_SHARED_MEMORY) {
            if (off + 8 > blockSize)
                return fail("bad descriptor block");
            std::memcpy(&d.value, block + off, 8);
            off += 8;
        } else if (d.tag == TAG_HOST_FILE) {
            if (off + 4 > blockSize)
                return fail("bad descriptor block");
            uint32_t mode;
            std::memcpy(&mode, block + off, 4);
            d.value = mode;
            off += 4;
        }
        if (off > blockSize)
            return fail("bad descriptor block");
        // An entry without a matching descriptor is kept with fd -1. Setting the slot to -1 passes
        // ownership on, so the loop below closes only the surplus.
        if (k < received.size()) {
            d.fd = received[k];
            received[k] = -1;
        }
        k++;
        out.fds.push_back(d);
    }
    for (int f : received)
        if (f != -1)
            close(f);
    bool more = buffer[16 + blockSize] != 0;
    const uint8_t* data = buffer.data() + 17 + blockSize;
    // Pieces are joined without regard to values, so a string or integer may be split between two
    // datagrams.
    out.data.insert(out.data.end(), data, static_cast<const uint8_t*>(buffer.data() + n));
    return more;
}

}  // namespace

void Reader::CloseUntaken() {
    for (size_t i = taken; i < fds.size(); i++)
        if (fds[i].fd != -1)
            close(fds[i].fd);
    // Makes a second call harmless, such as the destructor's after an explicit one.
    taken = fds.size();
}

Reader& Reader::operator=(Reader&& o) noexcept {
    if (this != &o) {
        // The descriptors held so far must be closed before the list naming them is replaced.
        CloseUntaken();
        data = std::move(o.data);
        fds = std::move(o.fds);
        pos = o.pos;
        taken = o.taken;
        // Leaves the source with nothing to close, or both Readers would close the same
        // descriptors.
        o.fds.clear();
        o.taken = 0;
    }
    return *this;
}

Reader::~Reader() {
    CloseUntaken();
}

void Reader::Bytes(void* out, size_t n) {
    if (uint64_t{pos} + n > data.size())
        throw WireError("unexpected end of message");
    if (n)
        std::memcpy(out, data.data() + pos, n);
    pos += n;
}

std::string Reader::Str() {
    uint32_t n = U32();
    // Checked before the string is built, so a huge length throws instead of asking for that much
    // memory.
    if (n > Left())
        throw WireError("unexpected end of message");
    std::string s(reinterpret_cast<const char*>(data.data() + pos), n);
    pos += n;
    return s;
}

Descriptor Reader::Fd() {
    if (taken >= fds.size())
        throw WireError("missing descriptor");
    // Advancing taken is what transfers ownership, as CloseUntaken starts from there.
    return fds[taken++];
}

void SendDatagram(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    iovec iov = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg = {};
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
    if (sendmsg(fd, &msg, MSG_NOSIGNAL) < 0)
        throw WireError(std::string("send failed: ") + std::strerror(errno));
}

void Send(int fd, const Writer& message) {
    const uint8_t* p = message.data.data();
    size_t bytes = message.data.size();
    const Descriptor* d = message.fds.data();
    size_t descs = message.fds.size();
    // Sends full groups until at most 8 descriptors remain. With 20 descriptors and 5000 bytes,
    // the pieces carry 8 and 4096, 8 and 904, then 4 and no data.
    while (descs > MAX_FDS) {
        size_t n = std::min(bytes, MAX_DATA);
        SendPiece(fd, true, d, MAX_FDS, p, n);
        p += n, bytes -= n, d += MAX_FDS, descs -= MAX_FDS;
    }
    // Runs at least once, so an empty remainder still produces the piece that clears the
    // more-follows flag. Exactly 4096 bytes fit in one piece.
    do {
        size_t n = std::min(bytes, MAX_DATA);
        SendPiece(fd, bytes > MAX_DATA, d, descs, p, n);
        p += n, bytes -= n, descs = 0;
    } while (bytes > 0);
}

Reader Receive(int fd) {
    // If a later piece fails, unwinding destroys r and closes the descriptors gathered from the
    // earlier ones.
    Reader r;
    while (ReceivePiece(fd, r)) {
    }
    return r;
}

}  // namespace Module
