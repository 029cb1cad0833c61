/*
 * Wraps a C stream that a File object owns and closes. Apart from assignment, destruction and
 * Close, the methods need an open stream, as they use it without a null check. They are const yet
 * still move the stream's position, which successive calls share.
 */
#include "filesystem/File.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace FS {

// The old stream is closed before the new one is taken over; without the self check, that would
// close the very stream being kept.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (stream_ != nullptr) {
            fclose(stream_);
        }
        stream_ = other.stream_;
        other.stream_ = nullptr;
    }
    return *this;
}

// A failure of this close goes unseen. Buffered data may be written only now, so call Close where
// a write error matters.
File::~File() {
    if (stream_ != nullptr) {
        fclose(stream_);
    }
}

size_t File::Read(void* buffer, size_t length, std::error_code& err) const {
    errno = 0;
    size_t count = fread(buffer, 1, length, stream_);
    // A short count at the end of the file is a success; callers must look at the returned count.
    if (count != length && ferror(stream_)) {
        // Guarantees a nonzero code, since errno 0 would read as success.
        if (errno == 0) {
            errno = EIO;
        }
        SetErrorFromErrno(err);
    } else {
        ClearError(err);
    }
    return count;
}

void File::Write(const void* data, size_t length, std::error_code& err) const {
    errno = 0;
    if (fwrite(data, 1, length, stream_) != length) {
        if (errno == 0) {
            errno = EIO;
        }
        SetErrorFromErrno(err);
    } else {
        ClearError(err);
    }
}

void File::Flush(std::error_code& err) const {
    if (fflush(stream_) != 0) {
        SetErrorFromErrno(err);
    } else {
        ClearError(err);
    }
}

// Asks the system for the size, so bytes still in the stream's buffer are not counted until Flush.
int64_t File::Length(std::error_code& err) const {
    struct stat st;
    if (fstat(fileno(stream_), &st) != 0) {
        SetErrorFromErrno(err);
        return 0;
    }
    ClearError(err);
    return st.st_size;
}

std::string File::ReadAll(std::error_code& err) const {
    std::error_code lengthErr;
    int64_t length = Length(lengthErr);
    if (lengthErr) {
        SetError(err, lengthErr);
        return {};
    }
    std::string out;
    out.resize(static_cast<size_t>(length));
    // Reads from the current position, though the buffer is sized for the whole file: at offset 4
    // of 10 bytes the count is 6, and the string is cut to that.
    size_t count = Read(out.data(), out.size(), err);
    out.resize(count);
    return out;
}

void File::CopyTo(const File& dest, std::error_code& err) const {
    std::vector<char> buffer(65536);
    while (true) {
        size_t count = Read(buffer.data(), buffer.size(), err);
        if (!IsThrowSentinel(err) && err) {
            return;
        }
        if (count == 0) {
            break;
        }
        dest.Write(buffer.data(), count, err);
        if (!IsThrowSentinel(err) && err) {
            return;
        }
    }
    ClearError(err);
}

void File::Close(std::error_code& err) {
    if (stream_ == nullptr) {
        ClearError(err);
        return;
    }
    FILE* stream = stream_;
    // Cleared before the result is known: fclose gives up the stream even when it fails, and the
    // destructor must not close it again.
    stream_ = nullptr;
    if (fclose(stream) != 0) {
        SetErrorFromErrno(err);
    } else {
        ClearError(err);
    }
}

}  // namespace FS
