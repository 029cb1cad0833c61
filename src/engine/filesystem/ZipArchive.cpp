/*
 * Opens zip packages through minizip, lists their members and reads them. A ZipArchive owns the
 * minizip handle, which in turn owns the I/O state that io_ points to. Scanning runs from
 * OpenForScan to ScanZipPak, whose visitor receives members from ForEachZipMember and enters the
 * offsets of their directory records in the file map. Such an offset is what OpenZipMemberAt
 * takes; ReadZipMember or ReadOpenZipMember then delivers the data. A handle has a single current
 * member, so reads of different members through one archive cannot be interleaved.
 */
#include "filesystem/ZipArchive.h"

#include "filesystem/ZipIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "filesystem/Crc32.h"
#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/Path.h"

namespace FS {

bool IsDeletedFile(Str::StringRef pakName, Str::StringRef path);

// io_ stays valid across a move because the state belongs to the handle, not to this object.
// Clearing handle_ in the source keeps its destructor from closing the handle a second time.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : handle_(other.handle_), io_(other.io_), fd_(other.fd_), size_(other.size_) {
    other.handle_ = nullptr;
    other.io_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            unzClose(handle_);
        }
        handle_ = other.handle_;
        io_ = other.io_;
        fd_ = other.fd_;
        size_ = other.size_;
        other.handle_ = nullptr;
        other.io_ = nullptr;
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (handle_ != nullptr) {
        unzClose(handle_);
    }
}

ZipArchive ZipArchive::Open(int fd, std::error_code& err) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetErrorFromErrno(err);
        return ZipArchive();
    }
    return OpenSized(fd, st.st_size, false, err);
}

ZipArchive ZipArchive::OpenForScan(int fd, int64_t size, std::error_code& err) {
    return OpenSized(fd, size, true, err);
}

// fd must stay open while the archive is in use, since stored members are read from it directly.
// On failure the returned archive has a null handle.
ZipArchive ZipArchive::OpenSized(int fd, int64_t size, bool directory, std::error_code& err) {
    ZipArchive archive;
    zlib_filefunc64_def funcs = ZipIOFunctions();

    auto state = std::make_unique<ZipIOState>();
    state->fd = fd;
    state->size = size;
    PrefetchZipEnd(*state, directory);
    const ZipIOState* io = state.get();
    // From here minizip owns the state and frees it through ZipClose, also
    // when it refuses the archive.
    unzFile handle = unzOpen2_64(state.release(), &funcs);
    if (handle == nullptr) {
        SetMinizipError(err, UNZ_BADZIPFILE);
        return archive;
    }
    archive.handle_ = handle;
    archive.io_ = io;
    archive.fd_ = fd;
    archive.size_ = size;
    ClearError(err);
    return archive;
}

