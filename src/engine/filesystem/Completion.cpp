/*
 * Completes partly typed file names, in one variant for PakPath and one for HomePath. Both take
 * the directory part of the typed text, list it under the given root, filter by extension and join
 * the directory back on, so that candidates compare with the whole text typed.
 */
#include "filesystem/HomePath.h"
#include "filesystem/PakPath.h"
#include "filesystem/Path.h"

namespace FS {

namespace PakPath {

Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension) {
    std::string dirName = !prefix.empty() && prefix.back() == '/' ? prefix.str() : Path::DirName(prefix);
    Cmd::CompletionResult out;
    for (const std::string& entry : ListFilesRecursive(Path::Join(root, dirName))) {
        std::string name = entry;
        // Taken before the name is cut below, so a subdirectory is judged by the file inside it.
        std::string ext = Path::Extension(name);
        size_t slash = name.find('/');
        if (slash != std::string::npos) {
            // Offers one level at a time: "a/b/c.cfg" becomes "a/". Several files under "a/" each
            // add that candidate.
            name.resize(slash + 1);
        }
        if (!extension.empty() && ext != extension.view() && ext != "/") {
            continue;
        }
        std::string candidate = Path::Join(dirName, name);
        if (Str::StartsWith(prefix, candidate)) {
            out.emplace_back(std::move(candidate), "");
        }
    }
    return out;
}

}  // namespace PakPath

namespace HomePath {

// Without allowSubdirs, a prefix that has a directory part yields an empty result.
Cmd::CompletionResult CompleteFilename(Str::StringRef prefix, Str::StringRef root, Str::StringRef extension,
                                       bool allowSubdirs, bool stripExtension) {
    Cmd::CompletionResult out;
    std::string dirName;
    if (!prefix.empty() && prefix.back() == '/') {
        if (!allowSubdirs) {
            return out;
        }
        dirName = prefix.str();
    } else {
        dirName = Path::DirName(prefix);
        if (!allowSubdirs && !dirName.empty()) {
            return out;
        }
    }
    std::error_code err;
    DirectoryRange range = ListFiles(Path::Join(root, dirName), err);
    // A directory that can't be listed gives no candidates rather than an error.
    if (err) {
        return out;
    }
    bool more = !range.Finished();
    while (more) {
        const std::string& entry = range.Current();
        std::string ext = Path::Extension(entry);
        if (extension.empty() || ext == extension.view() || (allowSubdirs && ext == "/")) {
            std::string candidate = Path::Join(dirName, stripExtension ? Path::StripExtension(entry) : entry);
            if (Str::StartsWith(prefix, candidate)) {
                out.emplace_back(std::move(candidate), "");
            }
        }
        more = range.Advance(err);
        // A failure midway keeps the candidates found so far.
        if (err) {
            break;
        }
    }
    return out;
}

}  // namespace HomePath
}  // namespace FS
