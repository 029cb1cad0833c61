/*
 * Answers a module's file-system requests and defines how package records travel in messages.
 * HandleFileSystemSyscall picks a message type by minor number; IPC::HandleMsg then decodes the
 * arguments, runs the lambda and, once it returns, sends the output values back. Outputs start
 * value-initialised, so a lambda that returns early reports false or an absent value. The package
 * indices in requests 7 and 8 refer to the file system's current lists, not to the copies a module
 * got in its snapshot.
 */
#include "vm/FileSystemService.h"

#include "core/core.h"

namespace IPC {

void SerializeTraits<FS::PakInfo>::Write(Writer& w, const FS::PakInfo& pak) {
    w.Write<std::string>(pak.name);
    w.Write<std::string>(pak.version);
    w.Write<std::optional<uint32_t>>(pak.checksum);
    w.Write<int32_t>(static_cast<int32_t>(pak.type));
    w.Write<std::string>(pak.path);
}

FS::PakInfo SerializeTraits<FS::PakInfo>::Read(Reader& r) {
    FS::PakInfo pak;
    pak.name = r.Read<std::string>();
    pak.version = r.Read<std::string>();
    pak.checksum = r.Read<std::optional<uint32_t>>();
    // Any number but PAK_DIR becomes PAK_ZIP, so an unknown value from the message never ends up
    // in the enum.
    pak.type = r.Read<int32_t>() == FS::PAK_DIR ? FS::PAK_DIR : FS::PAK_ZIP;
    pak.path = r.Read<std::string>();
    return pak;
}

void SerializeTraits<FS::LoadedPakInfo>::Write(Writer& w, const FS::LoadedPakInfo& pak) {
    SerializeTraits<FS::PakInfo>::Write(w, pak);
    w.Write<std::optional<uint32_t>>(pak.realChecksum);
    // Sent in seconds while the field holds nanoseconds, so a record that is written and read back
    // does not return with its old timestamp.
    w.Write<int64_t>(FS::ModuleTimestamp(pak.timestamp));
    // The flag tells the reader whether to take a handle; a descriptor of -1 sends false and adds
    // none, so the handles stay in step with the records.
    w.Write<bool>(pak.fd != -1);
    if (pak.fd != -1)
        w.WriteHandle({pak.fd, TAG_HOST_FILE, 0});
    w.Write<std::string>(pak.pathPrefix);
}

FS::LoadedPakInfo SerializeTraits<FS::LoadedPakInfo>::Read(Reader& r) {
    FS::LoadedPakInfo pak;
    static_cast<FS::PakInfo&>(pak) = SerializeTraits<FS::PakInfo>::Read(r);
    pak.realChecksum = r.Read<std::optional<uint32_t>>();
    // Seconds, as sent; the reader is the module side or a test.
    pak.timestamp = r.Read<int64_t>();
    if (r.Read<bool>())
        pak.fd = r.TakeHandle().descriptor;
    pak.pathPrefix = r.Read<std::string>();
    return pak;
}

}  // namespace IPC