namespace PakPath {

namespace {

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
    // Each byte is widened before the shift, as a top byte of 0x80 or more would not fit an int.
    // The bytes 50 4b 05 06 give 0x06054b50.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The members as minizip walks them, read from the window instead: false
// (nothing in `out` to use) unless the window holds the end record, the
// whole directory and every byte minizip would read for it, and the walk is
// one where minizip meets no fault and no zip64 record. Everything else is
// left to minizip, which then also words any error.
bool WalkDirectoryInWindow(const ZipIOState& io, uint64_t entries, uint64_t firstOffset,
                           std::vector<ZipMember>& out) {
    const int64_t start = io.windowStart;
    const int64_t end = io.size;
    if (end - start != static_cast<int64_t>(io.window.size()) || end - start < 22) {
        return false;
    }
    // The window's bytes by file position.
    auto bytes = [&](int64_t position) { return io.window.data() + (position - start); };
    // minizip looks for a zip64 locator first, within the last 64 KiB.
    const int64_t from = std::max(start, end - ZIP_END_SEARCH_SIZE);
    const unsigned char* last = io.window.data() + io.window.size();
    for (const unsigned char* p = bytes(from);
         (p = static_cast<const unsigned char*>(std::memchr(p, 'P', static_cast<size_t>(last - p)))) &&
         last - p >= 4;
         p++) {
        // A chance match inside other data also ends the walk, which costs only time, because
        // minizip then lists the members.
        if (Le32(p) == 0x07064b50) {
            return false;
        }
    }
    // An end record without a comment takes 22 bytes, so this is the last place one can start. A
    // comment of n bytes moves the record n bytes forward in the file, hence the backward search.
    int64_t record = end - 22;
    while (record >= start && Le32(bytes(record)) != 0x06054b50) {
        record--;
    }
    if (record < start) {
        return false;
    }
    const uint32_t directorySize = Le32(bytes(record + 12));
    const uint32_t directoryOffset = Le32(bytes(record + 16));
    // The count and offset must match what minizip found, or the two would describe different
    // directories. The size limit keeps the walk from starting before the window.
    if (Le16(bytes(record + 10)) != entries || directoryOffset != firstOffset ||
        directorySize > record - start) {
        return false;
    }
    // The directory ends where the end record begins, which gives its real position. offset
    // instead follows the recorded position, as unzGetOffset64 does: with 100 extra bytes in front
    // of the archive, at stays 100 above offset.
    int64_t at = record - directorySize;
    uint64_t offset = directoryOffset;
    out.clear();
    // The entry count is only a claim, so the directory's size bounds the reservation: 460 bytes
    // claiming 65535 entries reserve 11 places.
    out.reserve(static_cast<size_t>(std::min<uint64_t>(entries, directorySize / 46 + 1)));
    for (uint64_t i = 0; i < entries; i++) {
        // The fixed part of an entry is 46 bytes. If the previous entry's lengths led beyond the
        // file, end - at is negative and fails here as well.
        if (end - at < 46 || Le32(bytes(at)) != 0x02014b50) {
            return false;
        }
        const unsigned char* entry = bytes(at);
        const int nameLength = Le16(entry + 28), extraLength = Le16(entry + 30),
                  commentLength = Le16(entry + 32);
        if (end - at - 46 < nameLength) {
            return false;
        }
        // minizip reads the extra field's headers (looking for zip64 sizes),
        // skipping the data of others.
        int64_t header = at + 46 + nameLength;
        // An extra length of 9 may be one field of 4 header bytes and 5 data bytes, which brings
        // done to 9. Only headers are read, so only they are checked against the window.
        for (int done = 0; done < extraLength;) {
            if (end - header < 4 || Le16(bytes(header)) == 0x0001) {
                return false;
            }
            const int dataSize = Le16(bytes(header + 2));
            header += 4 + dataSize;
            done += 4 + dataSize;
        }
        ZipMember& member = out.emplace_back();
        member.name.assign(reinterpret_cast<const char*>(entry + 46), static_cast<size_t>(nameLength));
        member.crc = Le32(entry + 16);
        member.externalAttributes = Le32(entry + 38);
        member.offset = offset;
        const int64_t length = 46 + nameLength + extraLength + commentLength;
        at += length;
        offset += static_cast<uint64_t>(length);
    }
    return true;
}

}  // namespace

// True means that the members came from the window. An empty archive, a walk by minizip and a
// failure all return false, so success must be read from err. When minizip fails part-way, visit
// has already run for the earlier members.
bool ForEachZipMember(const ZipArchive& archive, const std::function<void(const ZipMember&)>& visit,
                      std::error_code& err, bool minizipOnly) {
    unzFile zip = archive.get();
    if (zip == nullptr) {
        SetMinizipError(err, UNZ_PARAMERROR);
        return false;
    }
    unz_global_info64 global;
    int result = unzGetGlobalInfo64(zip, &global);
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return false;
    }
    if (global.number_entry == 0) {
        ClearError(err);
        return false;
    }
    result = unzGoToFirstFile(zip);
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return false;
    }

    // minizip reads every field of every entry through the I/O functions,
    // twice; the window's copy is walked at a fraction of that.
    std::vector<ZipMember> members;
    // Members are visited only after the whole window walk has succeeded, so falling back to
    // minizip never shows one twice. unzGetOffset64 relies on the move to the first entry above.
    if (!minizipOnly && archive.io() != nullptr &&
        WalkDirectoryInWindow(*archive.io(), global.number_entry, unzGetOffset64(zip), members)) {
        for (const ZipMember& member : members) {
            visit(member);
        }
        ClearError(err);
        return true;
    }

    // Names are at most 65535 bytes; only the part minizip writes is read,
    // so the buffer is left uninitialised.
    constexpr size_t NAME_BUFFER_SIZE = 65537;
    auto nameBuffer = std::make_unique_for_overwrite<char[]>(NAME_BUFFER_SIZE);
    ZipMember member;
    uint64_t count = 0;
    while (true) {
        unz_file_info64 info;
        result =
            unzGetCurrentFileInfo64(zip, &info, nameBuffer.get(), NAME_BUFFER_SIZE, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            SetMinizipResult(err, result);
            return false;
        }
        // The name's declared length, so that a NUL byte inside it cannot
        // shorten it into another, valid name.
        member.name.assign(nameBuffer.get(), std::min<size_t>(info.size_filename, NAME_BUFFER_SIZE - 1));
        member.crc = static_cast<uint32_t>(info.crc);
        member.externalAttributes = static_cast<uint32_t>(info.external_fa);
        member.offset = unzGetOffset64(zip);
        visit(member);

        count++;
        // Checked before moving on, because minizip reports a step past the last entry as an error
        // code.
        if (count >= global.number_entry) {
            break;
        }
        result = unzGoToNextFile(zip);
        if (result != UNZ_OK) {
            SetMinizipResult(err, result);
            return false;
        }
    }
    ClearError(err);
    return false;
}

