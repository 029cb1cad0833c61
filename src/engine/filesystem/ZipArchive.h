#pragma once

// Zip packages read with minizip through the file system's own I/O
// functions: every read is a positioned read on the package's shared
// descriptor (through a 1024-byte cache for the many small header reads),
// so several readers can use one descriptor without sharing a position.
//
// Main thread only. A ZipArchive owns minizip's handle (and through it the
// I/O state) but never the descriptor.

#include <minizip/unzip.h>

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "filesystem/Errors.h"

namespace FS {

struct ZipIOState;

class ZipArchive {
public:
    ZipArchive() = default;
    ZipArchive(ZipArchive&& other) noexcept;
    ZipArchive& operator=(ZipArchive&& other) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // The descriptor's size from its status (failure: errno); a file that
    // minizip refuses is -103 "Bad zip file". The archive's end is read
    // ahead in one read.
    static ZipArchive Open(int fd, std::error_code& err);
    // The same for a descriptor of known size, whose central directory is
    // about to be walked: that is read ahead too.
    static ZipArchive OpenForScan(int fd, int64_t size, std::error_code& err);

    unzFile get() const { return handle_; }
    // The I/O state minizip reads through, owned by the handle.
    const ZipIOState* io() const { return io_; }
    int fd() const { return fd_; }
    int64_t size() const { return size_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    static ZipArchive OpenSized(int fd, int64_t size, bool directory, std::error_code& err);

    unzFile handle_ = nullptr;
    const ZipIOState* io_ = nullptr;
    int fd_ = -1;
    int64_t size_ = 0;
};

// Members declared larger than this are refused before anything is
// allocated for them.
inline constexpr uint64_t MAX_ZIP_MEMBER_SIZE = uint64_t(1) << 30;

// What loading needs back from a scan.
struct ZipScanContext {
    uint32_t pakIndex = 0;
    std::string pakName;
    std::string pakPath;
    uint32_t checksum = 0;
    std::string pathPrefix;
    bool legacy = false;
    bool hasDeps = false;
    uint64_t depsOffset = 0;
    bool hasDeleted = false;
    uint64_t deletedOffset = 0;
};

namespace PakPath {

// One entry of an archive's central directory.
struct ZipMember {
    std::string name;  // its declared length, NUL bytes and all
    uint32_t crc = 0;
    uint32_t externalAttributes = 0;
    uint64_t offset = 0;  // of its directory entry, for OpenZipMemberAt
};

// Calls `visit` for every member in directory order. A directory that the
// archive read ahead is walked in memory when minizip would read it
// without trouble; otherwise (and with `minizipOnly`) minizip walks it and
// a fault is reported after the members before it were visited. True when
// the walk was made in memory.
bool ForEachZipMember(const ZipArchive& zip, const std::function<void(const ZipMember&)>& visit,
                      std::error_code& err, bool minizipOnly = false);

// Enters the members into the file map, chains the checksum and notes the
// positions of "DEPS" and "DELETED".
void ScanZipPak(const ZipArchive& zip, ZipScanContext& context, std::error_code& err);
// Positions on the member at that central-directory offset and opens it.
void OpenZipMemberAt(unzFile zip, uint64_t offset, std::error_code& err);
// Up to `count` bytes of the open member; fewer when it ends.
size_t ReadZipMember(unzFile zip, void* buffer, size_t count, std::error_code& err);

// False (the member closed, -103 and a warning naming it) when the open
// member's declared sizes cannot be true for the archive.
bool IsPlausibleMember(const ZipArchive& zip, const unz_file_info64& info, Str::StringRef memberName,
                       Str::StringRef pakPath, std::error_code& err);
// The whole open member, which is closed afterwards. Its declared sizes
// must be plausible for the archive (else -103, with a warning naming the
// member) and its CRC-32 must match (else -105).
std::string ReadOpenZipMember(const ZipArchive& zip, Str::StringRef memberName, Str::StringRef pakPath,
                              std::error_code& err);

}  // namespace PakPath
}  // namespace FS
