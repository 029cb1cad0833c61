/*
 * Resolves libcurl's functions at run time into a table of pointers, so that callers need no
 * link-time dependency on the library. The lookups go into a local copy, and the caller's table is
 * assigned once all of them have succeeded. A failure at either stage returns early and leaves the
 * caller's table as it was.
 */
#include "client/CurlLibrary.h"

#include "vm/vm.h"

namespace {

template <typename Function>
bool Find(const VM::DynamicLibrary& library, const char* name, Function& out, std::string& error) {
    // The target type is deduced from the table field, which the header declares from curl's own
    // prototype, so a cast can't drift from the signature.
    out = reinterpret_cast<Function>(library.FindSymbol(name, error));
    return out != nullptr;
}

}  // namespace

bool LoadCurlLibrary(const std::string& soname, CurlLibrary& table, std::string& error) {
    VM::DynamicLibrary library = VM::DynamicLibrary::Open(soname, error);
    if (!library) {
        return false;
    }
    CurlLibrary loaded{};
    // The chain stops at the first symbol that isn't found, so no later lookup can replace the
    // reason in `error`.
    bool found = Find(library, "curl_global_init", loaded.global_init, error) &&
                 Find(library, "curl_global_cleanup", loaded.global_cleanup, error) &&
                 Find(library, "curl_version", loaded.version, error) &&
                 Find(library, "curl_easy_init", loaded.easy_init, error) &&
                 Find(library, "curl_easy_setopt", loaded.easy_setopt, error) &&
                 Find(library, "curl_easy_getinfo", loaded.easy_getinfo, error) &&
                 Find(library, "curl_easy_strerror", loaded.easy_strerror, error) &&
                 Find(library, "curl_easy_cleanup", loaded.easy_cleanup, error) &&
                 Find(library, "curl_multi_init", loaded.multi_init, error) &&
                 Find(library, "curl_multi_add_handle", loaded.multi_add_handle, error) &&
                 Find(library, "curl_multi_perform", loaded.multi_perform, error) &&
                 Find(library, "curl_multi_info_read", loaded.multi_info_read, error) &&
                 Find(library, "curl_multi_remove_handle", loaded.multi_remove_handle, error) &&
                 Find(library, "curl_multi_cleanup", loaded.multi_cleanup, error) &&
                 Find(library, "curl_multi_strerror", loaded.multi_strerror, error);
    if (!found) {
        return false;
    }
    table = loaded;
    // Loaded for good: transfers may still be cleaned up at exit.
    library.Abandon();
    return true;
}
