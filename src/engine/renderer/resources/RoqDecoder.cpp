/*
 * Plays a RoQ file chunk by chunk into RGBA pictures. Open takes the file, and each DecodeChunk
 * call consumes one chunk: a size chunk must come before the first picture, and a codebook before
 * the first cell copy. Codebook chunks fill the cell tables, and a picture chunk then builds
 * current_ from those cells and from pieces of previous_. The two buffers are swapped once a
 * picture is complete, so previous_ is the one shown. Broken data ends in a BadROQException.
 */
#include "renderer/resources/RoqDecoder.h"

#include <cstring>

namespace {

constexpr uint16_t kRoqFileHeader = 0x1084;
constexpr uint16_t kRoqQuadInfo = 0x1001;
constexpr uint16_t kRoqQuadCodebook = 0x1002;
constexpr uint16_t kRoqQuadVq = 0x1011;
constexpr uint16_t kRoqQuadJpeg = 0x1012;
constexpr uint16_t kRoqQuadHang = 0x1013;
constexpr uint16_t kRoqSoundMono = 0x1020;
constexpr uint16_t kRoqSoundStereo = 0x1021;
constexpr uint16_t kRoqPacket = 0x1030;

// Fixed-point terms with 6 fractional bits. Adding 32 rounds to nearest in the later shift; gu
// goes without because gv, added to the same sum, already carries it. The OR in y64 stretches the
// range so that 255 becomes 16383, the largest value Clamp shifts.
struct YuvTables {
    int32_t y64[256], rv[256], gu[256], gv[256], bu[256];
    YuvTables() {
        for (int j = 0; j < 256; j++) {
            double s = 2.0 * j - 255.0;
            y64[j] = (j << 6) | (j >> 2);
            rv[j] = static_cast<int32_t>(45.364 * s + 32);
            gu[j] = static_cast<int32_t>(-11.51248 * s);
            gv[j] = static_cast<int32_t>(-23.35248 * s + 32);
            bu[j] = static_cast<int32_t>(57.204 * s + 32);
        }
    }
};

const YuvTables& Tables() {
    // Built on the first call and shared by all decoders; C++ makes this initialisation happen
    // once even with several threads.
    static const YuvTables tables;
    return tables;
}

uint8_t Clamp(int32_t v) {
    if (v < 0) {
        return 0;
    }
    if (v > 0x3FFF) {
        return 255;
    }
    return static_cast<uint8_t>(v >> 6);
}

// The frame's codes and argument bytes, in stream order.
class FrameReader {
public:
    FrameReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // A little-endian 16-bit word holds eight codes, highest bits first: bytes 00 1B give 0, 0, 0,
    // 0, 0, 1, 2, 3. Words and argument bytes share pos_, so a new word may be fetched only when a
    // code is needed; fetching it earlier would swallow argument bytes.
    uint32_t Code() {
        if (left_ == 0) {
            if (size_ - pos_ < 2) {
                throw BadROQException("frame data ends early");
            }
            word_ = data_[pos_] | (data_[pos_ + 1] << 8);
            pos_ += 2;
            left_ = 8;
        }
        left_--;
        return (word_ >> (2 * left_)) & 3;
    }
    uint8_t Byte() {
        if (pos_ >= size_) {
            throw BadROQException("frame data ends early");
        }
        return data_[pos_++];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t word_ = 0;
    int left_ = 0;
};

}  // namespace

void ROQ_CheckedCopy(void* dest, size_t destSize, size_t destOffset, const void* src, size_t srcSize,
                     size_t srcOffset, size_t count) {
    // Comparing count with the space left, instead of adding it to the offset, can't overflow.
    // With 16 source bytes and offset 12, a count of 8 exceeds the remaining 4 and throws.
    if (srcOffset > srcSize || count > srcSize - srcOffset || destOffset > destSize || count > destSize - destOffset) {
        throw BadROQException("checked_memcpy out of bounds");
    }
    std::memcpy(static_cast<uint8_t*>(dest) + destOffset, static_cast<const uint8_t*>(src) + srcOffset, count);
}

void ROQ_CheckedCopyFromVector(const std::vector<uint8_t>& src, size_t srcOffset, std::vector<uint8_t>& dst,
                               size_t dstOffset, size_t count) {
    // An empty source is refused too, even when count is 0.
    if (src.empty() || dst.empty()) {
        throw BadROQException("ROQ checked_memcpy: zero-length buffer");
    }
    ROQ_CheckedCopy(dst.data(), dst.size(), dstOffset, src.data(), src.size(), srcOffset, count);
}

bool RoqDecoder::Open(std::string file) {
    file_ = std::move(file);
    if (file_.size() < 8) {
        throw BadROQException("file truncated");
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(file_.data());
    if ((p[0] | (p[1] << 8)) != kRoqFileHeader) {
        throw BadROQException("file format appears not to be ROQ");
    }
    int fps = p[6] | (p[7] << 8);
    pos_ = 8;
    framesDecoded_ = -1;
    haveCodebook_ = false;
    // False is no failure: the decoder is already set to the first chunk.
    return fps == 0 || fps == 30;
}

// Size, pitch and block order survive, while framesDecoded_ at -1 lets the size chunk of the new
// pass through. Clearing both pictures keeps skipped blocks and motion copies from showing the old
// pass.
void RoqDecoder::Restart() {
    frameDecoded_ = false;
    haveCodebook_ = false;
    pos_ = 8;
    framesDecoded_ = -1;
    std::memset(motion_, 0, sizeof(motion_));
    std::fill(cells2_.begin(), cells2_.end(), 0);
    std::fill(cells4_.begin(), cells4_.end(), 0);
    std::fill(cells8_.begin(), cells8_.end(), 0);
    std::fill(previous_.begin(), previous_.end(), 0);
    std::fill(current_.begin(), current_.end(), 0);
}

RoqChunkResult RoqDecoder::DecodeChunk() {
    // At the exact end of the file this throws, so callers ask AtEnd first.
    if (file_.size() - pos_ < 8) {
        throw BadROQException("file truncated");
    }
    const uint8_t* h = reinterpret_cast<const uint8_t*>(file_.data()) + pos_;
    uint32_t id = h[0] | (h[1] << 8);
    uint32_t size = h[2] | (h[3] << 8) | (h[4] << 16);
    uint32_t arg = h[6] | (h[7] << 8);
    // Tested ahead of the size, so the size field of such a header is not checked.
    if (id == kRoqFileHeader) {
        // A second file header ends the pass without data of its own.
        pos_ = file_.size();
        return RoqChunkResult::END_OF_PASS;
    }
    if (size == 0 || size > 65536) {
        throw BadROQException("bad frame data size");
    }
    if (file_.size() - pos_ - 8 < size) {
        throw BadROQException("file truncated");
    }
    const uint8_t* data = h + 8;
    // The position moves before the chunk is handled, so a chunk whose handler throws still counts
    // as consumed.
    pos_ += 8 + size;
    switch (id) {
    case kRoqQuadInfo:
        FrameSize(data, size);
        return RoqChunkResult::OTHER;
    case kRoqQuadCodebook:
        Codebook(data, size, arg);
        return RoqChunkResult::OTHER;
    case kRoqQuadVq:
        Frame(data, size, arg);
        return RoqChunkResult::FRAME;
    case kRoqQuadJpeg:
        return RoqChunkResult::OTHER;
    case kRoqQuadHang:
        throw BadROQException("ROQ_QUAD_HANG not implemented");
    case kRoqSoundMono:
    case kRoqSoundStereo:
        return RoqChunkResult::SOUND;
    case kRoqPacket:
        throw BadROQException("ROQ_PACKET not implemented");
    default:
        throw BadROQException("unknown roq_id command");
    }
}

void RoqDecoder::FrameSize(const uint8_t* data, size_t size) {
    if (framesDecoded_ != -1) {
        throw BadROQException("ROQ_QUAD_INFO may not appear twice");
    }
    // Only the first size chunk sets the dimensions; on later passes its data is not looked at,
    // and it merely allows pictures again.
    if (width_ == 0) {
        if (size < 4) {
            throw BadROQException("invalid dimensions");
        }
        int w = data[0] | (data[1] << 8);
        int h = data[2] | (data[3] << 8);
        // Multiples of 16 let whole 16x16 squares tile the picture, and the 4096 cap keeps byte
        // offsets below 67108864, within 32 bits.
        if (w == 0 || w > 4096 || h < 1 || h > 4096 || w % 16 || h % 16) {
            throw BadROQException("invalid dimensions");
        }
        width_ = w;
        height_ = h;
        pitch_ = static_cast<size_t>(w) * 4;
        previous_.assign(pitch_ * h, 0);
        current_.assign(pitch_ * h, 0);
        blockOrder_.clear();
        for (int my = 0; my < h; my += 16) {
            for (int mx = 0; mx < w; mx += 16) {
                // Each 8x8 block adds five byte offsets: its own, then those of its four 4x4
                // quarters. In a 32-wide picture (pitch 128), block 3 of the second square starts
                // at x 24, y 8, giving 8 * 128 + 24 * 4 = 1120; its last quarter is at 1648.
                for (int b = 0; b < 4; b++) {
                    int bx = mx + (b & 1) * 8, by = my + (b >> 1) * 8;
                    blockOrder_.push_back(static_cast<uint32_t>(by * pitch_ + bx * 4));
                    for (int q = 0; q < 4; q++) {
                        int qx = bx + (q & 1) * 4, qy = by + (q >> 1) * 4;
                        blockOrder_.push_back(static_cast<uint32_t>(qy * pitch_ + qx * 4));
                    }
                }
            }
        }
    }
    framesDecoded_ = 0;
}

// For y, u and v all 128 the sums are 8301, 8221 and 8313, which gives (129, 128, 129).
void RoqDecoder::YuvToRgba(int y, int u, int v, uint8_t* out) const {
    const YuvTables& t = Tables();
    out[0] = Clamp(t.y64[y] + t.rv[v]);
    out[1] = Clamp(t.y64[y] + t.gu[u] + t.gv[v]);
    out[2] = Clamp(t.y64[y] + t.bu[u]);
    out[3] = 255;
}

void RoqDecoder::Codebook(const uint8_t* data, size_t size, uint32_t arg) {
    uint32_t n2, n4;
    if (arg == 0) {
        n2 = n4 = 256;
    } else {
        // The high byte counts 2x2 cells, with 0 meaning 256; the low byte counts 4x4 cells, where
        // 0 stays 0 unless the whole argument is 0. So 0x0210 means 2 and 16, and the chunk must
        // hold 12 or 76 bytes.
        n2 = (arg >> 8) & 255;
        if (n2 == 0) {
            n2 = 256;
        }
        n4 = arg & 255;
    }
    if (size < 6 * n2) {
        throw BadROQException("not enough data for codebook");
    }
    if (size != 6 * n2 && size != 6 * n2 + 4 * n4) {
        throw BadROQException("wrong data size for codebook");
    }
    haveCodebook_ = true;
    // Cells beyond the count keep their earlier contents.
    for (uint32_t i = 0; i < n2; i++) {
        const uint8_t* c = data + 6 * i;
        for (int p = 0; p < 4; p++) {
            YuvToRgba(c[p], c[4], c[5], &cells2_[i * 16 + p * 4]);
        }
    }
    if (size == 6 * n2) {
        return;
    }
    const uint8_t* q = data + 6 * n2;
    for (uint32_t i = 0; i < n4; i++) {
        uint8_t* cell = &cells4_[i * 64];
        for (int part = 0; part < 4; part++) {
            // The index is one byte and there are 256 cells, so it can't leave the table. Texels
            // are copied, so a later change of a 2x2 cell doesn't reach 4x4 cells already built.
            const uint8_t* two = &cells2_[q[4 * i + part] * 16];
            int ox = (part & 1) * 2, oy = (part >> 1) * 2;
            for (int p = 0; p < 4; p++) {
                int x = ox + (p & 1), y = oy + (p >> 1);
                std::memcpy(cell + (y * 4 + x) * 4, two + p * 4, 4);
            }
        }
        // The 8x8 cell is the 4x4 one doubled: texel x 3, y 5 comes from x 1, y 2.
        uint8_t* big = &cells8_[i * 256];
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 8; x++) {
                std::memcpy(big + (y * 8 + x) * 4, cell + ((y / 2) * 4 + x / 2) * 4, 4);
            }
        }
    }
}

