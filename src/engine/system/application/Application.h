#pragma once

// The one process-wide application object that start-up drives: its traits
// (what kind of program this is), its start-up configuration,
// initialisation, frame, drop handling and shutdown. Main thread only,
// except Shutdown, which a fatal error may run on another thread while the
// main thread is held at its frame gate (see FrameGate.h).

#include <string>

#include "core/core.h"

namespace Application {

struct Traits {
    bool isClient = false;
    // Only meaningful with isClient; also the default of common.cursesShowFPS.
    bool isTTYClient = false;
    std::string defaultHomepath;
    // Appended to the single-instance names, the lock file and "conhistory".
    std::string uniqueHomepathSuffix;
    bool useCurses = false;
    bool supportsUri = false;
};

class Application {
public:
    Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    virtual ~Application() = default;

    virtual void LoadStartupConfig(bool resetConfig);
    virtual void Initialize();
    // The base keeps the frame-rate average; derived frames call it last.
    virtual void Frame();
    virtual void OnDrop(bool error, Str::StringRef message);
    virtual void Shutdown(bool error, Str::StringRef message);
    virtual void OnUnknownCommand(const Cmd::Args& args);

    const Traits& GetTraits() const { return traits; }
    // Frames per second, following the frame rate with a half-life of 1 s.
    float GetFrameRateAverage() const { return frameRateAverage; }

protected:
    Traits traits;

private:
    int lastFrameTime = 0;
    float frameRateAverage = 0.0f;
};

// Created on first use; lives until process exit.
Application& GetApp();
bool HasClient();

// The default home path from XDG_DATA_HOME, else HOME/.local/share, joined
// with "stonewhistle"; empty when neither is set.
std::string DefaultHomePath();

// One step of the frame-rate average: dt in milliseconds since the last
// step, the previous average in frames per second.
float NextFrameRateAverage(float average, int dt);

}  // namespace Application
