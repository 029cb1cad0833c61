#pragma once

#include <string>

namespace NaClLoader {

// Confines the calling process for good (seccomp-bpf, no new privileges).
// The module may only use the descriptors it already holds (read, write,
// sendmsg and recvmsg with descriptor passing, close; positioned writes,
// seeking and resizing only above the standard streams), manage memory
// (including anonymous memfd regions to share with the engine), use time,
// futexes and threads of its own process (created with exactly the C
// library's thread flags), signal itself, and exit. Any other
// system call kills the whole process with SIGSYS; a handful of harmless
// probes the C library makes on its own (clone3, path stat, readlink of
// /proc/self/exe, ioctl on a stream) fail with an error instead so that a
// statically linked C or C++ program starts and does ordinary stdio.
// Returns an empty string on success, else what failed. Nothing may be
// allocated or opened after a successful call.
std::string ConfineModule();

}  // namespace NaClLoader