namespace FS {

using namespace ModuleFSMsg;

// The division drops the fraction, then the low 32 bits are read as signed: 1500000000 ns gives 1,
// while a time of 2147483648 s gives -2147483648.
int64_t ModuleTimestamp(int64_t nanoseconds) {
    return static_cast<int32_t>(static_cast<uint32_t>(nanoseconds / 1000000000));
}

namespace {

const char GAME_FOLDER[] = "game";

std::optional<int64_t> TimestampOf(const std::string& absolutePath) {
    std::error_code err;
    int64_t ns = SysPath::FileTimestamp(absolutePath, err);
    if (err)
        return std::nullopt;
    return ModuleTimestamp(ns);
}

// Walks the range to its end here, so an exception thrown while listing rises inside the caller's
// try block. An empty folder gives a present but empty list, which the module can tell from the
// absent one of a failure.
template <typename Range>
std::optional<std::vector<std::string>> Collect(Range range) {
    std::vector<std::string> names;
    for (const std::string& name : range)
        names.push_back(name);
    return names;
}

}  // namespace

void HandleFileSystemSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel,
                             const std::string& vmName) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<SnapshotMsg>(
                channel, reader,
                [](std::string& home, std::string& lib, std::vector<PakInfo>& available,
                   std::vector<LoadedPakInfo>& loaded, std::vector<SnapshotFileEntry>& files) {
                    home = homePath;
                    lib = libPath;
                    available = GetAvailablePaks();
                    loaded = PakPath::GetLoadedPaks();
                    // Entries name their package by index into the loaded list, so both are taken
                    // within the same request and have to describe the same state.
                    const FileMap& map = PakPath::GetFileMap();
                    files.reserve(map.size());
                    for (const auto& [path, entry] : map)
                        files.emplace_back(path, entry.pakIndex, entry.offset);
                });
            break;
        case 1:
            IPC::HandleMsg<HomeFileExistsMsg>(channel, reader, [](std::string& path, bool& exists) {
                exists = HomePath::FileExists(Path::Join(GAME_FOLDER, path));
            });
            break;
        case 2:
            IPC::HandleMsg<HomeFileTimestampMsg>(
                channel, reader, [](std::string& path, std::optional<int64_t>& timestamp) {
                    std::string joined = Path::Join(GAME_FOLDER, path);
                    // This goes to the absolute path through SysPath, so the joined path is
                    // checked first; an invalid one leaves the timestamp absent.
                    if (Path::IsValid(joined, false))
                        timestamp = TimestampOf(Path::Join(homePath, joined));
                });
            break;
        case 3:
            IPC::HandleMsg<HomeMoveFileMsg>(
                channel, reader, [](std::string& src, std::string& dest, bool& success) {
                    std::error_code err;
                    // The destination goes first here, though the message carries the source
                    // first.
                    HomePath::MoveFile(Path::Join(GAME_FOLDER, dest), Path::Join(GAME_FOLDER, src), err);
                    success = !err;
                });
            break;
        case 4:
            IPC::HandleMsg<HomeDeleteFileMsg>(channel, reader, [](std::string& path, bool& success) {
                std::error_code err;
                HomePath::DeleteFile(Path::Join(GAME_FOLDER, path), err);
                success = !err;
            });
            break;
        case 5:
            IPC::HandleMsg<HomeListFilesMsg>(
                channel, reader, [](std::string& path, std::optional<std::vector<std::string>>& list) {
                    try {
                        list = Collect(HomePath::ListFiles(Path::Join(GAME_FOLDER, path)));
                    } catch (const std::system_error&) {
                        list.reset();
                    }
                });
            break;
        case 6:
            IPC::HandleMsg<HomeListFilesRecursiveMsg>(
                channel, reader, [](std::string& path, std::optional<std::vector<std::string>>& list) {
                    std::string joined = Path::Join(GAME_FOLDER, path);
                    if (!Path::IsValid(joined, true))
                        return;
                    try {
                        list = Collect(SysPath::ListFilesRecursive(Path::Join(homePath, joined)));
                    } catch (const std::system_error&) {
                        list.reset();
                    }
                });
            break;
        case 7:
            IPC::HandleMsg<PakFileTimestampMsg>(
                channel, reader, [](uint32_t index, std::string& path, std::optional<int64_t>& timestamp) {
                    const std::vector<LoadedPakInfo>& loaded = PakPath::GetLoadedPaks();
                    // The index comes from the module and is unsigned, so one upper bound is
                    // enough: with 3 packages loaded, 3 is refused. The look-up joins the name to
                    // the package's own path on disk, which only suits a PAK_DIR package, so a zip
                    // gets an absent time.
                    if (index >= loaded.size() || loaded[index].type != PAK_DIR ||
                        !Path::IsValid(path, false))
                        return;
                    timestamp = TimestampOf(Path::Join(loaded[index].path, path));
                });
            break;
        case 8:
            IPC::HandleMsg<LoadPakMsg>(
                channel, reader,
                [](uint32_t index, std::optional<uint32_t> checksum, std::string& prefix, bool loadDeps) {
                    const std::vector<PakInfo>& available = GetAvailablePaks();
                    if (index >= available.size())
                        return;
                    // A copy: loading may rescan the list.
                    PakInfo pak = available[index];
                    try {
                        // The reply carries no result, so a failed load shows only in the log and
                        // the module gets the same answer as after a successful one.
                        PakPath::LoadPakRecursive(pak, checksum, prefix, loadDeps);
                    } catch (const std::system_error& err) {
                        Log::Warn("[FS] Could not load pak %s: %s", pak.path, err.what());
                    }
                });
            break;
        default:
            Sys::Drop("Bad filesystem syscall number '%d' for VM '%s'", minor, vmName);
    }
}

}  // namespace FS
