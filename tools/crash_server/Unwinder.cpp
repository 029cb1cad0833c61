/*
 * Turns a stopped process's memory map, memory and saved registers into backtraces and a module
 * list by feeding them to libdw through callbacks. Open comes first: it builds the State that
 * libdw hands back to the callbacks as a raw pointer, so the State has to stay at one heap address
 * while the session lives. Backtrace walks one thread and collects bare pcs, then looks up names
 * for them; Modules lists the mapped files. Nothing here stops the threads, so the caller has to
 * keep them stopped during these calls.
 */
#include "Unwinder.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/UniqueFd.h"

namespace CrashServer {

struct Unwinder::State {
    struct DwflDeleter {
        void operator()(Dwfl* dwfl) const { dwfl_end(dwfl); }
    };

    pid_t pid = 0;
    std::map<pid_t, Registers> threads;
    Tools::UniqueFd memory;  // /proc/<pid>/mem
    // Declared last so that it is destroyed first: the callbacks use threads and memory, which
    // must outlive the libdw session.
    std::unique_ptr<Dwfl, DwflDeleter> dwfl;
};

namespace {

using State = Unwinder::State;
using ThreadEntry = std::pair<const pid_t, Registers>;

const Dwfl_Callbacks kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

// The cookie libdw keeps per thread is that thread's entry in the map (map
// nodes do not move).
pid_t NextThread(Dwfl*, void* arg, void** cookie) {
    auto* state = static_cast<State*>(arg);
    // A null cookie starts the walk; after that the previous tid's upper bound is the next thread.
    // With tids 10 and 12 the calls give 10, 12 and then 0, which ends the walk.
    auto it = *cookie == nullptr ? state->threads.begin()
                                 : state->threads.upper_bound(static_cast<ThreadEntry*>(*cookie)->first);
    if (it == state->threads.end()) {
        return 0;
    }
    *cookie = &*it;
    return it->first;
}

bool GetThread(Dwfl*, pid_t tid, void* arg, void** cookie) {
    auto* state = static_cast<State*>(arg);
    // A tid that was not among the registers given to Open is refused here, so its backtrace comes
    // out empty.
    auto it = state->threads.find(tid);
    if (it == state->threads.end()) {
        return false;
    }
    *cookie = &*it;
    return true;
}

bool ReadMemory(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg) {
    auto* state = static_cast<State*>(arg);
    // pread takes a signed offset. A damaged stack can yield any address, so one whose eight bytes
    // would pass INT64_MAX is refused before the cast could make it negative.
    if (address > static_cast<Dwarf_Addr>(INT64_MAX) - sizeof(*result)) {
        return false;
    }
    // A short read counts as a failure, so a word that runs into an unmapped page is not used half
    // filled.
    return pread(state->memory.Get(), result, sizeof(*result), static_cast<off_t>(address)) ==
           static_cast<ssize_t>(sizeof(*result));
}

bool SetInitialRegisters(Dwfl_Thread* thread, void* cookie) {
    const Registers& r = static_cast<ThreadEntry*>(cookie)->second;
    // DWARF register numbers of x86_64: rax, rdx, rcx, rbx, rsi, rdi, rbp,
    // rsp, r8-r15, then the return-address column, which holds the pc.
    const Dwarf_Word dwarf[17] = {r.rax, r.rdx, r.rcx, r.rbx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8,
                                  r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
    if (!dwfl_thread_state_registers(thread, 0, 17, dwarf)) {
        return false;
    }
    dwfl_thread_state_register_pc(thread, r.rip);
    return true;
}

// The two null entries are the detach hooks; this code does no ptrace attaching of its own, so it
// has nothing to undo there.
const Dwfl_Thread_Callbacks kThreadCallbacks = {
    NextThread, GetThread, ReadMemory, SetInitialRegisters, nullptr, nullptr,
};

std::string Demangle(const char* name) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as main, gives a non-zero status and is returned
    // unchanged.
    if (status != 0 || demangled == nullptr) {
        return name;
    }
    std::string result(demangled);
    // __cxa_demangle allocates its result with malloc, so it is copied and then released with
    // free.
    std::free(demangled);
    return result;
}

struct FrameList {
    std::vector<std::pair<Dwarf_Addr, bool>> pcs;  // pc, is activation
    size_t max = 0;
};

int CollectFrame(Dwfl_Frame* frame, void* arg) {
    auto* list = static_cast<FrameList*>(arg);
    Dwarf_Addr pc;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation)) {
        return DWARF_CB_ABORT;
    }
    list->pcs.emplace_back(pc, activation);
    // The limit is tested after the frame is added: a max of 3 stops at the third frame, and a max
    // of 0 still keeps one.
    return list->pcs.size() >= list->max ? DWARF_CB_ABORT : DWARF_CB_OK;
}

