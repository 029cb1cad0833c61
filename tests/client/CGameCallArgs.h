#pragma once

// The argument text of the test module's "syscall" actions (the bytes of a
// system call in hex), and a reader of the replies it reports back.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace CGameCallTest {

// Builds the hex argument text of an action.
class Args {
public:
    Args& I32(int32_t v) { return Raw(&v, 4); }
    Args& U32(uint32_t v) { return Raw(&v, 4); }
    Args& U8(uint8_t v) { return Raw(&v, 1); }
    Args& F32(float v) { return Raw(&v, 4); }
    Args& Vec(float x, float y, float z) { return F32(x).F32(y).F32(z); }
    Args& Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        return Raw(s.data(), s.size());
    }
    Args& Key(int32_t kind, int32_t id) { return I32(kind).I32(id); }
    Args& Zeros(size_t n) {
        hex_.append(2 * n, '0');
        return *this;
    }
    Args& Raw(const void* p, size_t n) {
        static const char digits[] = "0123456789abcdef";
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) {
            hex_ += digits[b[i] >> 4];
            hex_ += digits[b[i] & 15];
        }
        return *this;
    }
    std::string Hex() const { return hex_.empty() ? "-" : hex_; }

private:
    std::string hex_;
};

// Reads a reply back value by value; reading past its end fails the test
// through `ok`, with zeros for the values.
class Reply {
public:
    explicit Reply(const std::string& hex) {
        if (hex == "-")
            return;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes_.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    int32_t I32() { return Get<int32_t>(); }
    uint32_t U32() { return Get<uint32_t>(); }
    float F32() { return Get<float>(); }
    bool Bool() { return Get<uint8_t>() != 0; }
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> out;
        if (pos_ + n > bytes_.size()) {
            ok = false;
            return out;
        }
        out.assign(bytes_.begin() + static_cast<long>(pos_), bytes_.begin() + static_cast<long>(pos_ + n));
        pos_ += n;
        return out;
    }
    size_t Left() const { return bytes_.size() - pos_; }

    bool ok = true;

private:
    template <typename T>
    T Get() {
        T v{};
        if (pos_ + sizeof(T) > bytes_.size()) {
            ok = false;
            return v;
        }
        std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

}  // namespace CGameCallTest
