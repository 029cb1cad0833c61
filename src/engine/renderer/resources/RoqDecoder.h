#pragma once

// The RoQ video decoder: chunks of a RoQ file into 32-bit RGBA frames, with
// 2x2 and 4x4 vector-quantised cells and motion copies from the previous
// frame. No GL work and no clock: the video table steps it.
//
// Threads: one decoder belongs to the thread that runs it.
// Failure: every problem of the file throws BadROQException; the decoder's
// frames stay inside their buffers whatever the file says.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class BadROQException : public std::runtime_error {
public:
    explicit BadROQException(const std::string& what) : std::runtime_error(what) {}
};

// Copies count bytes after checking both spans; throws "checked_memcpy out
// of bounds" otherwise.
void ROQ_CheckedCopy(void* dest, size_t destSize, size_t destOffset, const void* src, size_t srcSize,
                     size_t srcOffset, size_t count);
// The vector form: an empty destination is a BadROQException (the video
// stops, not the program).
void ROQ_CheckedCopyFromVector(const std::vector<uint8_t>& src, size_t srcOffset, std::vector<uint8_t>& dst,
                               size_t dstOffset, size_t count);

enum class RoqChunkResult { OTHER, FRAME, SOUND, END_OF_PASS };

class RoqDecoder {
public:
    // Takes the whole file; checks the 8-byte file header. Returns false when
    // the frame rate is neither 0 nor 30 (playback runs at 30 anyway).
    bool Open(std::string file);
    // Decodes the next chunk.
    RoqChunkResult DecodeChunk();
    // Back to the first chunk; the frames and cells are cleared, the size
    // kept.
    void Restart();
    bool AtEnd() const { return pos_ >= file_.size(); }

    int Width() const { return width_; }
    int Height() const { return height_; }
    // -1 until the frame-size chunk, then the frames of this pass.
    int FramesDecoded() const { return framesDecoded_; }
    bool FrameDecodedSinceRestart() const { return frameDecoded_; }
    // The last finished frame: width * height RGBA texels, rows top down.
    const std::vector<uint8_t>& Frame() const { return previous_; }
    void ReleaseFile() {
        file_.clear();
        file_.shrink_to_fit();
    }

private:
    void FrameSize(const uint8_t* data, size_t size);
    void Codebook(const uint8_t* data, size_t size, uint32_t arg);
    void Frame(const uint8_t* data, size_t size, uint32_t arg);
    void YuvToRgba(int y, int u, int v, uint8_t* out) const;
    void CopyCell(const uint8_t* cell, size_t cellBytes, int side, uint32_t offset);
    void MotionCopy(uint32_t offset, int32_t motion, int side);

    std::string file_;
    size_t pos_ = 0;
    int width_ = 0;
    int height_ = 0;
    size_t pitch_ = 0;
    int framesDecoded_ = -1;
    bool frameDecoded_ = false;
    bool haveCodebook_ = false;  // in this pass
    std::vector<uint32_t> blockOrder_;
    std::vector<uint8_t> previous_;
    std::vector<uint8_t> current_;
    int32_t motion_[256] = {};
    std::vector<uint8_t> cells2_ = std::vector<uint8_t>(256 * 4 * 4);
    std::vector<uint8_t> cells4_ = std::vector<uint8_t>(256 * 16 * 4);
    std::vector<uint8_t> cells8_ = std::vector<uint8_t>(256 * 64 * 4);
};

// Copies 8 bytes of a RoQ block (4096 bytes) into the destination, both
// ranges checked; throws BadROQException on an empty destination or a bad
// range.
void ROQ_CheckedCopy8(const uint8_t* block, size_t blockOffset, uint8_t* dest, size_t destSize, size_t destOffset);