int CollectModule(Dwfl_Module* module, void**, const char*, Dwarf_Addr, void* arg) {
    auto* out = static_cast<std::vector<LoadedModule>*>(arg);
    LoadedModule info;
    const char* mainFile = nullptr;
    const char* name =
        dwfl_module_info(module, nullptr, &info.low, &info.high, nullptr, nullptr, &mainFile, nullptr);
    info.path = mainFile ? mainFile : (name ? name : "?");
    // The build id is read from the module's file, which libdw opens only
    // on demand.
    Dwarf_Addr bias;
    dwfl_module_getelf(module, &bias);
    const unsigned char* bits = nullptr;
    GElf_Addr vaddr;
    int length = dwfl_module_build_id(module, &bits, &vaddr);
    // A length of zero or below, meaning no build id or an error, skips the loop and leaves
    // buildId empty. The bytes 0x0a 0xff become "0aff".
    for (int i = 0; i < length; i++) {
        info.buildId += fmt::format("{:02x}", bits[i]);
    }
    out->push_back(std::move(info));
    return DWARF_CB_OK;
}

}  // namespace

Unwinder::Unwinder(std::unique_ptr<State> state) : state_(std::move(state)) {}
Unwinder::~Unwinder() = default;

std::unique_ptr<Unwinder> Unwinder::Open(pid_t pid, std::map<pid_t, Registers> threads, std::string& error) {
    auto state = std::make_unique<State>();
    state->pid = pid;
    state->threads = std::move(threads);
    state->memory.Reset(open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC));
    if (!state->memory) {
        error = fmt::format("cannot read the engine's memory: {}", std::strerror(errno));
        return nullptr;
    }
    state->dwfl.reset(dwfl_begin(&kCallbacks));
    if (!state->dwfl) {
        error = fmt::format("libdw: {}", dwfl_errmsg(-1));
        return nullptr;
    }
    Dwfl* dwfl = state->dwfl.get();
    dwfl_report_begin(dwfl);
    int rc = dwfl_linux_proc_report(dwfl, pid);
    dwfl_report_end(dwfl, nullptr, nullptr);
    if (rc != 0) {
        // A positive rc is an errno value; a negative one means that libdw holds the error itself.
        error =
            fmt::format("cannot list the engine's modules: {}", rc > 0 ? std::strerror(rc) : dwfl_errmsg(-1));
        return nullptr;
    }
    // libdw keeps this raw pointer. Moving the unique_ptr into the Unwinder below leaves the State
    // where it is, so the pointer stays valid.
    if (!dwfl_attach_state(dwfl, nullptr, pid, &kThreadCallbacks, state.get())) {
        error = fmt::format("libdw cannot unwind this process: {}", dwfl_errmsg(-1));
        return nullptr;
    }
    return std::make_unique<Unwinder>(std::move(state));
}

std::vector<Frame> Unwinder::Backtrace(pid_t tid, size_t maxFrames) {
    FrameList list;
    list.max = maxFrames;
    // The walk ends with an error at the outermost frame; what was collected
    // up to there is the backtrace.
    dwfl_getthread_frames(state_->dwfl.get(), tid, CollectFrame, &list);
    std::vector<Frame> frames;
    for (const auto& [pc, activation] : list.pcs) {
        Frame frame;
        frame.pc = pc;
        // A return address points after the call; look up the call itself.
        const Dwarf_Addr lookup = activation || pc == 0 ? pc : pc - 1;
        Dwfl_Module* module = dwfl_addrmodule(state_->dwfl.get(), lookup);
        if (module != nullptr) {
            const char* mainFile = nullptr;
            const char* name =
                dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &mainFile, nullptr);
            frame.module = mainFile ? mainFile : (name ? name : "");
            GElf_Off offset = 0;
            GElf_Sym symbol;
            // When a call is the last instruction of a function, as one to abort can be, its
            // return address already belongs to whatever follows. Searching with lookup keeps the
            // right name.
            if (const char* function =
                    dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr)) {
                frame.function = Demangle(function);
                // Adds back the byte taken off for the lookup, so the offset is that of pc itself:
                // for a function at 0x1000 and a return address of 0x1050, 0x4f + 1 = 0x50.
                frame.offset = offset + (pc - lookup);
            }
            if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
                int lineNumber = 0;
                if (const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
                    frame.source = fmt::format("{}:{}", file, lineNumber);
                }
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<LoadedModule> Unwinder::Modules() {
    std::vector<LoadedModule> modules;
    dwfl_getmodules(state_->dwfl.get(), CollectModule, &modules, 0);
    std::sort(modules.begin(), modules.end(),
              [](const LoadedModule& a, const LoadedModule& b) { return a.low < b.low; });
    return modules;
}

}  // namespace CrashServer
