// nacl_loader: runs one statically linked x86_64 game module confined by
// seccomp-bpf, with the command line the engine gives the sandbox loader:
//   nacl_loader [-Q] [-g] [-v...] -B <runtime> -e -i 100:<fd> -- <module> 100
// The module is mapped by hand and entered directly, so the filter is in
// place before its first instruction and no exec has to be allowed.

#include "Descriptors.h"
#include "ElfImage.h"
#include "ElfMapper.h"
#include "InitialStack.h"
#include "LoaderArgs.h"
#include "SandboxPolicy.h"
#include "common/UniqueFd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/rseq.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace NaClLoader {
namespace {

[[noreturn]] void Fail(const std::string& message) {
    fmt::print(stderr, "nacl_loader: {}\n", message);
    std::exit(1);
}

// The C library registered this thread's restartable-sequence area in the
// loader's own TLS. The module's C library registers its own, which the
// kernel allows only after this one is gone.
void UnregisterRseq() {
    if (__rseq_size == 0) {
        return;
    }
    char* threadPointer;
    asm("mov %%fs:0, %0" : "=r"(threadPointer));
    unsigned size = __rseq_size < 32 ? 32 : __rseq_size;
    syscall(SYS_rseq, threadPointer + __rseq_offset, size, RSEQ_FLAG_UNREGISTER, RSEQ_SIG);
}

// Starts the module as the kernel would start a process: stack pointer at
// argc, no frame, no exit handler from a dynamic loader (%rdx = 0).
[[noreturn]] void EnterModule(uintptr_t stackPointer, uintptr_t entry) {
    asm volatile(
        "mov %0, %%rsp\n\t"
        "xor %%ebp, %%ebp\n\t"
        "xor %%edx, %%edx\n\t"
        "jmp *%1\n\t"
        :
        : "D"(stackPointer), "S"(entry)
        : "memory");
    __builtin_unreachable();
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = ParseLoaderArgs(args);
    if (auto* error = std::get_if<ArgsError>(&parsed)) {
        Fail(
            fmt::format("{}\nusage: nacl_loader [-Q] [-g] [-v...] -B <runtime> [-e] [-i <target>:<fd>]... -- "
                        "<module> [args...]",
                        error->message));
    }
    const LoaderOptions& options = std::get<LoaderOptions>(parsed);
    auto verbose = [&](int level, const std::string& text) {
        if (options.verbosity >= level) {
            fmt::print(stderr, "nacl_loader: {}\n", text);
        }
    };
    if (options.debugStub) {
        fmt::print(stderr, "nacl_loader: no debug stub in this loader; -g is ignored\n");
    }

    if (std::string error = ApplyDescriptorMappings(options.descriptors); !error.empty()) {
        Fail(error);
    }
    struct stat info;
    if (stat(options.runtimePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(fmt::format("integrated runtime not found: {}", options.runtimePath));
    }

    Tools::UniqueFd module(open(options.modulePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!module) {
        Fail(fmt::format("cannot open module {}: {}", options.modulePath, std::strerror(errno)));
    }
    if (fstat(module.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Fail(fmt::format("module {} is not a regular file", options.modulePath));
    }
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    auto readAt = [&](uint64_t offset, void* out, size_t size) {
        size_t done = 0;
        while (done < size) {
            ssize_t got = pread(module.Get(), static_cast<char*>(out) + done, size - done,
                                static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    };
    auto image = ParseElfImage(readAt, static_cast<uint64_t>(info.st_size), pageSize);
    if (auto* error = std::get_if<ElfError>(&image)) {
        Fail(fmt::format("cannot load module {}: {}", options.modulePath, error->message));
    }
    const ElfImage& elf = std::get<ElfImage>(image);
    auto mapped = MapElfImage(module.Get(), elf, pageSize);
    if (auto* error = std::get_if<MapError>(&mapped)) {
        Fail(fmt::format("cannot load module {}: {}", options.modulePath, error->message));
    }
    const MappedImage& loaded = std::get<MappedImage>(mapped);
    module.Reset();
    verbose(1, fmt::format("loaded {} ({}) at {:#x}, entry {:#x}", options.modulePath,
                           elf.positionIndependent ? "static-pie" : "static", loaded.bias + elf.lowAddress,
                           loaded.entry));

    auto stack = BuildInitialStack(options.moduleArgs, loaded, elf.phdrCount, options.modulePath);
    if (auto* error = std::get_if<StackError>(&stack)) {
        Fail(error->message);
    }
    clearenv();
    if (std::string error = GiveStandardStreams(options.verbosity > 0); !error.empty()) {
        Fail(error);
    }
    CloseOtherDescriptors(options.descriptors);
    UnregisterRseq();
    verbose(2, "entering the module");
    if (std::string error = ConfineModule(); !error.empty()) {
        Fail(error);
    }
    EnterModule(std::get<uintptr_t>(stack), loaded.entry);
}

}  // namespace
}  // namespace NaClLoader

int main(int argc, char** argv) {
    return NaClLoader::Run(argc, argv);
}
