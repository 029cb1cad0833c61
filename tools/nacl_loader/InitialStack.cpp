/*
 * Builds the memory block that a new process finds at its stack pointer, for a module entered by a
 * jump instead of exec. The strings and random bytes are copied in from the top downwards, and
 * their addresses are noted on the way. Those addresses then go into a vector of 64-bit words
 * holding argc, argv, the empty environment and the auxiliary vector. That vector is copied below
 * the strings in one piece, once its length is known and the alignment can be worked out.
 */
#include "InitialStack.h"

#include <elf.h>
#include <fmt/format.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef AT_MINSIGSTKSZ
// Fallback for system headers that do not define this constant.
#define AT_MINSIGSTKSZ 51
#endif

namespace NaClLoader {
namespace {

// The size of a default main-thread stack (the usual RLIMIT_STACK), plus one
// inaccessible guard page below it.
constexpr size_t kStackSize = 8 << 20;
// Room the argument strings and vectors may take at the top of the stack.
constexpr size_t kMaxStartupData = 256 << 10;

}  // namespace

std::variant<uintptr_t, StackError> BuildInitialStack(const std::vector<std::string>& argv,
                                                      const MappedImage& image, uint16_t phdrCount,
                                                      const std::string& execPath) {
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* region = mmap(nullptr, kStackSize + pageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) {
        return StackError{fmt::format("cannot map the module's stack: {}", std::strerror(errno))};
    }
    // The stack grows down towards the region's first page, so an overflow faults there instead of
    // running into a neighbouring mapping.
    if (mprotect(region, pageSize, PROT_NONE) != 0) {
        return StackError{fmt::format("cannot protect the module's stack guard: {}", std::strerror(errno))};
    }
    const uintptr_t top = reinterpret_cast<uintptr_t>(region) + pageSize + kStackSize;

    // Counts what pushBytes will copy: 16 random bytes, the path with its terminator, the platform
    // name (7 bytes with its terminator) and, below, each argument with its own.
    size_t stringBytes = 16 + execPath.size() + 1 + sizeof("x86_64");
    for (const std::string& arg : argv) {
        stringBytes += arg.size() + 1;
    }
    if (stringBytes > kMaxStartupData) {
        return StackError{"the module's arguments are too long"};
    }

    // Strings first, at the very top.
    uintptr_t cursor = top;
    // Moves the cursor down first and returns the start of the copy, which is the address the
    // module will see. Strings need no alignment, so none is kept here.
    auto pushBytes = [&](const void* data, size_t size) {
        cursor -= size;
        std::memcpy(reinterpret_cast<void*>(cursor), data, size);
        return cursor;
    };
    uint8_t randomBytes[16];
    if (getrandom(randomBytes, sizeof(randomBytes), 0) != static_cast<ssize_t>(sizeof(randomBytes))) {
        return StackError{fmt::format("cannot get random bytes for the module: {}", std::strerror(errno))};
    }
    // The C library commonly seeds its stack protector from these bytes, so they must be fresh for
    // each start.
    const uintptr_t randomAt = pushBytes(randomBytes, sizeof(randomBytes));
    const uintptr_t platformAt = pushBytes("x86_64", sizeof("x86_64"));
    const uintptr_t execFnAt = pushBytes(execPath.c_str(), execPath.size() + 1);
    std::vector<uintptr_t> argPointers;
    // Goes backwards and inserts at the front, so argv[0] gets the lowest address while the
    // pointers stay in argv order. For "game" and "100", "100" is copied first but its pointer
    // ends up second.
    for (auto it = argv.rbegin(); it != argv.rend(); ++it) {
        argPointers.insert(argPointers.begin(), pushBytes(it->c_str(), it->size() + 1));
    }

    // AT_BASE is 0 because there is no interpreter, and the program header and entry addresses are
    // the run-time ones with the load bias already added.
    const std::pair<uint64_t, uint64_t> aux[] = {
        {AT_PHDR, image.phdr},
        {AT_PHENT, sizeof(Elf64_Phdr)},
        {AT_PHNUM, phdrCount},
        {AT_PAGESZ, pageSize},
        {AT_BASE, 0},
        {AT_FLAGS, 0},
        {AT_ENTRY, image.entry},
        {AT_UID, getuid()},
        {AT_EUID, geteuid()},
        {AT_GID, getgid()},
        {AT_EGID, getegid()},
        {AT_SECURE, 0},
        {AT_RANDOM, randomAt},
        {AT_HWCAP, getauxval(AT_HWCAP)},
        {AT_HWCAP2, getauxval(AT_HWCAP2)},
        {AT_CLKTCK, static_cast<uint64_t>(sysconf(_SC_CLK_TCK))},
        // The vDSO stays mapped in this process, so the module can keep
        // reading the clock without a system call.
        {AT_SYSINFO_EHDR, getauxval(AT_SYSINFO_EHDR)},
        {AT_MINSIGSTKSZ, getauxval(AT_MINSIGSTKSZ)},
        {AT_PLATFORM, platformAt},
        {AT_EXECFN, execFnAt},
    };

    std::vector<uint64_t> words;
    words.push_back(argv.size());
    words.insert(words.end(), argPointers.begin(), argPointers.end());
    words.push_back(0);  // end of argv
    words.push_back(0);  // the environment is empty
    for (const auto& [type, value] : aux) {
        // A zero means that this kernel did not supply the entry, so it is left out rather than
        // passed on as an address or size of 0.
        if (value == 0 && (type == AT_SYSINFO_EHDR || type == AT_MINSIGSTKSZ)) {
            continue;
        }
        words.push_back(type);
        words.push_back(value);
    }
    words.push_back(AT_NULL);
    words.push_back(0);

    cursor &= ~uintptr_t{15};
    // Each auxiliary entry is two words, so only argc decides the parity. With two arguments and
    // all entries present there are 47 words, or 376 bytes; the extra 8 make it 384, a multiple of
    // 16.
    if (words.size() % 2 != 0) {
        cursor -= 8;  // keeps argc 16-byte aligned
    }
    cursor -= words.size() * sizeof(uint64_t);
    std::memcpy(reinterpret_cast<void*>(cursor), words.data(), words.size() * sizeof(uint64_t));
    return cursor;
}

}  // namespace NaClLoader
