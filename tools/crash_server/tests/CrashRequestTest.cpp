/*
 * Checks how ParseCrashRequest turns a raw byte request into either a CrashRequest or an error
 * string, and how signal numbers and codes map to names. Request() builds one well-formed request
 * by hand, at literal offsets, so the byte layout is pinned independently of the parser. The
 * parsing tests use it unchanged or damage a copy in a single way, and the naming test needs no
 * request.
 */
#include "CrashRequest.h"
#include "DumpWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

namespace CrashServer {
namespace {

// The fields go in with memcpy, so they have the host's byte order, and whatever is not set stays
// zero, such as the four bytes at 36 between the register count and the registers.
std::vector<uint8_t> Request() {
    std::vector<uint8_t> bytes(kRequestSize, 0);
    auto put32 = [&](size_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
    auto put64 = [&](size_t offset, uint64_t v) { std::memcpy(bytes.data() + offset, &v, 8); };
    put32(0, 0x3152434B);
    put32(4, 1);
    put32(8, SIGSEGV);
    put32(12, SEGV_MAPERR);
    put32(16, 4242);
    put32(20, 0);
    put64(24, 0xdeadbeef);
    put32(32, 23);
    // Each register holds 0x1000 plus its index, so a swapped pair shows up as a wrong value. The
    // last one, index 22, starts at 40 + 22 * 8 = 216 and ends the request at byte 224.
    for (uint64_t i = 0; i < 23; i++) {
        put64(40 + i * 8, 0x1000 + i);
    }
    return bytes;
}

TEST(CrashRequest, WellFormedRequestParses) {
    auto parsed = ParseCrashRequest(Request());
    ASSERT_TRUE(std::holds_alternative<CrashRequest>(parsed)) << std::get<std::string>(parsed);
    const CrashRequest& r = std::get<CrashRequest>(parsed);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(r.code, SEGV_MAPERR);
    EXPECT_EQ(r.thread, 4242);
    EXPECT_EQ(r.faultAddress, 0xdeadbeefu);
    // gregs order: r8..r15, rdi, rsi, rbp, rbx, rdx, rax, rcx, rsp, rip, efl.
    EXPECT_EQ(r.registers.r8, 0x1000u);
    EXPECT_EQ(r.registers.r15, 0x1007u);
    EXPECT_EQ(r.registers.rdi, 0x1008u);
    EXPECT_EQ(r.registers.rax, 0x100du);
    EXPECT_EQ(r.registers.rsp, 0x100fu);
    EXPECT_EQ(r.registers.rip, 0x1010u);
    EXPECT_EQ(r.registers.eflags, 0x1011u);
    EXPECT_EQ(r.cr2, 0x1016u);
}

TEST(CrashRequest, MalformedRequestsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* error;
    };
    // The returned lambda must capture by value, because offset and v are gone once set32 has
    // returned.
    auto set32 = [](size_t offset, uint32_t v) {
        return [=](std::vector<uint8_t>& b) { std::memcpy(b.data() + offset, &v, 4); };
    };
    const Case cases[] = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, "request of 0 bytes"},
        {"short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }, "request of 223 bytes"},
        {"long", [](std::vector<uint8_t>& b) { b.push_back(0); }, "request of 225 bytes"},
        {"magic", set32(0, 0x3152434C), "bad magic"},
        {"version", set32(4, 2), "unknown request version 2"},
        {"register count", set32(32, 22), "22 registers"},
        {"huge register count", set32(32, 0xFFFFFFFF), "4294967295 registers"},
        {"signal 0", set32(8, 0), "bad signal number 0"},
        {"signal 65", set32(8, 65), "bad signal number 65"},
        {"negative signal", set32(8, 0xFFFFFFFF), "bad signal number -1"},
        {"thread 0", set32(16, 0), "bad thread id 0"},
        {"negative thread", set32(16, 0x80000000), "bad thread id"},
    };
    for (const Case& c : cases) {
        // A fresh request for each case keeps one case's damage out of the next.
        std::vector<uint8_t> bytes = Request();
        c.damage(bytes);
        auto parsed = ParseCrashRequest(bytes);
        // This has to be an ASSERT: std::get on the next line would throw if the parser had
        // accepted the bytes.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.name;
        EXPECT_NE(std::get<std::string>(parsed).find(c.error), std::string::npos)
            << c.name << ": " << std::get<std::string>(parsed);
    }
}

TEST(CrashRequest, SignalAndCodeNames) {
    struct Case {
        int signal, code;
        const char* name;
        const char* codeName;
    };
    // SI_KERNEL, SI_TKILL and SI_USER are not tied to one signal, unlike codes such as
    // SEGV_MAPERR, so both kinds of lookup are covered, as is a code with no name (99).
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"}, {SIGSEGV, SI_KERNEL, "SIGSEGV", "SI_KERNEL"},
        {SIGABRT, SI_TKILL, "SIGABRT", "SI_TKILL"},       {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
        {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},   {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},
        {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},     {SIGABRT, 99, "SIGABRT", "unknown"},
        {SIGSEGV, SI_USER, "SIGSEGV", "SI_USER"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SignalName(c.signal), c.name);
        EXPECT_EQ(SignalCodeName(c.signal, c.code), c.codeName) << c.signal << " " << c.code;
    }
}

}  // namespace
}  // namespace CrashServer
