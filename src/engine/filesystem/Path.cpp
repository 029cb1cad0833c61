/*
 * Checks, joins and splits path text. DirName and BaseName both cut at the place LastSeparator
 * finds, and Extension and StripExtension at the one ExtensionStart finds, so the two halves of a
 * path always agree. IsValid alone judges the characters; the other functions take the text as it
 * comes.
 */
#include "filesystem/Path.h"

namespace FS {
namespace Path {

namespace {

bool IsAllowedChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '+' || c == '.' || c == '_' || c == '~' || c == '/';
}

bool IsDotOrSlash(char c) {
    return c == '.' || c == '/';
}

// Position of the "/" that ends the directory part, ignoring a final "/";
// npos when there is none.
size_t LastSeparator(Str::StringRef path) {
    if (path.size() < 2) {
        return std::string::npos;
    }
    // The test comes before the decrement, so the scan starts at size - 2 and stops after index 0
    // without wrapping: "a/b/" starts at index 2 and returns 1. The check above keeps size - 1
    // from wrapping on the empty path.
    for (size_t i = path.size() - 1; i-- > 0;) {
        if (path[i] == '/') {
            return i;
        }
    }
    return std::string::npos;
}

// Start of the extension, path.size() when there is none; meaningless for
// directory paths.
size_t ExtensionStart(Str::StringRef path) {
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') {
            return i;
        }
        // A "." in a directory name is no extension: "a.d/b" stops here.
        if (path[i] == '/') {
            break;
        }
    }
    return path.size();
}

}  // namespace

bool IsValid(Str::StringRef path, bool allowDirectories) {
    if (path.empty()) {
        return allowDirectories;
    }
    // Starting as if after a "/" makes the pair test below refuse "/a" and ".a" too.
    char previous = '/';
    for (char c : path) {
        if (!IsAllowedChar(c)) {
            return false;
        }
        // One test on neighbours refuses "a//b", "a/../b" and "a/.b", but also "a..b" and "a./b".
        if (IsDotOrSlash(c) && IsDotOrSlash(previous)) {
            return false;
        }
        previous = c;
    }
    if (previous == '.') {
        return false;
    }
    if (previous == '/') {
        return allowDirectories;
    }
    return true;
}

std::string Join(Str::StringRef base, Str::StringRef path) {
    if (base.empty()) {
        return path.str();
    }
    if (path.empty()) {
        return base.str();
    }
    std::string out;
    out.reserve(base.size() + path.size() + 1);
    out.append(base.data(), base.size());
    if (base.back() != '/') {
        out.push_back('/');
    }
    out.append(path.data(), path.size());
    return out;
}

std::string DirName(Str::StringRef path) {
    size_t sep = LastSeparator(path);
    if (sep == std::string::npos) {
        return "";
    }
    return std::string(path.data(), sep);
}

std::string BaseName(Str::StringRef path) {
    if (path.size() == 1 && path[0] == '/') {
        return "";
    }
    size_t sep = LastSeparator(path);
    if (sep == std::string::npos) {
        return path.str();
    }
    return std::string(path.data() + sep + 1, path.size() - sep - 1);
}

std::string Extension(Str::StringRef path) {
    if (path.empty()) {
        return "";
    }
    if (path.back() == '/') {
        return "/";
    }
    size_t start = ExtensionStart(path);
    return std::string(path.data() + start, path.size() - start);
}

std::string StripExtension(Str::StringRef path) {
    if (path.empty()) {
        return "";
    }
    if (path.back() == '/') {
        return std::string(path.data(), path.size() - 1);
    }
    return std::string(path.data(), ExtensionStart(path));
}

}  // namespace Path
}  // namespace FS
