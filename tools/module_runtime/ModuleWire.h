#pragma once

// The module's end of the engine wire, written apart from the engine's code
// so that each side checks the other: datagrams of a 16-byte header
// (magic 0xD3C0DE01, descriptor-block length, 8 reserved bytes), the
// descriptor block, a more-follows byte and the data; little-endian values;
// strings and arrays with a u32 length. Uses only the C library, so it runs
// in the sandbox, in a native process and on a thread of the engine.
//
// Every failure throws Module::WireError; nothing here ends the process.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Module {

constexpr uint32_t ID_RETURN = 0xFFFFFFFF;
constexpr uint32_t ID_EXIT = 0xFFFFFFFE;
constexpr uint32_t TAG_HOST_FILE = 2;
constexpr uint32_t TAG_SHARED_MEMORY = 7;
constexpr uint32_t TAG_PLAIN = 13;

constexpr uint32_t MakeId(uint32_t major, uint32_t minor) {
    return major << 16 | minor;
}

class WireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Descriptor {
    int fd = -1;
    uint32_t tag = TAG_PLAIN;
    uint64_t value = 0;
};

class Writer {
public:
    explicit Writer(uint32_t id) { U32(id); }
    Writer& Bytes(const void* p, size_t n) {
        size_t old = data.size();
        data.resize(old + n);
        if (n)
            std::memcpy(data.data() + old, p, n);
        return *this;
    }
    Writer& U8(uint8_t v) { return Bytes(&v, 1); }
    Writer& Bool(bool v) { return U8(v ? 1 : 0); }
    Writer& U32(uint32_t v) { return Bytes(&v, 4); }
    Writer& I32(int32_t v) { return Bytes(&v, 4); }
    Writer& U64(uint64_t v) { return Bytes(&v, 8); }
    Writer& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        return Bytes(s.data(), s.size());
    }
    Writer& Fd(Descriptor d) {
        fds.push_back(d);
        return *this;
    }

    std::vector<uint8_t> data;
    std::vector<Descriptor> fds;
};

// A received message; it owns the descriptors it has not handed out.
class Reader {
public:
    Reader() = default;
    Reader(Reader&& o) noexcept : data(std::move(o.data)), fds(std::move(o.fds)), pos(o.pos), taken(o.taken) {
        o.fds.clear();
        o.taken = 0;
    }
    Reader& operator=(Reader&& o) noexcept;
    Reader(const Reader&) = delete;
    ~Reader();

    void Bytes(void* out, size_t n);
    uint8_t U8() {
        uint8_t v;
        Bytes(&v, 1);
        return v;
    }
    bool Bool() { return U8() & 1; }
    uint32_t U32() {
        uint32_t v;
        Bytes(&v, 4);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() {
        uint64_t v;
        Bytes(&v, 8);
        return v;
    }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    std::string Str();
    // The caller owns the descriptor afterwards.
    Descriptor Fd();
    size_t Left() const { return data.size() - pos; }
    void CloseUntaken();

    std::vector<uint8_t> data;
    std::vector<Descriptor> fds;
    size_t pos = 0;
    size_t taken = 0;
};

// One datagram exactly as given: used for messages and, by the test module,
// to send malformed ones.
void SendDatagram(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds);
// A whole message in pieces of at most 4096 data bytes and 8 descriptors.
void Send(int fd, const Writer& message);
// Pieces until the last; the message id is left unread. A closed socket
// throws WireError("closed").
Reader Receive(int fd);

}  // namespace Module
