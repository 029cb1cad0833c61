/*
 * Turns the raw bytes of a crash datagram into a CrashRequest, or into a text that says why it was
 * refused. The checks go from the size through magic, version and register count to the signal and
 * thread ranges, and the first one that fails ends the parse. Only then is the register block read
 * and spread by name over the result.
 */
#include "CrashRequest.h"

#include <fmt/format.h>

#include <cstring>

namespace CrashServer {
namespace {

// On little-endian x86_64 the bytes 4B 43 52 31 read as this number.
constexpr uint32_t kMagic = 0x3152434B;  // "KCR1"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kRegisterCount = 23;
constexpr int kMaxSignal = 64;

// The mcontext gregs order of x86_64 Linux.
enum Greg {
    // The values are indexes into the register block, so the order is part of the format. kCsGsFs
    // and kOldMask are not copied out but must stay, or the entries after them would shift.
    kR8,
    kR9,
    kR10,
    kR11,
    kR12,
    kR13,
    kR14,
    kR15,
    kRdi,
    kRsi,
    kRbp,
    kRbx,
    kRdx,
    kRax,
    kRcx,
    kRsp,
    kRip,
    kEflags,
    kCsGsFs,
    kErr,
    kTrapNo,
    kOldMask,
    kCr2,
};

// memcpy makes the read valid at any alignment; the caller must already know that the four bytes
// at offset exist.
uint32_t Read32(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

uint64_t Read64(std::span<const uint8_t> bytes, size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

}  // namespace

std::variant<CrashRequest, std::string> ParseCrashRequest(std::span<const uint8_t> bytes) {
    // Every field is at a fixed offset below kRequestSize, so one size check
    // covers every read.
    if (bytes.size() != kRequestSize) {
        return fmt::format("request of {} bytes (expected {})", bytes.size(), kRequestSize);
    }
    if (Read32(bytes, 0) != kMagic) {
        return std::string("bad magic");
    }
    if (uint32_t version = Read32(bytes, 4); version != kVersion) {
        return fmt::format("unknown request version {}", version);
    }
    if (uint32_t count = Read32(bytes, 32); count != kRegisterCount) {
        return fmt::format("{} registers (expected {})", count, kRegisterCount);
    }
    CrashRequest request;
    request.signal = static_cast<int32_t>(Read32(bytes, 8));
    request.code = static_cast<int32_t>(Read32(bytes, 12));
    request.thread = static_cast<int32_t>(Read32(bytes, 16));
    request.error = static_cast<int32_t>(Read32(bytes, 20));
    request.faultAddress = Read64(bytes, 24);
    if (request.signal < 1 || request.signal > kMaxSignal) {
        return fmt::format("bad signal number {}", request.signal);
    }
    if (request.thread <= 0) {
        return fmt::format("bad thread id {}", request.thread);
    }
    // Registers start at byte 40 and take eight bytes each: kRip is 16, so it is read at 40 + 128
    // = 168, and kCr2, 22, at 216, ending at 224, the request size.
    auto reg = [&](Greg index) { return Read64(bytes, 40 + static_cast<size_t>(index) * 8); };
    Registers& r = request.registers;
    r.rax = reg(kRax);
    r.rbx = reg(kRbx);
    r.rcx = reg(kRcx);
    r.rdx = reg(kRdx);
    r.rsi = reg(kRsi);
    r.rdi = reg(kRdi);
    r.rbp = reg(kRbp);
    r.rsp = reg(kRsp);
    r.r8 = reg(kR8);
    r.r9 = reg(kR9);
    r.r10 = reg(kR10);
    r.r11 = reg(kR11);
    r.r12 = reg(kR12);
    r.r13 = reg(kR13);
    r.r14 = reg(kR14);
    r.r15 = reg(kR15);
    r.rip = reg(kRip);
    r.eflags = reg(kEflags);
    request.errorCode = reg(kErr);
    request.trapNumber = reg(kTrapNo);
    request.cr2 = reg(kCr2);
    return request;
}

}  // namespace CrashServer
