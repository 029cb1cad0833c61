/*
 * Derives a pool folder's name from file metadata of the executable and the GL driver, and fills a
 * test home from that folder with hard links. Nothing is kept in memory: each call works out the
 * key again, so separate processes agree on the folder as long as both files stay unchanged.
 */
#include "support/ProgramCachePool.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace TestSupport {

namespace {

// Mesa's software driver, which every GL process of the tests runs on.
constexpr const char* kGLDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

// Built from inode, size and modification time, without reading the contents; a file that cannot
// be stat'ed still yields a usable key part.
std::string Identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return "missing";
    }
    return fmt::format("{}:{}:{}.{}", static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec));
}

// 64-bit FNV-1a, whose result is the same in every process, which std::hash does not promise.
uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    return h;
}

}  // namespace

std::string ProgramCacheRoot() {
    return std::string(KORVAN_TEST_TMP_ROOT) + "/program-cache";
}

std::string ProgramCacheKey(const std::string& korvan) {
    return fmt::format("{:016x}", Fnv1a(Identity(korvan) + "|" + Identity(kGLDriver)));
}

std::string ProgramCachePoolDir(const std::string& korvan) {
    return ProgramCacheRoot() + "/" + ProgramCacheKey(korvan);
}

bool ProgramCachePoolReady(const std::string& korvan) {
    std::error_code err;
    // Tests only that the folder is there; an error counts as not ready instead of throwing.
    return std::filesystem::is_directory(ProgramCachePoolDir(korvan) + "/glsl", err);
}

bool SeedProgramCache(const std::string& korvan, const std::string& home) {
    namespace fs = std::filesystem;
    std::error_code err;
    fs::path from = ProgramCachePoolDir(korvan) + "/glsl";
    fs::path to = fs::path(home) / "glsl";
    if (!ProgramCachePoolReady(korvan) || fs::exists(to, err)) {
        return false;
    }
    fs::create_directories(to, err);
    for (auto it = fs::recursive_directory_iterator(from, err);
         !err && it != fs::recursive_directory_iterator(); it.increment(err)) {
        fs::path target = to / fs::relative(it->path(), from, err);
        if (it->is_directory(err)) {
            fs::create_directories(target, err);
        } else {
            fs::create_hard_link(it->path(), target, err);
        }
        // Leave before the loop's increment, which would overwrite err and hide the failure.
        if (err) {
            break;
        }
    }
    if (err) {
        // A partial "glsl" left behind would make later calls refuse this home.
        fs::remove_all(to, err);
        return false;
    }
    return true;
}

}  // namespace TestSupport
