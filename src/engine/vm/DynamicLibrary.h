#pragma once

// An owned dlopen handle. Main thread only.

#include <string>
#include <utility>

namespace VM {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary() { Close(); }

    // Loads with immediate binding; on failure the result is empty and
    // `error` holds the loader's text.
    static DynamicLibrary Open(const std::string& path, std::string& error);
    // The symbol's address, or null with the loader's text in `error`.
    void* FindSymbol(const char* name, std::string& error) const;

    explicit operator bool() const { return handle_ != nullptr; }
    // Unloads; nothing for an empty handle.
    void Close();
    // Forgets the handle without unloading: for a library whose code may
    // still run on a thread nobody can stop.
    void Abandon() { handle_ = nullptr; }

private:
    void* handle_ = nullptr;
};

}  // namespace VM
