/*
 * Opens shared libraries and looks up their symbols through dlfcn, returning failures as text in
 * `error`.
 */
#include "vm/DynamicLibrary.h"

#include <dlfcn.h>

namespace VM {

DynamicLibrary DynamicLibrary::Open(const std::string& path, std::string& error) {
    DynamicLibrary lib;
    lib.handle_ = dlopen(path.c_str(), RTLD_NOW);
    if (!lib.handle_) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
    }
    return lib;
}

void* DynamicLibrary::FindSymbol(const char* name, std::string& error) const {
    // Clears older error text, so that after a null result dlerror speaks of this look-up alone.
    dlerror();
    void* symbol = dlsym(handle_, name);
    if (!symbol) {
        const char* text = dlerror();
        error = text ? text : "symbol is null";
    }
    return symbol;
}

void DynamicLibrary::Close() {
    if (handle_)
        dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace VM
