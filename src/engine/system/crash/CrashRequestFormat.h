#pragma once

#include <cstddef>
#include <cstdint>

// The crash request the engine's exception handler sends to the crash server
// over the report channel (one SOCK_SEQPACKET datagram). The crash server
// ("tools/crash_server") reads the same layout; change both together and
// bump the version.
//
// Ancillary data: exactly one descriptor (SCM_RIGHTS), one end of a fresh
// socket pair on which the server writes one byte once the dump is written
// (or closes it to refuse). The sender's credentials are not sent: the
// server end has SO_PASSCRED set, so the kernel attaches the true process id,
// which the server compares with the engine's.
//
// Data, little-endian, native x86_64 layout:
//   0  u32  magic, "KCR1"
//   4  u32  version
//   8  i32  signal number
//  12  i32  si_code
//  16  i32  thread id of the crashing thread
//  20  i32  si_errno
//  24  u64  fault address (si_addr)
//  32  u32  number of general registers that follow (NGREG, 23)
//  36  u32  reserved, 0
//  40  u64  the registers of the signal's ucontext, mcontext gregs order
namespace Crash::RequestFormat {

constexpr uint32_t kMagic = 0x3152434B;  // "KCR1"
constexpr uint32_t kVersion = 1;
constexpr size_t kMagicOffset = 0;
constexpr size_t kVersionOffset = 4;
constexpr size_t kSignalOffset = 8;
constexpr size_t kCodeOffset = 12;
constexpr size_t kThreadOffset = 16;
constexpr size_t kErrnoOffset = 20;
constexpr size_t kFaultAddressOffset = 24;
constexpr size_t kRegisterCountOffset = 32;
constexpr size_t kRegistersOffset = 40;
constexpr uint32_t kRegisterCount = 23;
constexpr size_t kSize = kRegistersOffset + kRegisterCount * 8;

// The byte the server answers with when the dump is written.
constexpr char kAck = 'K';

}  // namespace Crash::RequestFormat
