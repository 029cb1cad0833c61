#pragma once

// FS::File: the one owner of an open stdio stream. Returned by value by the
// open operations and moved, never copied; the destructor closes the stream
// and drops any error of that close, so callers that care about the data
// reaching the disk call Close() and check it.
//
// Threads: a File may be used on any thread by its owner; nothing here
// touches shared state.

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "filesystem/Errors.h"

namespace FS {

enum class OpenMode {
    READ = 0,    // "rb"; missing parent directories are not created
    WRITE = 1,   // "wb", created or truncated
    APPEND = 2,  // "ab", created
    EDIT = 3,    // "rb+", created, never truncated
};

class File {
public:
    File() = default;
    explicit File(FILE* stream) : stream_(stream) {}
    File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    explicit operator bool() const { return stream_ != nullptr; }

    // Up to `length` bytes; a short read at the end of the file is success.
    size_t Read(void* buffer, size_t length, std::error_code& err = throw_sentinel) const;
    // All bytes or an error.
    void Write(const void* data, size_t length, std::error_code& err = throw_sentinel) const;
    void Flush(std::error_code& err = throw_sentinel) const;
    // The current size from the descriptor's status.
    int64_t Length(std::error_code& err = throw_sentinel) const;
    // Everything, sized once from Length(); empty when the length is unknown.
    std::string ReadAll(std::error_code& err = throw_sentinel) const;
    // The rest of this file, 65,536 bytes at a time.
    void CopyTo(const File& dest, std::error_code& err = throw_sentinel) const;
    // Closing an empty file does nothing and reports success.
    void Close(std::error_code& err = throw_sentinel);

    // For the C-style handle layer (seek, tell, buffering); stays owned here.
    FILE* GetHandle() const { return stream_; }

private:
    FILE* stream_ = nullptr;
};

}  // namespace FS
