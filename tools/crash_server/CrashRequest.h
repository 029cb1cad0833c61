#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace CrashServer {

// The general registers of one x86_64 thread.
struct Registers {
    uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rbp = 0, rsp = 0;
    uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
    uint64_t rip = 0, eflags = 0;
};

// One crash request of the engine's exception handler. The engine writes the
// layout in src/engine/system/crash/CrashRequestFormat.h; this reader checks it
// field by field:
//   0 u32 magic "KCR1", 4 u32 version 1, 8 i32 signal, 12 i32 si_code,
//   16 i32 crashing thread id, 20 i32 si_errno, 24 u64 fault address,
//   32 u32 register count (23), 36 u32 reserved, 40 the ucontext's gregs.
struct CrashRequest {
    int signal = 0;
    int code = 0;
    int thread = 0;
    int error = 0;
    uint64_t faultAddress = 0;
    Registers registers;
    uint64_t trapNumber = 0;
    uint64_t errorCode = 0;
    uint64_t cr2 = 0;
};

constexpr size_t kRequestSize = 40 + 23 * 8;

// Reads a request datagram; anything but a well-formed version-1 request of
// exactly the right size is refused with the reason.
std::variant<CrashRequest, std::string> ParseCrashRequest(std::span<const uint8_t> bytes);

}  // namespace CrashServer
