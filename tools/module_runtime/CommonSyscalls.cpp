/*
 * Turns each function call into one wire message and decodes the answer. MakeId puts the major
 * number above the lower 16 bits and the minor in them, the Writer appends the arguments, and the
 * reply is read field by field. Nothing on the wire names a field, so order and widths must match
 * the engine's exactly. Functions built on rt.Send return once the message is sent; those built on
 * rt.Call block, and the runtime's handler may run meanwhile. A reply that is too short throws
 * WireError, and an exit message during the wait throws ExitRequested.
 */
#include "CommonSyscalls.h"

#include <unistd.h>

namespace Module::Syscalls {

namespace {

// An optional value travels as a flag byte, followed by the value only when the flag is set: 1
// byte when absent, 5 when present.
std::optional<uint32_t> ReadOptionalU32(Reader& r) {
    if (!r.Bool())
        return std::nullopt;
    return r.U32();
}

// The same layout with a 64-bit value, so 9 bytes when present.
std::optional<int64_t> ReadOptionalI64(Reader& r) {
    if (!r.Bool())
        return std::nullopt;
    return r.I64();
}

// Reads the fields that both pak lists share. A loaded pak continues with its own fields right
// after path, so reading has to stop there.
void ReadPak(Reader& r, PakRecord& pak) {
    pak.name = r.Str();
    pak.version = r.Str();
    pak.checksum = ReadOptionalU32(r);
    pak.type = r.I32();
    pak.path = r.Str();
}

}  // namespace

void Error(Runtime& rt, const std::string& message) {
    rt.Send(Writer(MakeId(1, 0)).Str(message));
}

void SendConsoleCommand(Runtime& rt, const std::string& text) {
    rt.Send(Writer(MakeId(1, 1)).Str(text));
}

std::pair<int32_t, int32_t> FOpenFileByMode(Runtime& rt, const std::string& path, bool wantHandle,
                                            int32_t mode) {
    Reader r = rt.Call(Writer(MakeId(1, 2)).Str(path).Bool(wantHandle).I32(mode));
    // Taking the first integer into a local fixes the order in which the two are read.
    int32_t result = r.I32();
    return {result, r.I32()};
}

std::pair<int32_t, int32_t> FOpenPakFile(Runtime& rt, const std::string& path) {
    Reader r = rt.Call(Writer(MakeId(1, 3)).Str(path));
    int32_t length = r.I32();
    return {length, r.I32()};
}

std::pair<std::string, int32_t> Read(Runtime& rt, int32_t handle, int32_t length) {
    Reader r = rt.Call(Writer(MakeId(1, 4)).I32(handle).I32(length));
    // The data precedes the integer in the reply, so it has to be taken out first.
    std::string data = r.Str();
    return {data, r.I32()};
}

int32_t Write(Runtime& rt, int32_t handle, const std::string& data) {
    return rt.Call(Writer(MakeId(1, 5)).I32(handle).Str(data)).I32();
}

int32_t Seek(Runtime& rt, int32_t handle, int32_t offset, int32_t origin) {
    return rt.Call(Writer(MakeId(1, 6)).I32(handle).I32(offset).I32(origin)).I32();
}

int32_t Tell(Runtime& rt, int32_t handle) {
    return rt.Call(Writer(MakeId(1, 7)).I32(handle)).I32();
}

int32_t FileLength(Runtime& rt, int32_t handle) {
    return rt.Call(Writer(MakeId(1, 8)).I32(handle)).I32();
}

void Close(Runtime& rt, int32_t handle) {
    rt.Send(Writer(MakeId(1, 9)).I32(handle));
}

std::pair<int32_t, std::string> GetFileList(Runtime& rt, const std::string& path,
                                            const std::string& extension, int32_t bufferSize,
                                            bool recursive) {
    // The call number carries the choice, 11 for recursive and 10 otherwise; no flag is sent.
    Reader r = rt.Call(Writer(MakeId(1, recursive ? 11 : 10)).Str(path).Str(extension).I32(bufferSize));
    int32_t count = r.I32();
    return {count, r.Str()};
}

bool FindPak(Runtime& rt, const std::string& name) {
    return rt.Call(Writer(MakeId(1, 12)).Str(name)).Bool();
}

bool LoadPak(Runtime& rt, const std::string& name, const std::string& prefix) {
    return rt.Call(Writer(MakeId(1, 13)).Str(name).Str(prefix)).Bool();
}

Descriptor CrashDumpRegion(Runtime& rt, uint32_t size) {
    // Fd marks the descriptor as taken, so the temporary Reader's destructor leaves it open for
    // the caller.
    return rt.Call(Writer(MakeId(2, 0)).U32(size)).Fd();
}

void CrashDumpWrite(Runtime& rt, const std::vector<uint8_t>& dump) {
    Writer w(MakeId(2, 1));
    w.U32(static_cast<uint32_t>(dump.size())).Bytes(dump.data(), dump.size());
    // Nothing is read from the reply, but it must be received, or the next Call would take it for
    // its own answer.
    rt.Call(w);
}

void AddCommand(Runtime& rt, const std::string& name, const std::string& description) {
    rt.Send(Writer(MakeId(3, 0)).Str(name).Str(description));
}

void RemoveCommand(Runtime& rt, const std::string& name) {
    rt.Send(Writer(MakeId(3, 1)).Str(name));
}

void EnvPrint(Runtime& rt, const std::string& text) {
    rt.Send(Writer(MakeId(3, 2)).Str(text));
}

void EnvExecuteAfter(Runtime& rt, const std::string& text, bool parseCvars) {
    rt.Send(Writer(MakeId(3, 3)).Str(text).Bool(parseCvars));
}

void RegisterCvar(Runtime& rt, const std::string& name, const std::string& description, int32_t flags,
                  const std::string& defaultValue) {
    // Call rather than Send means the engine has answered before the module goes on, for example
    // to GetCvar.
    rt.Call(Writer(MakeId(4, 0)).Str(name).Str(description).I32(flags).Str(defaultValue));
}

std::string GetCvar(Runtime& rt, const std::string& name) {
    return rt.Call(Writer(MakeId(4, 1)).Str(name)).Str();
}

void SetCvar(Runtime& rt, const std::string& name, const std::string& value) {
    rt.Call(Writer(MakeId(4, 2)).Str(name).Str(value));
}

bool AddCvarFlags(Runtime& rt, const std::string& name, int32_t flags) {
    return rt.Call(Writer(MakeId(4, 3)).Str(name).I32(flags)).Bool();
}

void LogDispatch(Runtime& rt, const std::string& text, int32_t targets) {
    rt.Send(Writer(MakeId(5, 0)).Str(text).I32(targets));
}

// Closes the descriptors that came with the loaded paks; -1 marks a pak that came without one.
Snapshot::~Snapshot() {
    for (LoadedPakRecord& pak : loaded)
        if (pak.fd != -1)
            close(pak.fd);
}

// The reply holds two paths and then three lists, each led by a u32 count that may be 0. If
// reading fails midway, unwinding destroys s, which closes the descriptors of the paks already
// added to it.
Snapshot FileSystemSnapshot(Runtime& rt) {
    Reader r = rt.Call(Writer(MakeId(6, 0)));
    Snapshot s;
    s.homePath = r.Str();
    s.libPath = r.Str();
    for (uint32_t n = r.U32(); n > 0; n--) {
        PakRecord pak;
        ReadPak(r, pak);
        s.available.push_back(pak);
    }
    for (uint32_t n = r.U32(); n > 0; n--) {
        LoadedPakRecord pak;
        ReadPak(r, pak);
        pak.realChecksum = ReadOptionalU32(r);
        pak.timestamp = r.I64();
        // Descriptors travel beside the data bytes and are matched by order alone: the first set
        // flag takes the first descriptor, the second set flag the next. Skipping a flag would
        // give later paks the wrong files.
        if (r.Bool())
            pak.fd = r.Fd().fd;
        pak.pathPrefix = r.Str();
        // The record has no destructor of its own, so dropping the local closes nothing and the
        // snapshot becomes the one that does.
        s.loaded.push_back(std::move(pak));
    }
    for (uint32_t n = r.U32(); n > 0; n--) {
        FileEntry e;
        e.path = r.Str();
        e.pakIndex = r.U32();
        e.offset = r.U64();
        s.files.push_back(std::move(e));
    }
    return s;
}

bool HomeFileExists(Runtime& rt, const std::string& path) {
    return rt.Call(Writer(MakeId(6, 1)).Str(path)).Bool();
}

std::optional<int64_t> HomeFileTimestamp(Runtime& rt, const std::string& path) {
    Reader r = rt.Call(Writer(MakeId(6, 2)).Str(path));
    return ReadOptionalI64(r);
}

bool HomeMoveFile(Runtime& rt, const std::string& src, const std::string& dest) {
    return rt.Call(Writer(MakeId(6, 3)).Str(src).Str(dest)).Bool();
}

bool HomeDeleteFile(Runtime& rt, const std::string& path) {
    return rt.Call(Writer(MakeId(6, 4)).Str(path)).Bool();
}

std::optional<std::vector<std::string>> HomeListFiles(Runtime& rt, const std::string& path, bool recursive) {
    Reader r = rt.Call(Writer(MakeId(6, recursive ? 6 : 5)).Str(path));
    // A cleared flag means there is no list, which callers can tell from an empty list sent with a
    // count of 0.
    if (!r.Bool())
        return std::nullopt;
    std::vector<std::string> names;
    for (uint32_t n = r.U32(); n > 0; n--)
        names.push_back(r.Str());
    return names;
}

std::optional<int64_t> PakFileTimestamp(Runtime& rt, uint32_t loadedIndex, const std::string& path) {
    Reader r = rt.Call(Writer(MakeId(6, 7)).U32(loadedIndex).Str(path));
    return ReadOptionalI64(r);
}

void LoadPakByIndex(Runtime& rt, uint32_t availableIndex, std::optional<uint32_t> checksum,
                    const std::string& prefix, bool loadDeps) {
    Writer w(MakeId(6, 8));
    // Without a checksum, the 0 flag is followed directly by the prefix; with one, 4 bytes come
    // between. Sending a value after a cleared flag would shift the fields behind it.
    w.U32(availableIndex).Bool(checksum.has_value());
    if (checksum)
        w.U32(*checksum);
    w.Str(prefix).Bool(loadDeps);
    rt.Call(w);
}

void CommandBufferSetup(Runtime& rt, Descriptor region) {
    // The socket passes on a duplicate of the descriptor, so the caller still owns its own and has
    // to close it.
    rt.Call(Writer(MakeId(7, 0)).Fd(region));
}

void CommandBufferConsume(Runtime& rt) {
    rt.Call(Writer(MakeId(7, 1)));
}

}  // namespace Module::Syscalls
