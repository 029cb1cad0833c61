#pragma once

// Walks over directories of the real file system. Entries are yielded by
// name only; names that are not valid paths (".", "..", hidden files,
// blanks...) and entries whose status cannot be read are skipped; anything
// that is not a regular file (after following links) gets a trailing "/".
// Entries the directory itself reports as regular files are taken without
// reading their status.
// Order is the operating system's. Ranges are plain objects of their user.

#include <sys/types.h>

#include <dirent.h>

#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "filesystem/Errors.h"

namespace FS {

// The identity of a directory, for noticing symbolic-link loops.
struct DirectoryId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const DirectoryId& other) const { return dev == other.dev && ino == other.ino; }
};

// Iteration with range-for reports failures by throwing; call Advance with
// an error code to handle them yourself.
template <typename Range>
class RangeIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    RangeIterator() = default;
    explicit RangeIterator(Range* range) : range_(range != nullptr && !range->Finished() ? range : nullptr) {}
    reference operator*() const { return range_->Current(); }
    pointer operator->() const { return &range_->Current(); }
    RangeIterator& operator++() {
        if (!range_->Advance(throw_sentinel)) {
            range_ = nullptr;
        }
        return *this;
    }
    bool operator==(const RangeIterator& other) const { return range_ == other.range_; }
    bool operator!=(const RangeIterator& other) const { return range_ != other.range_; }

private:
    Range* range_ = nullptr;
};

// One level of one directory.
class DirectoryRange {
public:
    DirectoryRange() = default;

    // Moves to the next entry; false (and the directory closed) at the end.
    bool Advance(std::error_code& err = throw_sentinel);
    bool Finished() const { return handle_ == nullptr; }
    const std::string& Current() const { return current_; }
    // Valid for directory entries (those with a trailing "/").
    const DirectoryId& CurrentId() const { return currentId_; }

    RangeIterator<DirectoryRange> begin() { return RangeIterator<DirectoryRange>(this); }
    RangeIterator<DirectoryRange> end() { return RangeIterator<DirectoryRange>(); }

    // Used by SysPath::ListFiles: opens the directory and moves to its first
    // entry.
    static DirectoryRange Open(Str::StringRef path, std::error_code& err);

private:
    std::string current_;
    DirectoryId currentId_;
    std::shared_ptr<DIR> handle_;
    std::string path_;
};

// Every entry below a directory, depth first, as paths relative to it;
// directories are yielded (with their "/") before their contents. A
// directory reached again through a symbolic link while it is being walked
// is yielded but not entered again.
class RecursiveDirectoryRange {
public:
    RecursiveDirectoryRange() = default;

    bool Advance(std::error_code& err = throw_sentinel);
    bool Finished() const { return stack_.empty(); }
    const std::string& Current() const { return current_; }

    RangeIterator<RecursiveDirectoryRange> begin() { return RangeIterator<RecursiveDirectoryRange>(this); }
    RangeIterator<RecursiveDirectoryRange> end() { return RangeIterator<RecursiveDirectoryRange>(); }

    static RecursiveDirectoryRange Open(Str::StringRef path, std::error_code& err);

private:
    struct Level {
        DirectoryRange range;
        DirectoryId id;
    };
    bool IsBeingWalked(const DirectoryId& id) const;
    void DropLastComponent();

    std::string base_;
    std::string current_;
    std::vector<Level> stack_;
};

}  // namespace FS
