#pragma once

// The client application: the only application of this program.

#include "system/application/Application.h"

namespace Application {

class ClientApplication : public Application {
public:
    ClientApplication();

    void LoadStartupConfig(bool resetConfig) override;
    void Initialize() override;
    void Frame() override;
    void OnDrop(bool error, Str::StringRef message) override;
    void Shutdown(bool error, Str::StringRef message) override;
    void OnUnknownCommand(const Cmd::Args& args) override;
};

}  // namespace Application
