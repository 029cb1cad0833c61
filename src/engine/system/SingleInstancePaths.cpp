/*
 * Computes where the channel's directory lies and judges whether what stands there is private to
 * this user.
 */
#include "system/SingleInstancePaths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace Sys {

std::string InstanceDirectoryName(Str::StringRef homePath, Str::StringRef suffix) {
    // Room for 32 digits and the terminator; it starts empty because the digest is appended.
    char digest[33] = "";
    MD5_AppendHexDigest(homePath.data(), homePath.size(), digest, sizeof(digest));
    return ".stonewhistle" + suffix.str() + "-" + digest;
}

std::string TemporaryDirectory() {
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

PrivateDirectory InspectPrivateDirectory(const std::string& path, std::string& problem) {
    struct stat st;
    // lstat looks at a link itself, where stat would report on its target.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return PrivateDirectory::MISSING;
        }
        problem = strerror(errno);
        return PrivateDirectory::REFUSED;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = "it is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
        problem = "it is not a directory";
    } else if (st.st_uid != geteuid()) {
        problem = fmt::sprintf("it belongs to user %d", static_cast<int>(st.st_uid));
    } else if ((st.st_mode & 07777) != 0700) {
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 01700 is
        // refused as well as 0755.
        problem = fmt::sprintf("its mode is %04o, not 0700", static_cast<unsigned>(st.st_mode & 07777));
    } else {
        return PrivateDirectory::USABLE;
    }
    return PrivateDirectory::REFUSED;
}

}  // namespace Sys
