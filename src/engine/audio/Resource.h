#pragma once

// The named resource base that samples derive from: a name and the three
// flags a registry keeps for it.

#include <string>
#include <utility>

namespace Resource {

class Resource {
public:
    explicit Resource(std::string name) : name_(std::move(name)) {}
    virtual ~Resource() = default;
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // A check before loading; a derived kind may refuse the name.
    virtual bool TryLoad() { return true; }
    virtual bool Load() = 0;
    virtual void Cleanup() = 0;
    virtual bool IsStillValid() { return true; }

    const std::string& GetName() const { return name_; }

    bool loaded = false;
    bool failed = false;
    bool keep = true;

private:
    std::string name_;
};

}  // namespace Resource
