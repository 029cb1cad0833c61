/*
 * Turns the frame held by GL into screenshot files and video frames. A console command picks a
 * file name and queues a ScreenshotCommand with the window's size; when the render commands run,
 * its ExecuteSelf reads the pixels back, encodes them as JPEG, PNG or TGA and has the file
 * written. VideoFrameCommand goes the same way from readback to encoding, but hands the bytes to
 * the client instead of a file. Both rely on the row helpers here, which work out and remove the
 * padding GL puts at the end of pixel rows.
 */
#include <cstring>
#include <vector>

#include "filesystem/filesystem.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/Screenshot.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

class ScreenshotCmd : public Cmd::StaticCmd {
public:
    // Keeps the extension as a bare pointer, so it must outlive the command; the objects below
    // pass string literals.
    ScreenshotCmd(const char* name, ScreenshotFormat format, const char* extension)
        : StaticCmd(name, Cmd::RENDERER, fmt::sprintf("take a screenshot in %s format", extension)),
          format_(format),
          extension_(extension) {}

    void Run(const Cmd::Args& args) const override {
        if (!IsRegistered()) {
            Print("ScreenshotCmd: renderer not initialized");
            return;
        }
        if (args.Argc() > 2) {
            ShowUsage(args, "[name]");
            return;
        }
        std::string fileName;
        // Argc counts the command's own name, so 2 means one argument: "screenshotPNG a" asks for
        // screenshots/stonewhistle-a.png.
        if (args.Argc() == 2) {
            fileName = fmt::sprintf("screenshots/stonewhistle-%s.%s", args.Argv(1), extension_);
        } else {
            fileName = R_AutomaticScreenshotName(extension_);
            if (fileName.empty()) {
                Print("ScreenshotCmd: Couldn't create a file");
                return;
            }
        }
        // A name that leaves the screenshot folder is refused here: the
        // file system would refuse it too, but only on the render thread.
        if (!FS::Path::IsValid(fileName, false)) {
            Print("ScreenshotCmd: invalid name %s", fileName);
            return;
        }
        if (R_QueueScreenshot(fileName, format_)) {
            Print("Wrote %s", fileName);
        }
    }

private:
    ScreenshotFormat format_;
    const char* extension_;
};

const ScreenshotCmd screenshotCmd("screenshot", ScreenshotFormat::JPEG, "jpg");
const ScreenshotCmd screenshotTGACmd("screenshotTGA", ScreenshotFormat::TGA, "tga");
const ScreenshotCmd screenshotJPEGCmd("screenshotJPEG", ScreenshotFormat::JPEG, "jpg");
const ScreenshotCmd screenshotPNGCmd("screenshotPNG", ScreenshotFormat::PNG, "png");

void WriteFile(const std::string& name, const uint8_t* data, size_t length) {
    // The write call takes an int, so a longer buffer would lose its true length in the cast.
    if (length > static_cast<size_t>(INT32_MAX)) {
        Log::Warn("%s is too large to write", name);
        return;
    }
    FS_WriteWholeFile(name.c_str(), data, static_cast<int>(length));
}

}  // namespace

// The time is read once, so between tries only the counter changes, from 000 to 999. The first
// name without a file in the home path wins.
std::string R_AutomaticScreenshotName(const char* extension) {
    Sys::RealTime t{};
    Sys::GetRealTime(&t);
    for (int i = 0; i < 1000; i++) {
        std::string name = fmt::sprintf("screenshots/stonewhistle_%04d-%02d-%02d_%02d%02d%02d_%03d.%s",
                                        t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, i,
                                        extension);
        if (!FS::HomePath::FileExists(name)) {
            return name;
        }
    }
    return "";
}

// Only records the request: the pixels are read when the command executes, but with the window
// size of this moment. Without room for a command nothing is queued. The name is copied into a
// fixed array, so the command does not depend on the caller's string, and a longer name is cut.
bool R_QueueScreenshot(const std::string& fileName, ScreenshotFormat format) {
    auto* cmd = R_GetRenderCommand<ScreenshotCommand>();
    if (!cmd) {
        return false;
    }
    cmd->x = 0;
    cmd->y = 0;
    cmd->width = glConfig.vidWidth;
    cmd->height = glConfig.vidHeight;
    Q_strncpyz(cmd->fileName, fileName.c_str(), sizeof(cmd->fileName));
    cmd->format = format;
    return true;
}

// Rounds up to a multiple of the alignment: width 5 gives 15 bytes, which become 16 at alignment
// 4. The floor of 1 keeps the division valid for a zero alignment.
size_t R_PaddedRowLength(int width, int alignment) {
    size_t row = static_cast<size_t>(width) * 3;
    size_t a = static_cast<size_t>(std::max(alignment, 1));
    return (row + a - 1) / a * a;
}

// GL writes padded rows from an aligned address, so the buffer gets alignment - 1 spare bytes for
// moving the start up. Width 5, height 2, header 18 and alignment 4 need 18 + 32 + 3 = 53 bytes,
// cut to 18 + 30 = 48 once the rows are packed.
std::vector<uint8_t> RB_ReadPixels(int x, int y, int width, int height, size_t header) {
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    size_t padded = R_PaddedRowLength(width, alignment);
    size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> buffer(header + static_cast<size_t>(height) * padded + static_cast<size_t>(alignment) - 1);
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data() + header);
    uintptr_t aligned = (base + alignment - 1) / alignment * alignment;
    uint8_t* pixels = reinterpret_cast<uint8_t*>(aligned);
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    // Closes both the gap before the aligned start and the padding between rows, in place.
    R_PackRows(buffer.data() + header, pixels, row, padded, height);
    buffer.resize(header + row * static_cast<size_t>(height));
    return buffer;
}