void RoqDecoder::CopyCell(const uint8_t* cell, size_t cellBytes, int side, uint32_t offset) {
    // Cells of no codebook are the cleared ones: a frame drawn from them is
    // black, so it is refused like a frame before its size.
    if (!haveCodebook_) {
        throw BadROQException("ROQ_QUAD_CODEBOOK must appear before first frame");
    }
    size_t row = static_cast<size_t>(side) * 4;
    for (int y = 0; y < side; y++) {
        ROQ_CheckedCopy(current_.data(), current_.size(), offset + y * pitch_, cell, cellBytes, y * row, row);
    }
}

void RoqDecoder::MotionCopy(uint32_t offset, int32_t motion, int side) {
    int64_t src = static_cast<int64_t>(offset) + motion;
    // A negative start must be caught before the cast to size_t; a run past the end is caught by
    // ROQ_CheckedCopy. Offsets are linear, so a vector across a side edge reads from the
    // neighbouring row instead of throwing.
    if (src < 0) {
        throw BadROQException("checked_memcpy out of bounds");
    }
    size_t row = static_cast<size_t>(side) * 4;
    for (int y = 0; y < side; y++) {
        ROQ_CheckedCopy(current_.data(), current_.size(), offset + y * pitch_, previous_.data(), previous_.size(),
                        static_cast<size_t>(src) + y * pitch_, row);
    }
}

