/*
 * Lists directories with opendir and readdir, one level at a time or as a whole tree. Both kinds
 * of range stand on their first entry once Open returns, so a caller reads Current before it calls
 * Advance. The recursive walk keeps a stack of one-level ranges, innermost last, and builds
 * current_ by appending the top range's name to the path of its folder. A stored error leaves a
 * range finished, so callers tell it from a normal end by the code alone.
 */
#include "filesystem/DirectoryRange.h"

#include <sys/stat.h>

#include <cerrno>

#include "filesystem/Path.h"

namespace FS {

DirectoryRange DirectoryRange::Open(Str::StringRef path, std::error_code& err) {
    std::string dirPath = path.str();
    if (!dirPath.empty() && dirPath.back() == '/') {
        dirPath.pop_back();
    }
    DirectoryRange range;
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) {
        SetErrorFromErrno(err);
        return range;
    }
    // Copies of a range share this one stream and so its read position; closedir runs when the
    // last handle lets go.
    range.handle_ = std::shared_ptr<DIR>(dir, closedir);
    range.path_ = std::move(dirPath);
    range.Advance(err);
    return range;
}

bool DirectoryRange::Advance(std::error_code& err) {
    if (handle_ == nullptr) {
        ClearError(err);
        return false;
    }
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        struct dirent* entry = readdir(handle_.get());
        if (entry == nullptr) {
            // Saved first because closing the directory in reset() may change errno.
            int error = errno;
            handle_.reset();
            if (error != 0) {
                errno = error;
                SetErrorFromErrno(err);
            } else {
                ClearError(err);
            }
            return false;
        }
        Str::StringRef name(entry->d_name);
        if (!Path::IsValid(name, false)) {
            continue;
        }
        if (entry->d_type == DT_REG) {
            // A regular file needs no status: the type came with the
            // entry, and the identity is kept for directories only.
            current_ = name.str();
            ClearError(err);
            return true;
        }
        struct stat st;
        // stat follows links: a link to a regular file is yielded without a slash, a dangling link
        // fails here and is passed over.
        if (stat(Path::Join(path_, name).c_str(), &st) != 0) {
            continue;
        }
        current_ = name.str();
        if (!S_ISREG(st.st_mode)) {
            current_.push_back('/');
        }
        currentId_ = {st.st_dev, st.st_ino};
        ClearError(err);
        return true;
    }
}

RecursiveDirectoryRange RecursiveDirectoryRange::Open(Str::StringRef path, std::error_code& err) {
    RecursiveDirectoryRange range;
    range.base_ = path.str();
    if (range.base_.empty() || range.base_.back() != '/') {
        range.base_.push_back('/');
    }
    struct stat st;
    DirectoryId rootId;
    if (stat(range.base_.c_str(), &st) == 0) {
        rootId = {st.st_dev, st.st_ino};
    }
    DirectoryRange top = DirectoryRange::Open(range.base_, err);
    if (!IsThrowSentinel(err) && err) {
        return range;
    }
    if (!top.Finished()) {
        range.current_ = top.Current();
        // The root's identity goes on the stack too, so that a link leading back to the starting
        // directory is recognised.
        range.stack_.push_back({std::move(top), rootId});
    }
    return range;
}

// Compares with the open levels only. A folder reached through two sibling links is therefore
// entered twice, while a link to one of its own parents is not entered.
bool RecursiveDirectoryRange::IsBeingWalked(const DirectoryId& id) const {
    for (const Level& level : stack_) {
        if (level.id == id) {
            return true;
        }
    }
    return false;
}

void RecursiveDirectoryRange::DropLastComponent() {
    // Keeps everything up to and including the "/" before the final
    // character: "a/b/c" and "a/b/c/" become "a/b/", "a/" becomes "".
    size_t cut = 0;
    // The search starts one character before the last to step over a trailing "/"; with fewer than
    // two characters the subtraction would wrap around.
    if (current_.size() >= 2) {
        size_t pos = current_.rfind('/', current_.size() - 2);
        if (pos != std::string::npos) {
            cut = pos + 1;
        }
    }
    current_.resize(cut);
}

bool RecursiveDirectoryRange::Advance(std::error_code& err) {
    if (stack_.empty()) {
        ClearError(err);
        return false;
    }
    // Standing on a directory means going down before moving on: "a/" with first entry "b" becomes
    // "a/b". An empty or already open directory falls through to the loop below, which drops "a/"
    // and asks the parent for its next entry.
    if (!current_.empty() && current_.back() == '/') {
        DirectoryId id = stack_.back().range.CurrentId();
        if (!IsBeingWalked(id)) {
            DirectoryRange sub = DirectoryRange::Open(base_ + current_, err);
            // For the sentinel a failure has already thrown. A stored error ends the whole walk,
            // not just this subfolder.
            if (!IsThrowSentinel(err) && err) {
                stack_.clear();
                return false;
            }
            if (!sub.Finished()) {
                current_ += sub.Current();
                stack_.push_back({std::move(sub), id});
                return true;
            }
        }
    }
    // Climbs until some level has another entry. From "a/b" with "a/" exhausted: the name is cut
    // to "a/", that level is popped, the next pass cuts to "", and the root's next entry "c" gives
    // "c".
    while (!stack_.empty()) {
        DropLastComponent();
        DirectoryRange& top = stack_.back().range;
        if (top.Advance(err)) {
            current_ += top.Current();
            return true;
        }
        if (!IsThrowSentinel(err) && err) {
            stack_.clear();
            return false;
        }
        stack_.pop_back();
    }
    current_.clear();
    ClearError(err);
    return false;
}

}  // namespace FS
