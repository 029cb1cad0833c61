#pragma once

// The sample cgame: the bundled default client game. It is test and
// default data, not a game: it loads the map of the gamestate into the
// renderer, fetches every new snapshot with its server commands and the
// user commands each frame, renders the world from the player's origin and
// view angles (fov 90 across) through the command ring, draws the map name
// and the frame rate, shows the server's "print" commands in the console,
// and plays a registered sound on "cg_playSound". It consumes no key; while
// the game has the focus it asks for the grabbed pointer, whose motion
// turns the player's view. "cg_camera <x> <y> <z> <pitch> <yaw>" fixes the
// view until "cg_camera" alone. "cg_registerModel <name>..." registers each
// model and prints its handle; "cg_shaderName <name>..." registers each
// shader and prints its handle and the name the renderer gives for it;
// "cg_remapShader <old> <new>" has the renderer draw one shader as another.

#include "ModuleRuntime.h"

#include "CommandRing.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TestModule {

class SampleCGame {
public:
    explicit SampleCGame(Module::Runtime& rt) : rt_(rt) {}

    // Serves a cgame message and replies; false when the id is not one.
    bool Handle(uint32_t id, Module::Reader& request);
    // A command the module registered; false when it is not one of them.
    bool RunCommand(const std::string& line);

private:
    void Init(Module::Reader& r);
    void DrawFrame(int serverTime);
    void FetchSnapshots();
    void PrintServerCommand(const std::string& command);
    void DrawText(float x, float y, float size, const std::string& text);
    void Queue(const Module::Writer& request);
    void Flush();

    Module::Runtime& rt_;
    Module::CommandRing ring_;
    bool ringReady_ = false;
    int vidWidth_ = 640, vidHeight_ = 480;
    std::string mapName_;
    int lastSnapshot_ = 0;
    std::vector<uint8_t> ps_ = std::vector<uint8_t>(600, 0);
    std::array<uint8_t, 32> areamask_{};
    bool haveSnapshot_ = false;
    int charSet_ = 0, white_ = 0, sound_ = 0;
    int frames_ = 0, lastFpsTime_ = 0, fps_ = 0, lastServerTime_ = 0;
    bool cameraFixed_ = false;
    float camera_[5] = {0, 0, 0, 0, 0};
};

}  // namespace TestModule
