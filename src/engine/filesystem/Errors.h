#pragma once

// Uniform failure reporting of the file system. Every fallible operation
// takes a std::error_code& as its last parameter: on success it is reset to
// 0 (system category); on failure it receives the code. Passing
// FS::throw_sentinel instead makes the operation throw, and nothing is ever
// stored into the sentinel.
//
// Categories: the generic category carries errno values, "filesystem" the
// FS::filesystem_error codes and "unzip" the return codes of minizip.
// Everything here may be used from any thread.

#include <string>
#include <system_error>

#include "core/core.h"

namespace FS {

// Compared by address; its value stays 0.
extern std::error_code throw_sentinel;

enum class filesystem_error {
    invalid_filename = 1,
    no_such_file = 2,
    no_such_directory = 3,
    wrong_pak_checksum = 4,
    missing_dependency = 5,
    io_error = 6,
};

class filesystem_category_impl : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int ev) const override;
};

class minizip_category_impl : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int ev) const override;
};

const std::error_category& filesystem_category();
const std::error_category& minizip_category();

std::error_code make_error_code(filesystem_error code);

// A failure about a path the caller named: what() is "<message> [<path>]".
class filesystem_exception : public std::system_error {
public:
    filesystem_exception(std::error_code code, Str::StringRef path);
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

inline bool IsThrowSentinel(const std::error_code& err) {
    return &err == &throw_sentinel;
}

inline void ClearError(std::error_code& err) {
    if (!IsThrowSentinel(err)) {
        err = std::error_code();
    }
}

// Throws std::system_error (code, category) for the sentinel, else stores.
void SetError(std::error_code& err, int code, const std::error_category& category);
void SetError(std::error_code& err, std::error_code code);
void SetErrorFromErrno(std::error_code& err);
void SetMinizipError(std::error_code& err, int code);
// Throws FS::filesystem_exception (code, path) for the sentinel, else stores.
void SetFilesystemError(std::error_code& err, filesystem_error code, Str::StringRef path);
// The same without a path: plain std::system_error when thrown.
void SetFilesystemError(std::error_code& err, filesystem_error code);

// Minizip reports its own I/O failures as -1 with errno set: those go to the
// generic category, everything else to "unzip".
void SetMinizipResult(std::error_code& err, int code);

}  // namespace FS

namespace std {
template <>
struct is_error_code_enum<FS::filesystem_error> : true_type {};
}  // namespace std
