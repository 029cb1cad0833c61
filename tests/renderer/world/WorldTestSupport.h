#pragma once

// A GL-free environment for the map loader: shaders from a table the test
// fills, package files from memory, images recorded by name. It is the same
// environment the world tools use where no renderer runs.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/LogCapture.h"
#include "renderer/world/MapLoader.h"
#include "renderer/world/WorldDrop.h"

class MemoryMapEnvironment : public MapLoadEnvironment {
public:
    MemoryMapEnvironment() { defaultShader_.name = "<default>"; }

    // A shader the lookup finds; unknown names give placeholders.
    WorldShader& Shader(const std::string& name) {
        auto& s = shaders_[name];
        if (!s) {
            s = std::make_unique<WorldShader>();
            s->name = name;
        }
        return *s;
    }

    const WorldShader* FindShader(const std::string& name, int, int) override {
        auto it = shaders_.find(name);
        if (it != shaders_.end()) {
            return it->second.get();
        }
        auto& placeholder = placeholders_[name];
        if (!placeholder) {
            placeholder = std::make_unique<WorldShader>();
            placeholder->name = name;
            placeholder->isDefault = true;
        }
        return placeholder.get();
    }
    const WorldShader* DefaultShader() override { return &defaultShader_; }
    void RemapShader(const std::string& o, const std::string& n, const std::string&) override {
        remaps.emplace_back(o, n);
    }
    std::string ReadPakFile(const std::string& path, std::error_code& err) override {
        auto it = files.find(path);
        if (it == files.end()) {
            err = std::make_error_code(std::errc::no_such_file_or_directory);
            return {};
        }
        err.clear();
        return it->second;
    }
    std::vector<std::string> ListPakFiles(const std::string& folder) override {
        std::vector<std::string> names;
        std::string prefix = folder + "/";
        for (const auto& f : files) {
            if (f.first.compare(0, prefix.size(), prefix) == 0 && f.first.find('/', prefix.size()) == std::string::npos) {
                names.push_back(f.first.substr(prefix.size()));
            }
        }
        return names;
    }
    const void* CreateImage(const MapImageRequest& request) override {
        images.push_back(request);
        if (request.pixels) {
            size_t size = static_cast<size_t>(request.width) * request.height * request.depth * 4;
            imagePixels.emplace_back(request.pixels, request.pixels + size);
        } else {
            imagePixels.emplace_back();
        }
        return &images.back();
    }
    bool RegisterSubmodel(int index, const WorldSubmodel*) override {
        submodelNames.push_back(fmt::sprintf("*%d", index));
        return submodelLimit < 0 || static_cast<int>(submodelNames.size()) <= submodelLimit;
    }

    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> remaps;
    std::deque<MapImageRequest> images;
    std::vector<std::vector<uint8_t>> imagePixels;
    std::vector<std::string> submodelNames;
    int submodelLimit = -1;

private:
    WorldShader defaultShader_;
    std::map<std::string, std::unique_ptr<WorldShader>> shaders_;
    std::map<std::string, std::unique_ptr<WorldShader>> placeholders_;
};

// Loads and returns the error text of a refused map, or "" when it loads.
inline std::string LoadError(const std::string& bytes, MemoryMapEnvironment& env,
                             const MapLoadSettings& settings = {}) {
    try {
        LoadMapFromBytes("maps/test.bsp", bytes, env, settings);
    } catch (const WorldLoadError& e) {
        return e.what();
    }
    return "";
}

// Collects the log lines written while it exists (through the log-file
// target slot), with the default logger at debug level.
class WorldLogCapture : public TestSupport::LogCapture {
public:
    WorldLogCapture() : TestSupport::LogCapture(Log::LOGFILE, Backlog::KEEP) {
        Cvar::SetValue("logs.level.default", "debug");
        Cvar::SetValue("logs.suppression.enabled", "0");
    }
    ~WorldLogCapture() override { Cvar::SetValue("logs.level.default", "notice"); }
};
