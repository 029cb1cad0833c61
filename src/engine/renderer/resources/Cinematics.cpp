/*
 * Plays looping RoQ videos on surfaces. CIN_OpenVideo finds or adds a slot in one table and gives
 * the file to the slot's decoder; the slot index also selects the texture. R_BindVideo works out
 * from the clock how many frames are due, decodes chunks up to that count, then uploads and binds
 * the picture, restarting the decoder at the end of a pass. A slot that failed keeps its place and
 * binds the default image until R_FreeVideoPlayers empties the table.
 */
#include "renderer/resources/Cinematics.h"

#include <memory>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/gl/gl.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/RoqDecoder.h"
#include "renderer/resources/Shader.h"

namespace {

Log::Logger videoLog("renderer.video");

Cvar::Cvar<bool> r_video_enabled("r_video_enabled", "allow video playback on in-game surfaces", 0, true);
Cvar::Cvar<int> r_video_maxFrameSkip("r_video_maxFrameSkip", "max frames not renderered before pausing a video",
                                     0, 30);

// A handle also indexes the builtin cinematicImage array, so that array needs at least this many
// entries.
constexpr int kMaxVideos = 32;

struct RoqVideo {
    std::string name;
    int state = 0;
    int startTime = 0;
    // The back end's clock is first seen at the first bind.
    bool clockPending = true;
    RoqDecoder decoder;
};

std::vector<std::unique_ptr<RoqVideo>>& Videos() {
    static std::vector<std::unique_ptr<RoqVideo>> videos;
    return videos;
}

void Stop(RoqVideo& v) {
    videoLog.Verbose("stopping video %s due to error", v.name);
    v.decoder.ReleaseFile();
    v.state = 0;
}

uint64_t BindDefault(int unit) {
    return GL_BindToTMU(unit, R_Builtins().defaultImage);
}

void Restart(RoqVideo& v, int now) {
    videoLog.Debug("restarting video %s", v.name);
    v.decoder.Restart();
    v.state = 1;
    v.startTime = now;
}

uint64_t Upload(int unit, int handle, RoqVideo& v) {
    R_SelectTextureUnit(unit);
    int w = v.decoder.Width(), h = v.decoder.Height();
    const std::vector<uint8_t>& frame = v.decoder.Frame();
    if (w <= 0 || h <= 0 || frame.size() != static_cast<size_t>(w) * h * 4) {
        Sys::Drop("CIN_UploadCinematic called with video in bad state");
    }
    Image* image = R_Builtins().cinematicImage[handle];
    GL_Bind(image);
    // The slot's image starts at 1x1, so the first frame normally allocates storage here, and
    // later frames of the same size only replace texels. The RGB8 format drops the frame's alpha.
    if (image->width != w || image->height != h) {
        image->width = image->uploadedWidth = static_cast<uint16_t>(w);
        image->height = image->uploadedHeight = static_cast<uint16_t>(h);
        image->internalFormat = GL_RGB8;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const float border[4] = {0, 0, 0, 1};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        // The handle comes last because a texture's parameters and storage can no longer be
        // changed once a bindless handle exists for it.
        if (R_ImageConfig().bindlessTextures) {
            GL_GenBindlessHandle(image->texture);
        }
    } else if (v.decoder.FrameDecodedSinceRestart()) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
    }
    if (!R_ImageConfig().renderThreadActive) {
        GL_ReportErrors(__FILE__, __LINE__);
    }
    return image->texture->bindlessHandle;
}

}  // namespace

int CIN_OpenVideo(const char* requested) {
    // A bare name gets a folder and an extension: intro becomes video/intro.roq, while a name with
    // a slash keeps its path. The table is searched with the result, ignoring case, so both
    // spellings share one slot.
    std::string name = requested;
    if (name.find('/') == std::string::npos && name.find('\\') == std::string::npos) {
        name = "video/" + name;
    }
    if (!Str::EndsWithIgnoreCase(".roq", name)) {
        name += ".roq";
    }
    auto& videos = Videos();
    for (size_t i = 0; i < videos.size(); i++) {
        if (Str::EqualsIgnoreCase(videos[i]->name, name)) {
            return static_cast<int>(i);
        }
    }
    if (videos.size() >= kMaxVideos) {
        videoLog.Warn("exceeded limit of %d videos in level", kMaxVideos);
        return -1;
    }
    // The slot is taken before the file is read, so a disabled or unreadable video still gets a
    // valid handle, in state 0.
    videos.push_back(std::make_unique<RoqVideo>());
    RoqVideo& v = *videos.back();
    int index = static_cast<int>(videos.size() - 1);
    v.name = name;
    if (!r_video_enabled.Get()) {
        return index;
    }
    std::string file;
    try {
        file = FS::PakPath::ReadFile(name);
    } catch (const std::exception& e) {
        videoLog.Warn("couldn't open video %s: %s", name, e.what());
        Stop(v);
        return index;
    }
    try {
        // A false result only causes the warning; the video still plays, paced at 30 frames a
        // second by R_BindVideo.
        if (!v.decoder.Open(std::move(file))) {
            videoLog.Warn("%s: FPS must be 30", name);
        }
        v.state = 1;
        v.startTime = 0;
        videoLog.Verbose("roq video '%s' started", name);
        videoLog.Verbose("successfully opened video %s", name);
    } catch (const BadROQException& e) {
        videoLog.Warn("couldn't load video %s: %s", name, e.what());
        Stop(v);
    }
    return index;
}

