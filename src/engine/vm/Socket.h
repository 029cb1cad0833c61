#pragma once

// The datagram transport between the engine and a game module: one connected
// pair of Unix-domain sequenced-packet sockets. A message (data bytes plus
// descriptors) travels as one or more datagrams ("pieces"):
//
//   0   u32  magic 0xD3C0DE01
//   4   u32  D, length of the descriptor block
//   8   8    reserved, zero
//   16  D    descriptor block: per descriptor a tag byte, 4 flag bytes, then
//            8 size bytes (tag 7) or 4 mode bytes (tag 2); 0xFF ends the
//            entries, zeros pad D to a multiple of 16 (D is 0 without
//            descriptors)
//   16+D 1   more-follows flag
//   17+D     data bytes of this piece
//
// The descriptors ride as one SCM_RIGHTS message in block order.
//
// Threads: a socket is used by one thread at a time. Every failure is a drop
// whose text starts with "IPC: "; descriptors received with a rejected
// datagram are closed before the drop is raised.

#include "vm/Buffer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace IPC {

constexpr uint32_t DATAGRAM_MAGIC = 0xD3C0DE01;
constexpr size_t DATAGRAM_HEADER_SIZE = 16;
// What the engine puts into one piece.
constexpr size_t MAX_PIECE_DATA = 4096;
constexpr size_t MAX_PIECE_HANDLES = 8;
// What one piece may hold after its header when received.
constexpr size_t RECV_BUFFER_SIZE = 131320;
// What one whole message may hold when received: a peer that sends pieces
// without end must not take the engine's memory or descriptors.
constexpr size_t MAX_MESSAGE_SIZE = size_t(32) << 20;
constexpr size_t MAX_MESSAGE_HANDLES = 64;

// Reserved message ids.
constexpr uint32_t ID_RETURN = 0xFFFFFFFF;
constexpr uint32_t ID_EXIT = 0xFFFFFFFE;

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept = default;
    Socket& operator=(Socket&& other) noexcept = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() = default;

    void Close() { fd_.Reset(); }
    int GetDesc() const { return fd_.Get(); }
    int ReleaseDesc() { return fd_.Release(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }

    // Sends the whole message as pieces of at most 4096 data bytes and 8
    // descriptors. The descriptors stay open and owned by their owner.
    void SendMsg(const Writer& message) const;
    // One piece appended to the reader; returns the more-follows flag.
    bool RecvPiece(Reader& reader) const;
    // Pieces until the last one, joined; nothing is read from them yet.
    // More than MAX_MESSAGE_SIZE data bytes drops with "IPC: Message too
    // large", more than MAX_MESSAGE_HANDLES descriptors with "IPC: Too many
    // descriptors in message"; every descriptor received is closed then. The
    // receive timeout bounds the whole message, not each piece.
    Reader RecvWhole() const;
    // RecvWhole, then the leading u32 message id.
    std::pair<uint32_t, Reader> RecvMsg() const;

    // A receive that waits longer drops with "IPC: Timed out while waiting
    // for VM message". Zero waits for ever.
    void SetRecvTimeout(std::chrono::milliseconds timeout) const;

private:
    Sys::UniqueFd fd_;
};

// Both ends close on exec; the caller clears that on an end it hands to a
// child process. "IPC: Failed to create socket pair: %s".
std::pair<Socket, Socket> CreateSocketPair();

// Sends one datagram of the layout above.
void SendPieceRaw(int fd, bool more, const Handle* handles, size_t handleCount, const void* data,
                  size_t length);

// The same without any check or drop: 0, or the errno of the failed send.
// For sends whose failure is expected and harmless (the exit message).
int TrySendPiece(int fd, bool more, const Handle* handles, size_t handleCount, const void* data,
                 size_t length);

// The length of the descriptor block for these handles (0 without any).
size_t DescriptorBlockSize(const Handle* handles, size_t handleCount);

}  // namespace IPC
