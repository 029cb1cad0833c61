#include "vm/CommandBuffer.h"

#include <cstring>
#include <utility>

namespace IPC {

namespace CommandBuffer {

void LoadWriterOffset(State& state) {
    uint32_t writer =
        __atomic_load_n(reinterpret_cast<uint32_t*>(state.header + WRITER_OFFSET_POS), __ATOMIC_ACQUIRE);
    if (writer >= state.size)
        Sys::Drop("Invalid writerOffset %i for size %i", writer, state.size);
    state.writer = writer;
}

void Read(const State& state, uint64_t offset, void* destination, size_t length) {
    if (length == 0)
        return;
    if (length > state.size)
        Sys::Drop("IPC: Size out of range in message");
    offset %= state.size;
    size_t first = std::min<uint64_t>(length, state.size - offset);
    auto* out = static_cast<uint8_t*>(destination);
    std::memcpy(out, state.data + offset, first);
    if (first < length)
        std::memcpy(out + first, state.data, length - first);
}

}  // namespace CommandBuffer

namespace {

// Bytes written after the reader's gap: W - R - 4 in ring order. Negative
// when the writer stands 0 to 3 bytes ahead, which the layout rules out.
int64_t Readable(const CommandBuffer::State& s) {
    uint64_t writer = s.writer < s.reader ? uint64_t{s.writer} + s.size : s.writer;
    return static_cast<int64_t>(writer) - static_cast<int64_t>(s.reader) - 4;
}

}  // namespace

CommandBufferHost::CommandBufferHost(std::string name)
    : name_(std::move(name)), logger_(name_ + ".commandBufferHost", "", Log::Level::WARNING) {}

void CommandBufferHost::Setup(FileDesc fd, uint32_t size) {
    // The old region goes first, as the new one replaces it in any case.
    region_.Close();
    state_ = {};
    region_ = SharedMemory::Map(std::move(fd), size);
    if (size < CommandBuffer::HEADER_SIZE + CommandBuffer::MIN_RING_SIZE) {
        region_.Close();
        state_ = {};
        Sys::Drop("Buffer is too small, size is %i", size);
    }
    state_ = {};
    state_.header = static_cast<uint8_t*>(region_.GetBase());
    state_.data = state_.header + CommandBuffer::HEADER_SIZE;
    state_.size = size - static_cast<uint32_t>(CommandBuffer::HEADER_SIZE);
    state_.reader = 0;
    state_.writer = 4;
    logger_.Debug("Received buffers of size %i for %s", state_.size, name_);
}

void CommandBufferHost::PublishReaderOffset() {
    __atomic_store_n(reinterpret_cast<uint32_t*>(state_.header + CommandBuffer::READER_OFFSET_POS),
                     state_.reader, __ATOMIC_RELEASE);
}

void CommandBufferHost::Consume() {
    if (!region_)
        Sys::Drop("Command buffer for %s is not set up", name_);
    CommandBuffer::LoadWriterOffset(state_);
    logger_.Debug("Consuming up to %i data from buffer for %s", static_cast<int>(Readable(state_)), name_);

    // A module that writes on from another thread while the engine drains
    // could keep this loop going for ever. A module that waits for the
    // reply, as the protocol has it, can have at most one ring's worth
    // pending, so once a whole turn of the ring is consumed the rest is left
    // for the next request.
    uint64_t consumed = 0;
    while (true) {
        int64_t available = Readable(state_);
        if (available < 4) {
            if (consumed >= state_.size)
                return;
            CommandBuffer::LoadWriterOffset(state_);
            available = Readable(state_);
            if (available == 0)
                return;
            if (available < 4)
                Sys::Drop("Command buffer for %s had an incomplete length write", name_);
        }

        uint32_t length;
        CommandBuffer::Read(state_, uint64_t{state_.reader} + 4, &length, 4);
        if (uint64_t{length} + 4 > static_cast<uint64_t>(available))
            Sys::Drop("Command buffer for %s had an incomplete message write", name_);

        Reader record;
        CommandBuffer::Read(state_, uint64_t{state_.reader} + 8, record.GrowData(length), length);

        // Consumed before it is handled: a record that fails stays consumed.
        uint64_t next = uint64_t{state_.reader} + 4 + ((uint64_t{length} + 3) & ~uint64_t{3});
        consumed += next - state_.reader;
        state_.reader = static_cast<uint32_t>(next % state_.size);
        PublishReaderOffset();

        uint32_t id = record.Read<uint32_t>();
        HandleCommandBufferSyscall(MajorOf(id), MinorOf(id), record);
    }
}

void CommandBufferHost::HandleSetup(Channel& channel, Reader& request) {
    HandleMsg<CommandBufferSetupMsg>(channel, request, [this](OwnedHandle& handle) {
        Setup(handle.TakeDescriptor(), handle.GetSize32());
    });
}

void CommandBufferHost::HandleConsume(Channel& channel, Reader& request) {
    HandleMsg<CommandBufferConsumeMsg>(channel, request, [this]() { Consume(); });
}

}  // namespace IPC