uint64_t R_BindVideo(int unit, int handle, int now) {
    auto& videos = Videos();
    if (handle < 0 || handle >= static_cast<int>(videos.size()) || !r_video_enabled.Get()) {
        return BindDefault(unit);
    }
    RoqVideo& v = *videos[handle];
    if (v.state <= 0) {
        return BindDefault(unit);
    }
    if (v.clockPending) {
        v.startTime = now;
        v.clockPending = false;
    }
    int decoded = v.decoder.FramesDecoded();
    // 0.03 frames per millisecond: 510 ms after the start the target is 15.
    int target = static_cast<int>((now - v.startTime) * 0.03);
    // A gap this large arises when the video was not bound for a while. Instead of decoding all
    // the missed frames, the start time moves so that play goes on with the next one: with 10
    // decoded and a target of 150, startTime becomes now - 366 and the target 11.
    if (std::abs(target - decoded) > r_video_maxFrameSkip.Get()) {
        videoLog.Debug("unpaused video %s", v.name);
        v.startTime = now - static_cast<int>((decoded + 1) * 33.333332);
        target = decoded + 1;
    }
    // At the start of a pass the target is 0; raising it to 1 makes sure a frame is decoded before
    // the upload.
    target = std::max(target, 1);
    // The frame that ends a pass is shown before the restart clears the
    // frame buffers: a one-frame video would otherwise show black.
    auto showThenRestart = [&] {
        uint64_t bound = Upload(unit, handle, v);
        Restart(v, now);
        return bound;
    };
    try {
        // A chunk need not complete a frame, so the count is checked again after each. The end of
        // the file sets state 2, which is handled in the next round, or after the loop if the
        // target was reached too.
        while (v.decoder.FramesDecoded() < target) {
            if (v.state == 1) {
                RoqChunkResult r = v.decoder.DecodeChunk();
                if (r == RoqChunkResult::SOUND) {
                    videoLog.Notice("sound not allowed in in-game video");
                }
                if (v.decoder.AtEnd()) {
                    v.state = 2;
                }
            } else if (v.state == 2 && v.decoder.FramesDecoded() > 0) {
                return showThenRestart();
            } else if (v.state == 2) {
                // Restarting a file without frames would never reach the target, so the slot is
                // stopped instead.
                videoLog.Warn("video %s has no frames", v.name);
                Stop(v);
                return BindDefault(unit);
            } else {
                return BindDefault(unit);
            }
        }
    } catch (const BadROQException& e) {
        videoLog.Warn("error during ROQ video playback of %s: %s", v.name, e.what());
        Stop(v);
        return BindDefault(unit);
    }
    if (v.state == 2) {
        return showThenRestart();
    }
    return Upload(unit, handle, v);
}

uint64_t R_BindCinematicImage(int unit, const TextureBundle& bundle, int nowMsec, float nowSeconds) {
    if (bundle.isVideoMap) {
        return R_BindVideo(unit, bundle.videoMapHandle, nowMsec);
    }
    Image* image = R_BundleImageAt(bundle, nowSeconds);
    return GL_BindToTMU(unit, image ? image : R_Builtins().whiteImage);
}

void R_FreeVideoPlayers() {
    // Handles given out earlier no longer stand for their videos. The textures are not touched, as
    // the builtin slots hold them.
    Videos().clear();
}

int CIN_VideoState(int handle) {
    auto& videos = Videos();
    return handle >= 0 && handle < static_cast<int>(videos.size()) ? videos[handle]->state : -1;
}

int CIN_FramesDecoded(int handle) {
    auto& videos = Videos();
    return handle >= 0 && handle < static_cast<int>(videos.size()) ? videos[handle]->decoder.FramesDecoded() : -1;
}