void RoqDecoder::Frame(const uint8_t* data, size_t size, uint32_t arg) {
    if (framesDecoded_ < 0) {
        throw BadROQException("ROQ_QUAD_INFO must appear before first frame");
    }
    // Both halves of the argument are signed bytes: 0x01FF means 1 and -1.
    int meanX = static_cast<int8_t>(arg >> 8);
    int meanY = static_cast<int8_t>(arg & 255);
    for (int m = 0; m < 256; m++) {
        // The high four bits of the motion byte move x, the low four y. With zero means, 0x88
        // stays in place, and 0x79 is one right and one up: -128 + 4 = -124 bytes at pitch 128.
        int dx = 8 - (m >> 4) - meanX;
        int dy = 8 - (m & 15) - meanY;
        motion_[m] = dy * static_cast<int32_t>(pitch_) + dx * 4;
    }
    FrameReader in(data, size);
    for (size_t i = 0; i + 4 < blockOrder_.size(); i += 5) {
        uint32_t offset = blockOrder_[i];
        switch (in.Code()) {
        // The block keeps what current_ holds, which after the swaps is the picture before the
        // previous one, or zeros at the start of a pass.
        case 0:
            break;
        case 1:
            MotionCopy(offset, motion_[in.Byte()], 8);
            break;
        case 2:
            CopyCell(&cells8_[in.Byte() * 256], 256, 8, offset);
            break;
        case 3:
            for (int q = 1; q <= 4; q++) {
                uint32_t sub = blockOrder_[i + q];
                switch (in.Code()) {
                case 0:
                    break;
                case 1:
                    MotionCopy(sub, motion_[in.Byte()], 4);
                    break;
                case 2:
                    CopyCell(&cells4_[in.Byte() * 64], 64, 4, sub);
                    break;
                case 3:
                    for (int part = 0; part < 4; part++) {
                        // Two rows down for the lower parts and 8 bytes, two texels, right for the
                        // odd ones: part 3 at pitch 128 is sub + 264.
                        uint32_t at = sub + (part >> 1) * 2 * static_cast<uint32_t>(pitch_) + (part & 1) * 8;
                        CopyCell(&cells2_[in.Byte() * 16], 16, 2, at);
                    }
                    break;
                }
            }
            break;
        }
    }
    frameDecoded_ = true;
    framesDecoded_++;
    // Swapping last means that an exception midway leaves the last finished picture and the
    // counter as they were. A data pointer taken from Frame() earlier now points at the buffer the
    // next picture is drawn into.
    previous_.swap(current_);
}

void ROQ_CheckedCopy8(const uint8_t* block, size_t blockOffset, uint8_t* dest, size_t destSize, size_t destOffset) {
    // An empty destination is bad video data, not a program fault: the
    // decoder's own error ends the video instead of the process.
    if (!dest || destSize == 0) {
        throw BadROQException("ROQ checked_memcpy: zero-length buffer");
    }
    // The block's length is taken as 4096 and not checked, so the caller must supply that many
    // bytes. The last valid offset is 4088.
    ROQ_CheckedCopy(dest, destSize, destOffset, block, 4096, blockOffset, 8);
}