// The checksum continues from the value already in context, so the caller sets the start. For DEPS
// and DELETED only the offsets are noted; their contents are not read here.
void ScanZipPak(const ZipArchive& zip, ZipScanContext& context, std::error_code& err) {
    FSState& state = GetFSState();
    ForEachZipMember(
        zip,
        [&](const ZipMember& member) {
            const std::string& name = member.name;
            const uint64_t offset = member.offset;
            uint32_t value = member.crc;
            // The upper 16 bits hold the Unix mode, whose type 0xA000 is a symbolic link:
            // 0xA1FF0000 matches, 0x81A40000 does not. Flipping the top bit gives a link a
            // different checksum from a plain file with the same bytes.
            if (((member.externalAttributes >> 16) & 0xF000) == 0xA000) {
                value ^= 0x80000000u;
            }

            bool special = name == "DEPS" || name == "DELETED";
            if (!Str::StartsWith(context.pathPrefix, name) && !special) {
                // Not below the requested prefix.
            } else if (!name.empty() && name.back() == '/') {
                // A directory member.
            } else if (!Path::IsValid(name, false)) {
                fsLogger.Warn("Invalid filename '%s' in pak '%s'", name, context.pakPath);
            } else {
                bool entered = false;
                // In a legacy package the checksum is left alone, and DEPS and DELETED are treated
                // like ordinary files.
                if (!context.legacy) {
                    // The bytes are laid out lowest first by hand, so the checksum does not depend
                    // on the machine's byte order.
                    unsigned char bytes[4] = {
                        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
                    context.checksum = static_cast<uint32_t>(crc32(context.checksum, bytes, 4));
                    if (name == "DELETED") {
                        context.hasDeleted = true;
                        context.deletedOffset = offset;
                        entered = true;
                    } else if (name == "DEPS") {
                        context.hasDeps = true;
                        context.depsOffset = offset;
                        entered = true;
                    }
                }
                if (!entered) {
                    if (IsDeletedFile(context.pakName, name)) {
                        Log::Debug("Ignoring deleted file %s from %s", name, context.pakPath);
                    } else {
                        // emplace leaves an existing entry alone, so of two equal names within one
                        // package the first counts.
                        state.fileMap.emplace(name, FileMapEntry{context.pakIndex, offset});
                    }
                }
            }
        },
        err);
}

// offset is the position of the member's directory record, not of its data; going there directly
// saves a search by name. On success the member stays open until unzCloseCurrentFile.
void OpenZipMemberAt(unzFile zip, uint64_t offset, std::error_code& err) {
    int result = unzSetOffset64(zip, offset);
    if (result == UNZ_OK) {
        result = unzOpenCurrentFile(zip);
    }
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return;
    }
    ClearError(err);
}

// A result below count with err clear means that the member ended. On failure the bytes read
// before it are still counted.
size_t ReadZipMember(unzFile zip, void* buffer, size_t count, std::error_code& err) {
    char* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < count) {
        // minizip returns the number of bytes as an int, so a chunk must not exceed its maximum:
        // 3221225472 bytes are asked for as 2147483647 and then 1073741825.
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(count - total, 0x7fffffff));
        // Clears an old value, so that whatever errno holds after a failed read stems from that
        // read.
        errno = 0;
        int got = unzReadCurrentFile(zip, out + total, chunk);
        if (got < 0) {
            SetMinizipResult(err, got);
            return total;
        }
        if (got == 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    ClearError(err);
    return total;
}

