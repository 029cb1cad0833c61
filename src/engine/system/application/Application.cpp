/*
 * Supplies the base application, whose steps are mostly empty for a derived class to fill, and the
 * single ClientApplication object behind GetApp. The base Frame measures the time since its
 * previous call and feeds it to the frame-rate average.
 */
#include "system/application/Application.h"

#include <cmath>
#include <cstdlib>

#include "filesystem/filesystem.h"
#include "system/application/ClientApplication.h"

namespace Application {

void Application::LoadStartupConfig(bool) {}

void Application::Initialize() {}

void Application::Frame() {
    int now = Sys::Milliseconds();
    int dt = now - lastFrameTime;
    lastFrameTime = now;
    frameRateAverage = NextFrameRateAverage(frameRateAverage, dt);
}

void Application::OnDrop(bool, Str::StringRef) {}

void Application::Shutdown(bool, Str::StringRef) {}

void Application::OnUnknownCommand(const Cmd::Args& args) {
    Log::Notice("Unknown command '%s'", args.Argv(0));
}

float NextFrameRateAverage(float average, int dt) {
    // Avoids dividing by zero: the added term is about what (1 - a) / x tends to as dt shrinks.
    if (dt <= 0) {
        return average + 0.6930827f;
    }
    float x = static_cast<float>(dt) * 0.001f;
    // The old average loses half its weight per second. At a steady 20 ms, a is about 0.986 and an
    // average of 50 stays at 50.
    float a = std::exp2(-x);
    return (1.0f - a) / x + average * a;
}

std::string DefaultHomePath() {
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) {
        return FS::Path::Join(xdg, "stonewhistle");
    }
    const char* home = getenv("HOME");
    if (home && *home) {
        return FS::Path::Join(FS::Path::Join(FS::Path::Join(home, ".local"), "share"), "stonewhistle");
    }
    return "";
}

Application& GetApp() {
    static ClientApplication app;
    return app;
}

bool HasClient() {
    const Traits& traits = GetApp().GetTraits();
    return traits.isClient || traits.isTTYClient;
}

}  // namespace Application
