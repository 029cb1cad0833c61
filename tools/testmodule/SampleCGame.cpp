/*
 * Turns the engine's numbered messages into renderer, sound and console requests. Handle
 * dispatches by id. Init must come before drawing, since it creates the command ring, reads the
 * screen size and registers the character set. A frame then runs FetchSnapshots, which refreshes
 * the stored player state and area mask, builds a view from them or from the fixed camera, and
 * queues drawing requests that Flush has the engine consume. RunCommand serves console commands
 * and shares the camera, the sound handle and the ring with the message path.
 */
#include "SampleCGame.h"

#include "CommonSyscalls.h"
#include "SampleGame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TestModule {

using namespace Module;
namespace S = Module::Syscalls;

namespace {

// Byte offsets into the raw player state of a snapshot: origin and view angles are three floats
// each, the view height is a 32-bit integer. SampleGame.cpp has the same offsets and reports them
// in its field table, so a change must be made in both files.
constexpr int PS_ORIGIN = 0;
constexpr int PS_VIEWHEIGHT = 80;
constexpr int PS_VIEWANGLES = 100;

constexpr uint32_t RING_SIZE = 128 + 256 * 1024;

// Copies the bytes out, since a cast of the byte pointer would break the language's aliasing
// rules.
float GetFloat(const uint8_t* p, int offset) {
    float v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// Takes pitch, yaw and roll in degrees. Positive pitch looks down, hence the minus on forward's z.
// With yaw 90 and the others 0, forward is (0, 1, 0), right is (1, 0, 0) and up is (0, 0, 1).
void AngleVectors(const float angles[3], float forward[3], float right[3], float up[3]) {
    const float rad = static_cast<float>(M_PI) / 180.0f;
    float sy = std::sin(angles[1] * rad), cy = std::cos(angles[1] * rad);
    float sp = std::sin(angles[0] * rad), cp = std::cos(angles[0] * rad);
    float sr = std::sin(angles[2] * rad), cr = std::cos(angles[2] * rad);
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
}

}  // namespace

// Requests made before Init has set up the ring are dropped. When the ring has no room, what it
// holds is consumed first and the request is appended again, so the order of requests is kept.
void SampleCGame::Queue(const Writer& request) {
    if (!ringReady_)
        return;
    if (!ring_.Append(request.data)) {
        Flush();
        ring_.Append(request.data);
    }
}

void SampleCGame::Flush() {
    if (ringReady_)
        S::CommandBufferConsume(rt_);
}

// Reads the message fields in their order, those it does not use included, because the reader only
// moves forward.
void SampleCGame::Init(Reader& r) {
    r.I32();
    r.I32();
    uint8_t config[3120];
    r.Bytes(config, sizeof(config));
    std::memcpy(&vidWidth_, config + 3108, 4);
    std::memcpy(&vidHeight_, config + 3112, 4);
    std::string serverInfo;
    // Only the first of the 1024 strings is kept: it is the info string in which "mapname" is
    // looked up.
    for (int i = 0; i < 1024; i++) {
        std::string s = r.Str();
        if (i == 0)
            serverInfo = s;
    }
    mapName_ = InfoValue(serverInfo, "mapname");
    lastSnapshot_ = 0;
    // With the old snapshot forgotten, DrawFrame does not render the new map from a position on
    // the previous one.
    haveSnapshot_ = false;
    // The ring outlives a repeated Init: it is created and announced to the engine once, and
    // ringReady_ is set only after that, which is what lets Queue and Flush work.
    if (!ringReady_ && ring_.Create(RING_SIZE)) {
        S::CommandBufferSetup(rt_, ring_.GetDescriptor());
        ringReady_ = true;
    }
    rt_.Send(Writer(34).Str("maps/" + mapName_ + ".bsp"));
    charSet_ = rt_.Call(Writer(37).Str("gfx/2d/bigchars").I32(0)).I32();
    white_ = rt_.Call(Writer(37).Str("white").I32(0)).I32();
    sound_ = rt_.Call(Writer(21).Str("sound/null")).I32();
    S::AddCommand(rt_, "cg_camera", "fix the view: x y z pitch yaw; alone, follow the player again");
    S::AddCommand(rt_, "cg_playSound", "play the sample cgame's sound");
    S::AddCommand(rt_, "cg_registerModel", "register each named model and print its handle");
    S::AddCommand(rt_, "cg_remapShader", "draw a shader as another: old new [time offset]");
    S::AddCommand(rt_, "cg_shaderName",
                  "register each named shader and print its handle and the renderer's name");
}

// What a line typed into the console while playing becomes: the sample
// sgame answers "say" with a "print" to everyone, which the console shows.
void SampleCGame::PrintServerCommand(const std::string& command) {
    // Accepts only a whole command of this form, so that print "0: hi" with a newline before the
    // last quote shows 0: hi. The length must exceed the prefix, or the opening quote could also
    // pass as the closing one.
    const std::string prefix = "print \"";
    if (command.size() <= prefix.size() || command.compare(0, prefix.size(), prefix) != 0 || command.back() != '"')
        return;
    std::string text = command.substr(prefix.size(), command.size() - prefix.size() - 1);
    // The newline that ends the server's text is taken off before the text goes to EnvPrint.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    S::EnvPrint(rt_, text);
}

// Works through the snapshots newer than the last one seen, oldest first, so their server commands
// are printed in order. The newest valid one ends up in ps_ and areamask_.
void SampleCGame::FetchSnapshots() {
    Reader current = rt_.Call(Writer(4));
    int number = current.I32();
    current.I32();
    // Looks back over 32 snapshots at most. With 10 seen last and 50 current, the loop starts at
    // 19 and skips 11 to 18; with 49 seen last it fetches just 50.
    for (int n = std::max(lastSnapshot_ + 1, number - 31); n <= number; n++) {
        Reader snap = rt_.Call(Writer(5).I32(n));
        bool valid = snap.Bool();
        snap.I32();
        snap.I32();
        snap.I32();
        std::array<uint8_t, 32> areamask;
        snap.Bytes(areamask.data(), areamask.size());
        std::vector<uint8_t> ps(600);
        snap.Bytes(ps.data(), ps.size());
        uint32_t entities = snap.U32();
        // The entities are not used, but each record has to be read to reach the server commands
        // behind them.
        for (uint32_t i = 0; i < entities; i++) {
            uint8_t entity[248];
            snap.Bytes(entity, sizeof(entity));
        }
        uint32_t commands = snap.U32();
        for (uint32_t i = 0; i < commands; i++)
            PrintServerCommand(snap.Str());
        // The state is replaced only by a valid snapshot; after an invalid one the view keeps the
        // last good position.
        if (valid) {
            ps_ = std::move(ps);
            areamask_ = areamask;
            haveSnapshot_ = true;
        }
    }
    lastSnapshot_ = std::max(lastSnapshot_, number);
    // Fetches the current user command to exercise that call; the result is read and discarded.
    int cmdNumber = rt_.Call(Writer(6)).I32();
    if (cmdNumber > 0) {
        Reader cmd = rt_.Call(Writer(7).I32(cmdNumber));
        cmd.Bool();
        uint8_t bytes[24];
        cmd.Bytes(bytes, sizeof(bytes));
    }
}

void SampleCGame::DrawText(float x, float y, float size, const std::string& text) {
    for (unsigned char c : text) {
        if (c != ' ') {
            // The character set is a 16 by 16 grid: the low four bits choose the column and the
            // high four the row. For 'A' (65) that is column 1, row 4, so s is 0.0625 and t is
            // 0.25. Blanks draw nothing but still advance x.
            float s = (c & 15) / 16.0f, t = (c >> 4) / 16.0f;
            Writer w(52);
            for (float v : {x, y, size, size, s, t, s + 1.0f / 16, t + 1.0f / 16})
                w.Bytes(&v, 4);
            w.I32(charSet_);
            Queue(w);
        }
        x += size;
    }
}

void SampleCGame::DrawFrame(int serverTime) {
    FetchSnapshots();

    frames_++;
    // The rate is renewed once at least a second has passed: 61 frames in 1016 ms give 60. If
    // server time runs backwards, the count starts over with a rate of 0, which also avoids
    // dividing by a negative span.
    if (serverTime - lastFpsTime_ >= 1000 || serverTime < lastFpsTime_) {
        int elapsed = serverTime - lastFpsTime_;
        fps_ = elapsed > 0 ? frames_ * 1000 / elapsed : 0;
        frames_ = 0;
        lastFpsTime_ = serverTime;
    }
    lastServerTime_ = serverTime;

    Queue(Writer(39));
    // Without a valid snapshot or a fixed camera there is no position to render from, so only the
    // text is drawn.
    if (haveSnapshot_ || cameraFixed_) {
        float origin[3], angles[3] = {0, 0, 0};
        if (cameraFixed_) {
            for (int i = 0; i < 3; i++)
                origin[i] = camera_[i];
            angles[0] = camera_[3];
            angles[1] = camera_[4];
        } else {
            for (int i = 0; i < 3; i++) {
                origin[i] = GetFloat(ps_.data(), PS_ORIGIN + 4 * i);
                angles[i] = GetFloat(ps_.data(), PS_VIEWANGLES + 4 * i);
            }
            // The view height is stored as an integer, so it is copied as one and then converted;
            // reading it as a float would give a wrong eye position.
            int32_t viewHeight;
            std::memcpy(&viewHeight, ps_.data() + PS_VIEWHEIGHT, 4);
            origin[2] += static_cast<float>(viewHeight);
        }
        float axis[3][3];
        float right[3];
        AngleVectors(angles, axis[0], right, axis[2]);
        // The second axis of the view points left, while AngleVectors gives right, so it is
        // negated.
        for (int i = 0; i < 3; i++)
            axis[1][i] = -right[i];
        float fovX = 90.0f;
        // Derives the vertical angle from the horizontal one and the screen's shape. At 640 by
        // 480, x is 640 / tan(45 degrees) = 640, and twice the arctangent of 480 / 640 gives about
        // 73.7 degrees.
        float x = static_cast<float>(vidWidth_) / std::tan(fovX / 360.0f * static_cast<float>(M_PI));
        float fovY = std::atan2(static_cast<float>(vidHeight_), x) * 360.0f / static_cast<float>(M_PI);
        Writer view(45);
        view.I32(0).I32(0).I32(vidWidth_).I32(vidHeight_);
        view.Bytes(&fovX, 4).Bytes(&fovY, 4);
        view.Bytes(origin, sizeof(origin));
        view.Bytes(axis, sizeof(axis));
        float blur[3] = {0, 0, 0};
        view.Bytes(blur, sizeof(blur));
        view.I32(serverTime).I32(0);
        view.Bytes(areamask_.data(), areamask_.size());
        // The first grading slot at full weight: the built-in identity
        // table, so the picture keeps its colours (all weights 0 is black).
        float grading[4] = {1, 0, 0, 0};
        view.Bytes(grading, sizeof(grading));
        Queue(view);
    }
    Writer colour(49);
    float rgba[4] = {1, 1, 1, 1};
    colour.Bytes(rgba, sizeof(rgba));
    Queue(colour);
    DrawText(8, 8, 16, mapName_);
    DrawText(8, 28, 16, std::to_string(fps_) + " fps");
    Flush();
}

bool SampleCGame::RunCommand(const std::string& line) {
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos)
            j = line.size();
        // Two blanks in a row give an empty piece, which is left out, so word positions do not
        // depend on the spacing.
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    if (words.empty())
        return false;
    if (words[0] == "cg_camera") {
        // Fewer than five numbers release the camera, and then the stored values are left alone.
        cameraFixed_ = words.size() >= 6;
        for (size_t i = 0; i < 5 && cameraFixed_; i++)
            camera_[i] = std::strtof(words[i + 1].c_str(), nullptr);
        return true;
    }
    if (words[0] == "cg_registerModel") {
        for (size_t i = 1; i < words.size(); i++) {
            int handle = rt_.Call(Writer(35).Str(words[i])).I32();
            S::EnvPrint(rt_, "registered model " + std::to_string(handle) + ": " + words[i]);
        }
        return true;
    }
    // With fewer than two names this falls through to the end and the line counts as not handled.
    // The time offset is passed on as text, "0" when absent.
    if (words[0] == "cg_remapShader" && words.size() >= 3) {
        rt_.Send(Writer(56).Str(words[1]).Str(words[2]).Str(words.size() > 3 ? words[3] : "0"));
        return true;
    }
    if (words[0] == "cg_shaderName") {
        for (size_t i = 1; i < words.size(); i++) {
            int handle = rt_.Call(Writer(37).Str(words[i]).I32(0)).I32();
            std::string name = rt_.Call(Writer(30).I32(handle)).Str();
            S::EnvPrint(rt_, "shader " + std::to_string(handle) + ": " + name);
        }
        return true;
    }
    if (words[0] == "cg_playSound") {
        // The command may arrive between frames, so the ring is flushed here and the sound does
        // not wait for the next DrawFrame.
        Queue(Writer(15).I32(sound_));
        Flush();
        return true;
    }
    return false;
}