// A refusal closes the current member, so the caller must not close it again.
bool IsPlausibleMember(const ZipArchive& zip, const unz_file_info64& info, Str::StringRef memberName,
                       Str::StringRef pakPath, std::error_code& err) {
    // Sizes come from the package: nothing is allocated or written for a
    // claim that the archive cannot hold. Deflate expands at most about
    // 1032 times.
    uint64_t size = info.uncompressed_size;
    uint64_t packed = info.compressed_size;
    bool stored = info.compression_method == 0;
    bool plausible = size <= MAX_ZIP_MEMBER_SIZE && packed <= static_cast<uint64_t>(zip.size());
    if (stored) {
        // Stored data may take more room than its size, as encryption adds a header, but never
        // less.
        plausible = plausible && size <= packed;
    } else if (info.compression_method == Z_DEFLATED) {
        // Dividing avoids an overflow that multiplying packed could cause, and the 1 leaves room
        // for tiny members: 10 packed bytes allow up to 12383.
        plausible = plausible && size / 1032 <= packed + 1;
    }
    if (!plausible) {
        unzCloseCurrentFile(zip.get());
        fsLogger.Warn("Refusing '%s' in pak '%s': its declared size of %u bytes does not fit the archive",
                      memberName.str(), pakPath.str(), size);
        SetMinizipError(err, UNZ_BADZIPFILE);
        return false;
    }
    return true;
}

// Expects an open member and closes it on every path. An empty member and a failure both give an
// empty string, so err tells them apart.
std::string ReadOpenZipMember(const ZipArchive& zip, Str::StringRef memberName, Str::StringRef pakPath,
                              std::error_code& err) {
    unz_file_info64 info;
    int result = unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK) {
        unzCloseCurrentFile(zip.get());
        SetMinizipResult(err, result);
        return {};
    }

    if (!IsPlausibleMember(zip, info, memberName, pakPath, err)) {
        return {};
    }
    uint64_t size = info.uncompressed_size;
    uint64_t packed = info.compressed_size;
    bool stored = info.compression_method == 0;
    bool encrypted = (info.flag & 1) != 0;

    std::string out;
    out.resize(static_cast<size_t>(size));
    if (stored && !encrypted && size == packed) {
        // Stored data is read straight into place and checked with the
        // folded CRC, without minizip's intermediate buffer.
        uint64_t dataPos = unzGetCurrentFileZStreamPos64(zip.get());
        // The first comparison keeps the unsigned subtraction from wrapping. In an archive of 100
        // bytes, data at 90 with size 20 is refused because only 10 bytes remain.
        if (dataPos > static_cast<uint64_t>(zip.size()) ||
            size > static_cast<uint64_t>(zip.size()) - dataPos) {
            unzCloseCurrentFile(zip.get());
            fsLogger.Warn("Refusing '%s' in pak '%s': its data runs past the end of the archive",
                          memberName.str(), pakPath.str());
            SetMinizipError(err, UNZ_BADZIPFILE);
            return {};
        }
        uint32_t crc = 0;
        uint64_t done = 0;
        constexpr uint64_t CHUNK = 1 << 20;
        while (done < size) {
            size_t want = static_cast<size_t>(std::min(CHUNK, size - done));
            ssize_t got = pread(zip.fd(), out.data() + done, want, static_cast<off_t>(dataPos + done));
            if (got <= 0) {
                unzCloseCurrentFile(zip.get());
                // End of file before size bytes means that the file has become shorter; pread sets
                // no errno for that, so EIO stands in.
                if (got == 0) {
                    errno = EIO;
                }
                SetErrorFromErrno(err);
                return {};
            }
            crc = Crc32(crc, out.data() + done, static_cast<size_t>(got));
            done += static_cast<uint64_t>(got);
        }
        // The result is not needed, since minizip delivered none of this data and the CRC is
        // compared below. For an empty member crc stays 0, the CRC-32 of no data.
        unzCloseCurrentFile(zip.get());
        if (crc != static_cast<uint32_t>(info.crc)) {
            SetMinizipError(err, UNZ_CRCERROR);
            return {};
        }
        ClearError(err);
        return out;
    }

    std::error_code readErr;
    size_t got = ReadZipMember(zip.get(), out.data(), out.size(), readErr);
    if (readErr) {
        unzCloseCurrentFile(zip.get());
        SetError(err, readErr);
        return {};
    }
    // The data may end before the declared size. The rest of out would still hold the zeros from
    // resize and pass for content.
    if (got != size) {
        unzCloseCurrentFile(zip.get());
        fsLogger.Warn("Refusing '%s' in pak '%s': it holds %u bytes instead of the declared %u",
                      memberName.str(), pakPath.str(), got, size);
        SetMinizipError(err, UNZ_BADZIPFILE);
        return {};
    }
    // Closing checks the CRC-32 of what was read.
    result = unzCloseCurrentFile(zip.get());
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return {};
    }
    ClearError(err);
    return out;
}

}  // namespace PakPath
}  // namespace FS
