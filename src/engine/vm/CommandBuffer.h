#pragma once

// The engine's reading side of a module's command ring: a shared-memory
// region whose header holds the reader offset (bytes 0-3, written by the
// engine) and the writer offset (bytes 64-67, written by the module), followed
// from byte 128 by the ring. A record is a u32 length L, L bytes of message
// (id and arguments, no descriptors) and padding to a multiple of 4; records
// may wrap at any byte. The reader offset stays 4 bytes behind the next
// length field, so the ring is empty when the writer is exactly 4 ahead.
//
// Everything in the region is written by the module while the engine reads
// it, so every length and offset is checked before use and a record is
// copied out once before it is decoded. Main thread only.

#include "vm/Message.h"
#include "vm/SharedMemory.h"

#include "core/core.h"

#include <cstdint>
#include <string>

namespace IPC {

namespace CommandBuffer {

constexpr size_t HEADER_SIZE = 128;
constexpr size_t READER_OFFSET_POS = 0;
constexpr size_t WRITER_OFFSET_POS = 64;
// Smaller rings cannot hold the 4-byte gap and one length field.
constexpr uint32_t MIN_RING_SIZE = 8;

struct State {
    uint8_t* header = nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t reader = 0;
    uint32_t writer = 4;
};

// Reads the writer offset from the header; "Invalid writerOffset %i for size %i"
// when it lies outside the ring.
void LoadWriterOffset(State& state);
// Copies `length` (at most the ring size) bytes starting at ring position
// `offset`, wrapping at the end of the ring.
void Read(const State& state, uint64_t offset, void* destination, size_t length);

}  // namespace CommandBuffer

// Module request to hand over the ring (major 7 minor 0 in the cgame's
// numbering) and to consume it (minor 1); both are synchronous.
using CommandBufferSetupMsg = SyncMessage<Message<Id<7, 0>, OwnedHandle>>;
using CommandBufferConsumeMsg = SyncMessage<Message<Id<7, 1>>>;

class CommandBufferHost {
public:
    // The logger is named after the host: "<name>.commandBufferHost".
    explicit CommandBufferHost(std::string name);
    virtual ~CommandBufferHost() = default;
    CommandBufferHost(const CommandBufferHost&) = delete;
    CommandBufferHost& operator=(const CommandBufferHost&) = delete;

    // Serves the set-up request: maps the region, restarts the ring, replies.
    void HandleSetup(Channel& channel, Reader& request);
    // Serves the consume request: hands every complete record to
    // HandleCommandBufferSyscall, then replies.
    void HandleConsume(Channel& channel, Reader& request);

    // The same steps without the request framing (tests, benchmarks).
    void Setup(FileDesc fd, uint32_t size);
    void Consume();

    const std::string& GetName() const { return name_; }
    bool IsSetUp() const { return static_cast<bool>(region_); }

protected:
    // One record; the reader stands behind its message id.
    virtual void HandleCommandBufferSyscall(int major, int minor, Reader& reader) = 0;

private:
    void PublishReaderOffset();

    std::string name_;
    Log::Logger logger_;
    SharedMemory region_;
    CommandBuffer::State state_;
};

}  // namespace IPC
