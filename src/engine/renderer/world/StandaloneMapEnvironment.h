#pragma once

// A map environment for use outside a running renderer (fuzzing, timing
// the loader): every shader is a placeholder made on first use, no package
// file exists and images are not made. Main thread.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "renderer/world/MapLoader.h"

class StandaloneMapEnvironment : public MapLoadEnvironment {
public:
    const WorldShader* FindShader(const std::string& name, int, int) override {
        auto& s = shaders_[name];
        if (!s) {
            s = std::make_unique<WorldShader>();
            s->name = name;
        }
        return s.get();
    }
    const WorldShader* DefaultShader() override { return &defaultShader_; }
    void RemapShader(const std::string&, const std::string&, const std::string&) override {}
    std::string ReadPakFile(const std::string&, std::error_code& err) override {
        err = std::make_error_code(std::errc::no_such_file_or_directory);
        return {};
    }
    std::vector<std::string> ListPakFiles(const std::string&) override { return {}; }
    const void* CreateImage(const MapImageRequest&) override { return nullptr; }

private:
    WorldShader defaultShader_;
    std::map<std::string, std::unique_ptr<WorldShader>> shaders_;
};