// Source and destination may overlap, hence memmove. Going from the first row up is what makes
// packing in place work: with dest not after source and row not above padded, a written row never
// reaches one still to be read.
void R_PackRows(uint8_t* dest, const uint8_t* source, size_t row, size_t padded, int height) {
    for (int i = 0; i < height; i++) {
        std::memmove(dest + row * i, source + padded * i, row);
    }
}

// The buffer must begin with the 18 bytes reserved for the header. Type 2 is uncompressed true
// colour, the sizes are little-endian, and the zeroed last header byte means a bottom-left origin,
// which matches the order GL delivers rows in, so no flip is needed.
std::vector<uint8_t> R_MakeTGA(int width, int height, std::vector<uint8_t> pixelsWithHeader) {
    uint8_t* header = pixelsWithHeader.data();
    std::memset(header, 0, 18);
    header[2] = 2;
    header[12] = static_cast<uint8_t>(width & 0xFF);
    header[13] = static_cast<uint8_t>(width >> 8);
    header[14] = static_cast<uint8_t>(height & 0xFF);
    header[15] = static_cast<uint8_t>(height >> 8);
    header[16] = 24;
    // TGA stores blue first, so red and blue change places in each pixel after the header.
    for (size_t i = 18; i + 2 < pixelsWithHeader.size(); i += 3) {
        std::swap(pixelsWithHeader[i], pixelsWithHeader[i + 2]);
    }
    return pixelsWithHeader;
}

size_t R_JPEGBufferSize(int width, int height) {
    // Room for the headers beyond the pixels: a tiny frame compresses to
    // more bytes than it has pixels.
    return static_cast<size_t>(width) * height * 3 + 4096;
}

const RenderCommand* ScreenshotCommand::ExecuteSelf() const {
    switch (format) {
        case ScreenshotFormat::JPEG: {
            std::vector<uint8_t> pixels = RB_ReadPixels(x, y, width, height, 0);
            std::vector<uint8_t> encoded(R_JPEGBufferSize(width, height));
            size_t size = R_SaveJPGToBuffer(encoded.data(), encoded.size(), 90, width, height, pixels.data(), 0);
            // Size 0 means the encoder produced nothing, and no file is created.
            if (size > 0) {
                WriteFile(fileName, encoded.data(), size);
            }
            break;
        }
        case ScreenshotFormat::PNG: {
            std::vector<uint8_t> pixels = RB_ReadPixels(x, y, width, height, 0);
            R_SavePNG(fileName, pixels.data(), width, height);
            break;
        }
        case ScreenshotFormat::TGA: {
            std::vector<uint8_t> tga = R_MakeTGA(width, height, RB_ReadPixels(x, y, width, height, 18));
            WriteFile(fileName, tga.data(), tga.size());
            break;
        }
    }
    return After(this);
}

const RenderCommand* VideoFrameCommand::ExecuteSelf() const {
    const RendererImports& imports = Imports();
    // Tested when the command runs, not when it was queued: with no capture active or a buffer
    // missing it just passes on to the next command.
    if (!imports.CL_IsCapturingVideo || !imports.CL_IsCapturingVideo() || !captureBuffer || !encodeBuffer) {
        return After(this);
    }
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    size_t padded = R_PaddedRowLength(width, alignment);
    size_t row = static_cast<size_t>(width) * 3;
    uintptr_t base = reinterpret_cast<uintptr_t>(captureBuffer);
    // The start is moved up inside the client's buffer, so that buffer needs room for the padded
    // rows plus alignment - 1 bytes.
    uint8_t* pixels = reinterpret_cast<uint8_t*>((base + alignment - 1) / alignment * alignment);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    if (motionJpeg) {
        R_PackRows(captureBuffer, pixels, row, padded, height);
        // The client's encode buffer holds width x height x 3 bytes, which a
        // small frame's JPEG can exceed: encode into a buffer with room.
        std::vector<uint8_t> encoded(R_JPEGBufferSize(width, height));
        size_t size = R_SaveJPGToBuffer(encoded.data(), encoded.size(), 90, width, height, captureBuffer, 0);
        if (imports.CL_WriteVideoFrame && size > 0) {
            imports.CL_WriteVideoFrame(encoded.data(), static_cast<int>(size));
        }
    } else {
        // AVI rows are blue first and fill whole groups of 4 bytes whatever GL's pack alignment
        // is: width 5 has 15 bytes of pixels and one zero byte after them.
        size_t aviRow = (row + 3) & ~size_t(3);
        for (int i = 0; i < height; i++) {
            const uint8_t* src = pixels + padded * i;
            uint8_t* dst = encodeBuffer + aviRow * i;
            for (int p = 0; p < width; p++) {
                dst[p * 3] = src[p * 3 + 2];
                dst[p * 3 + 1] = src[p * 3 + 1];
                dst[p * 3 + 2] = src[p * 3];
            }
            std::memset(dst + row, 0, aviRow - row);
        }
        if (imports.CL_WriteVideoFrame) {
            imports.CL_WriteVideoFrame(encodeBuffer, static_cast<int>(aviRow * height));
        }
    }
    return After(this);
}
