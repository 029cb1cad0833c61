#pragma once

// Storage for the log system's process-wide objects that is never torn
// down: code may log from exit handlers and static destructors, after the
// objects of this folder would otherwise be gone.

#include <new>
#include <utility>

namespace Log {

template <typename T>
class NoDestroy {
public:
    template <typename... Args>
    explicit NoDestroy(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NoDestroy(const NoDestroy&) = delete;
    NoDestroy& operator=(const NoDestroy&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace Log
