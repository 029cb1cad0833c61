#include "filesystem/ZipArchive.h"

#include "filesystem/ZipIO.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "filesystem/Crc32.h"
#include "filesystem/FSCvars.h"
#include "filesystem/FSState.h"
#include "filesystem/Path.h"

namespace FS {

bool IsDeletedFile(Str::StringRef pakName, Str::StringRef path);

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : handle_(other.handle_), fd_(other.fd_), size_(other.size_) {
    other.handle_ = nullptr;
}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            unzClose(handle_);
        }
        handle_ = other.handle_;
        fd_ = other.fd_;
        size_ = other.size_;
        other.handle_ = nullptr;
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (handle_ != nullptr) {
        unzClose(handle_);
    }
}

ZipArchive ZipArchive::Open(int fd, std::error_code& err) {
    ZipArchive archive;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetErrorFromErrno(err);
        return archive;
    }
    zlib_filefunc64_def funcs = ZipIOFunctions();

    auto state = std::make_unique<ZipIOState>();
    state->fd = fd;
    state->size = st.st_size;
    // From here minizip owns the state and frees it through ZipClose, also
    // when it refuses the archive.
    unzFile handle = unzOpen2_64(state.release(), &funcs);
    if (handle == nullptr) {
        SetMinizipError(err, UNZ_BADZIPFILE);
        return archive;
    }
    archive.handle_ = handle;
    archive.fd_ = fd;
    archive.size_ = st.st_size;
    ClearError(err);
    return archive;
}

namespace PakPath {

void ScanZipPak(unzFile zip, ZipScanContext& context, std::error_code& err) {
    if (zip == nullptr) {
        SetMinizipError(err, UNZ_PARAMERROR);
        return;
    }
    unz_global_info64 global;
    int result = unzGetGlobalInfo64(zip, &global);
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return;
    }
    if (global.number_entry == 0) {
        ClearError(err);
        return;
    }
    result = unzGoToFirstFile(zip);
    if (result != UNZ_OK) {
        SetMinizipResult(err, result);
        return;
    }

    FSState& state = GetFSState();
    std::vector<char> nameBuffer(65537);
    uint64_t count = 0;
    while (true) {
        unz_file_info64 info;
        result =
            unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0);
        if (result != UNZ_OK) {
            SetMinizipResult(err, result);
            return;
        }
        // The name's declared length, so that a NUL byte inside it cannot
        // shorten it into another, valid name.
        std::string name(nameBuffer.data(), std::min<size_t>(info.size_filename, nameBuffer.size() - 1));
        uint64_t offset = unzGetOffset64(zip);
        uint32_t value = static_cast<uint32_t>(info.crc);
        if (((info.external_fa >> 16) & 0xF000) == 0xA000) {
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
            if (!context.legacy) {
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
                    state.fileMap.emplace(name, FileMapEntry{context.pakIndex, offset});
                }
            }
        }

        count++;
        if (count >= global.number_entry) {
            break;
        }
        result = unzGoToNextFile(zip);
        if (result != UNZ_OK) {
            SetMinizipResult(err, result);
            return;
        }
    }
    ClearError(err);
}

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

size_t ReadZipMember(unzFile zip, void* buffer, size_t count, std::error_code& err) {
    char* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < count) {
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(count - total, 0x7fffffff));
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
        plausible = plausible && size <= packed;
    } else if (info.compression_method == Z_DEFLATED) {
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
                if (got == 0) {
                    errno = EIO;
                }
                SetErrorFromErrno(err);
                return {};
            }
            crc = Crc32(crc, out.data() + done, static_cast<size_t>(got));
            done += static_cast<uint64_t>(got);
        }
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