// Cases that break share the empty reply at the end. Those with a reply of their own return
// directly, so a message is not answered twice. An unknown id returns false with no reply sent.
bool SampleCGame::Handle(uint32_t id, Reader& r) {
    switch (id) {
        case 0:
            r.I32();
            break;
        case 1:
            Init(r);
            break;
        case 2:
            break;
        case 3: {
            int serverTime = r.I32();
            r.Bool();
            DrawFrame(serverTime);
            break;
        }
        case 4:
            r.I32();
            r.I32();
            r.Bool();
            rt_.Reply(Runtime::ReplyWriter().Bool(false));
            return true;
        case 5:
            r.I32();
            r.I32();
            break;
        case 6:
        case 7:
            r.I32();
            r.I32();
            break;
        case 8:
            r.I32();
            break;
        case 9: {
            // The same record as in Init: the next view and its vertical angle follow the new
            // screen size.
            uint8_t config[3120];
            r.Bytes(config, sizeof(config));
            std::memcpy(&vidWidth_, config + 3108, 4);
            std::memcpy(&vidHeight_, config + 3112, 4);
            break;
        }
        case 10: {
            uint8_t record[3084];
            r.Bytes(record, sizeof(record));
            break;
        }
        case 11:
            r.Str();
            break;
        case 12:
            // Looking around needs the pointer's relative motion, which only
            // the grabbed mode gives; while the console or another window
            // has the focus the pointer is the desktop's again.
            rt_.Send(Writer(82).I32(r.Bool() ? 0 : 2));
            break;
        case MakeId(2, 0):
            ReplyPlayerStateTable(rt_);
            return true;
        default:
            return false;
    }
    rt_.Reply(Runtime::ReplyWriter());
    return true;
}

}  // namespace TestModule
