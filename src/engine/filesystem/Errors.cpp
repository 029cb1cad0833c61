/*
 * Turns failures into either a stored std::error_code or an exception, depending on whether the
 * caller passed throw_sentinel. The setters funnel into the SetError that takes a category, except
 * the filesystem one with a path, which needs its own exception type. The two custom categories
 * translate their numbers into text, while errno values travel in the standard generic category.
 */
#include "filesystem/Errors.h"

#include <cerrno>

namespace FS {

// Not const, since it is passed wherever an std::error_code& is expected; the setters test its
// address before they write.
std::error_code throw_sentinel;

const char* filesystem_category_impl::name() const noexcept {
    return "filesystem";
}

std::string filesystem_category_impl::message(int ev) const {
    // An int outside the enum matches no case and reaches the fallback after the switch.
    switch (static_cast<filesystem_error>(ev)) {
        case filesystem_error::invalid_filename:
            return "Filename contains invalid characters";
        case filesystem_error::no_such_file:
            return "No such file";
        case filesystem_error::no_such_directory:
            return "No such directory";
        case filesystem_error::wrong_pak_checksum:
            return "Pak checksum incorrect";
        case filesystem_error::missing_dependency:
            return "Missing dependency";
        case filesystem_error::io_error:
            return "I/O error";
    }
    return "Unknown error";
}

const char* minizip_category_impl::name() const noexcept {
    return "unzip";
}

std::string minizip_category_impl::message(int ev) const {
    switch (ev) {
        case 0:
            return "Success";
        // Seen only when -1 comes in through SetMinizipError; SetMinizipResult sends that code to
        // the generic category instead.
        case -1:
            return "I/O error";
        case -100:
            return "End of list of file";
        case -102:
            return "Invalid parameter";
        case -103:
            return "Bad zip file";
        case -104:
            return "Internal error";
        case -105:
            return "CRC error";
        default:
            return "Unknown error";
    }
}

// Error codes compare their categories by address, so there must be one instance. Being a local
// static, it is built on first use and is ready even for code that runs before main.
const std::error_category& filesystem_category() {
    static const filesystem_category_impl instance;
    return instance;
}

const std::error_category& minizip_category() {
    static const minizip_category_impl instance;
    return instance;
}

std::error_code make_error_code(filesystem_error code) {
    return std::error_code(static_cast<int>(code), filesystem_category());
}

// The text is composed here because what() must return a pointer that lives as long as the
// exception.
filesystem_exception::filesystem_exception(std::error_code code, Str::StringRef path)
    : std::system_error(code), what_(fmt::sprintf("%s [%s]", code.message(), path.str())) {}

void SetError(std::error_code& err, int code, const std::error_category& category) {
    if (IsThrowSentinel(err)) {
        throw std::system_error(code, category);
    }
    err.assign(code, category);
}

void SetError(std::error_code& err, std::error_code code) {
    SetError(err, code.value(), code.category());
}

// Call this before anything else can change errno. An errno of 0 would store a code that reads as
// success, so callers whose failure may leave it unset must fill it in first.
void SetErrorFromErrno(std::error_code& err) {
    SetError(err, errno, std::generic_category());
}

void SetMinizipError(std::error_code& err, int code) {
    SetError(err, code, minizip_category());
}

// For example, -1 with errno ENOENT becomes the generic ENOENT, while -103 stays in the unzip
// category as "Bad zip file".
void SetMinizipResult(std::error_code& err, int code) {
    if (code == -1) {
        // Minizip's I/O error is only meaningful with errno; make sure a
        // failure is never reported as "Success".
        SetError(err, errno != 0 ? errno : EIO, std::generic_category());
    } else {
        SetMinizipError(err, code);
    }
}

// The path survives only in the thrown exception; a stored code has no room for it.
void SetFilesystemError(std::error_code& err, filesystem_error code, Str::StringRef path) {
    if (IsThrowSentinel(err)) {
        throw filesystem_exception(make_error_code(code), path);
    }
    err = make_error_code(code);
}

void SetFilesystemError(std::error_code& err, filesystem_error code) {
    SetError(err, make_error_code(code));
}

}  // namespace FS
