/*
 * Records the rendered picture into an AVI file, one chunk per frame. CL_OpenVideoCapture writes a
 * provisional header and starts a second file for the index, because the AVI index has to follow
 * the frames. CL_TakeVideoFrame lends the renderer two buffers, and CL_WriteVideoFrame appends a
 * frame to the video and a 16-byte entry to the index file. CL_FinishVideoCapture joins the two
 * and writes the header again over the first one, now with the real counts. One shared record
 * holds the state, so only one capture can run at a time.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"

#include <cstring>
#include <limits>

namespace {

constexpr int AVI_HEADER_SIZE = 224;
// The movi list starts here: 12 bytes of RIFF header and a 200-byte hdrl list make 212, and the
// list's own 12 bytes bring the header to 224. A field added to or taken from BuildHeader moves
// both numbers.
constexpr int AVI_MOVI_OFFSET = 212;
constexpr int MAX_CHUNK_DEPTH = 16;
constexpr int INDEX_COPY_BLOCK = 2048;

struct AviRecording {
    bool recording = false;
    fileHandle_t video = 0;
    fileHandle_t index = 0;
    std::string fileName;
    // Bytes in the video file so far, header included. Chunk offsets are derived from it, so it
    // must grow with every frame written.
    int fileSize = 0;
    int moviOffset = 0;
    // Counts the four bytes of the movi tag and the chunks after it, but not the list's own tag
    // and length.
    int moviSize = 0;
    int indexEntries = 0;
    int frameRate = 0;
    int framePeriod = 0;
    int width = 0;
    int height = 0;
    int videoFrames = 0;
    int maxFrameSize = 0;
    bool motionJpeg = false;

    // Header positions of the lists still open, innermost last; EndChunk pops one to fill in its
    // length.
    std::array<int, MAX_CHUNK_DEPTH> chunkStack{};
    int chunkTop = 0;
    std::array<uint8_t, AVI_HEADER_SIZE + 32> header{};
    int headerIndex = 0;

    std::vector<uint8_t> captureBuffer;
    std::vector<uint8_t> encodeBuffer;
};

AviRecording& Avi() {
    static AviRecording avi;
    return avi;
}

// A short write counts as a failure, since missing bytes would shift later chunks away from their
// index entries.
void WriteOrDrop(fileHandle_t handle, const void* data, int length) {
    if (FS_Write(data, length, handle) != length) {
        Sys::Drop("Failed to write avi file");
    }
}

void Put4(AviRecording& avi, uint32_t value) {
    uint8_t* p = avi.header.data() + avi.headerIndex;
    p[0] = value & 0xff;
    p[1] = (value >> 8) & 0xff;
    p[2] = (value >> 16) & 0xff;
    p[3] = (value >> 24) & 0xff;
    avi.headerIndex += 4;
}

void Put2(AviRecording& avi, uint16_t value) {
    uint8_t* p = avi.header.data() + avi.headerIndex;
    p[0] = value & 0xff;
    p[1] = (value >> 8) & 0xff;
    avi.headerIndex += 2;
}

void PutTag(AviRecording& avi, const char* tag) {
    std::memcpy(avi.header.data() + avi.headerIndex, tag, 4);
    avi.headerIndex += 4;
}

void PutZeros(AviRecording& avi, int count) {
    std::memset(avi.header.data() + avi.headerIndex, 0, count);
    avi.headerIndex += count;
}

void StartChunk(AviRecording& avi, const char* tag) {
    if (avi.chunkTop == MAX_CHUNK_DEPTH) {
        Sys::Drop("ERROR: Top of chunkstack breached");
    }
    avi.chunkStack[avi.chunkTop++] = avi.headerIndex;
    PutTag(avi, tag);
    Put4(avi, 0);
}

// The length leaves out the eight bytes of tag and length: the hdrl list runs from 12 to 212, so
// it gets 192. The position is then rounded up to an even one, while the stored length stays
// unrounded.
void EndChunk(AviRecording& avi) {
    if (avi.chunkTop <= 0) {
        Sys::Drop("ERROR: Bottom of chunkstack breached");
    }
    int end = avi.headerIndex;
    int start = avi.chunkStack[--avi.chunkTop];
    avi.headerIndex = start + 4;
    Put4(avi, static_cast<uint32_t>(end - start - 8));
    avi.headerIndex = (end + 1) & ~1;
}

// The 224 header bytes with the counts as they stand.
void BuildHeader(AviRecording& avi) {
    // Starting from zero lets the header be built twice, at open and at finish, with one layout,
    // so the second copy fits exactly over the first.
    avi.headerIndex = 0;
    avi.chunkTop = 0;
    uint32_t compression = 0;
    std::memcpy(&compression, "MJPG", 4);
    if (!avi.motionJpeg) {
        compression = 0;
    }

    PutTag(avi, "RIFF");
    // This length and that of the movi list stay zero here; CL_FinishVideoCapture patches both
    // once the sizes are known.
    Put4(avi, 0);
    PutTag(avi, "AVI ");
    StartChunk(avi, "LIST");
    PutTag(avi, "hdrl");
    PutTag(avi, "avih");
    Put4(avi, 56);
    Put4(avi, static_cast<uint32_t>(avi.framePeriod));
    Put4(avi, static_cast<uint32_t>(static_cast<int64_t>(avi.maxFrameSize) * avi.frameRate));
    Put4(avi, 0);
    Put4(avi, 0x110);
    Put4(avi, static_cast<uint32_t>(avi.videoFrames));
    Put4(avi, 0);
    Put4(avi, 1);
    Put4(avi, static_cast<uint32_t>(avi.maxFrameSize));
    Put4(avi, static_cast<uint32_t>(avi.width));
    Put4(avi, static_cast<uint32_t>(avi.height));
    PutZeros(avi, 16);

    StartChunk(avi, "LIST");
    PutTag(avi, "strl");
    PutTag(avi, "strh");
    Put4(avi, 56);
    PutTag(avi, "vids");
    Put4(avi, compression);
    PutZeros(avi, 12);
    Put4(avi, 1);
    Put4(avi, static_cast<uint32_t>(avi.frameRate));
    Put4(avi, 0);
    Put4(avi, static_cast<uint32_t>(avi.videoFrames));
    Put4(avi, static_cast<uint32_t>(avi.maxFrameSize));
    Put4(avi, 0xFFFFFFFFu);
    Put4(avi, 0);
    Put2(avi, 0);
    Put2(avi, 0);
    Put2(avi, static_cast<uint16_t>(avi.width));
    Put2(avi, static_cast<uint16_t>(avi.height));
    PutTag(avi, "strf");
    Put4(avi, 40);
    Put4(avi, 40);
    Put4(avi, static_cast<uint32_t>(avi.width));
    Put4(avi, static_cast<uint32_t>(avi.height));
    Put2(avi, 1);
    Put2(avi, 24);
    Put4(avi, compression);
    int64_t pixels = static_cast<int64_t>(avi.width) * avi.height;
    Put4(avi, static_cast<uint32_t>(avi.motionJpeg ? pixels : pixels * 3));
    PutZeros(avi, 16);
    EndChunk(avi);
    EndChunk(avi);

    avi.moviOffset = avi.headerIndex;
    StartChunk(avi, "LIST");
    PutTag(avi, "movi");
}

void PutLE32(uint8_t* p, uint32_t value) {
    p[0] = value & 0xff;
    p[1] = (value >> 8) & 0xff;
    p[2] = (value >> 16) & 0xff;
    p[3] = (value >> 24) & 0xff;
}

}  // namespace

bool CL_OpenVideoCapture(const char* fileName) {
    AviRecording& avi = Avi();
    if (avi.recording) {
        return false;
    }
    avi = AviRecording();
    int frameRate = Cvar_GetInteger("cl_aviFrameRate");
    if (frameRate < 1) {
        Log::Warn("cl_aviFrameRate must be ≥ 1");
        return false;
    }
    avi.video = FS_OpenWriteHandle(fileName, true);
    if (!avi.video) {
        return false;
    }
    std::string indexName = fmt::sprintf("%s.index.dat", fileName);
    avi.index = FS_OpenWriteHandle(indexName.c_str(), true);
    if (!avi.index) {
        FS_CloseHandle(avi.video);
        avi.video = 0;
        return false;
    }
    const ClientStatic& cls = CL_Static();
    avi.fileName = std::string(fileName).substr(0, 63);
    avi.width = cls.glconfig.vidWidth;
    avi.height = cls.glconfig.vidHeight;
    avi.frameRate = frameRate;
    avi.framePeriod = 1000000 / frameRate;
    avi.motionJpeg = Cvar_GetInteger("cl_aviMotionJpeg") != 0;

    int64_t width = std::max(avi.width, 0), height = std::max(avi.height, 0);
    // Each row gets three bytes a pixel plus 15 spare, with 15 more at the end. The encode rows
    // round up to a multiple of four: a width of 1366 needs 4098 bytes and gets 4100. A negative
    // size counts as zero.
    avi.captureBuffer.assign(static_cast<size_t>(height * (width * 3 + 15) + 15), 0);
    avi.encodeBuffer.assign(static_cast<size_t>(height * ((width * 3 + 3) & ~int64_t(3))), 0);

    // From here on the handles are the recording's: a failed write drops,
    // and the drop's disconnect closes them through CL_CloseAVI.
    avi.recording = true;
    CL_Static().aviCapturing = true;
    BuildHeader(avi);
    WriteOrDrop(avi.video, avi.header.data(), AVI_HEADER_SIZE);
    avi.fileSize = AVI_HEADER_SIZE;

    uint8_t indexHeader[8] = {'i', 'd', 'x', '1', 0, 0, 0, 0};
    WriteOrDrop(avi.index, indexHeader, sizeof(indexHeader));
    avi.moviSize = 4;
    return true;
}

bool CL_IsCapturingVideo() {
    return Avi().recording;
}

void CL_WriteVideoFrame(const uint8_t* bytes, int length) {
    AviRecording& avi = Avi();
    if (!avi.recording || length < 0 || (length > 0 && !bytes)) {
        return;
    }
    // In 64 bits: near the 2 GB limit the 32-bit sum would wrap and pass.
    int64_t projected = static_cast<int64_t>(avi.fileSize) + 16 * static_cast<int64_t>(avi.indexEntries) +
                        length + 14;
    if (projected > std::numeric_limits<int32_t>::max()) {
        // Copied before the reopen, because CL_OpenVideoCapture resets the record that holds
        // fileName. The capture goes on in a file with an underscore added to its name.
        std::string next = avi.fileName + "_";
        CL_FinishVideoCapture();
        CL_OpenVideoCapture(next.c_str());
        return;
    }
    // Index offsets count from the movi tag at byte 220, so the first frame, at 224, gets 4. If it
    // has 5 bytes it takes 14 with header and padding, and the second frame gets 18.
    int chunkOffset = avi.fileSize - AVI_MOVI_OFFSET - 8;
    uint8_t chunkHeader[8] = {'0', '0', 'd', 'c'};
    PutLE32(chunkHeader + 4, static_cast<uint32_t>(length));
    WriteOrDrop(avi.video, chunkHeader, sizeof(chunkHeader));
    WriteOrDrop(avi.video, bytes, length);
    int padded = length;
    if (length & 1) {
        uint8_t zero = 0;
        WriteOrDrop(avi.video, &zero, 1);
        padded++;
    }
    avi.videoFrames++;
    avi.fileSize += padded + 8;
    avi.moviSize += padded + 8;
    avi.maxFrameSize = std::max(avi.maxFrameSize, length);

    uint8_t entry[16] = {'0', '0', 'd', 'c'};
    PutLE32(entry + 4, 0x10);
    PutLE32(entry + 8, static_cast<uint32_t>(chunkOffset));
    PutLE32(entry + 12, static_cast<uint32_t>(length));
    WriteOrDrop(avi.index, entry, sizeof(entry));
    avi.indexEntries++;
}

void CL_FinishVideoCapture() {
    AviRecording& avi = Avi();
    if (!avi.recording) {
        return;
    }
    // Cleared before any write, so a CL_CloseAVI reached from a failed write below returns at once
    // instead of finishing again.
    avi.recording = false;
    CL_Static().aviCapturing = false;
    std::string indexName = fmt::sprintf("%s.index.dat", avi.fileName);

    uint8_t length[4];
    PutLE32(length, static_cast<uint32_t>(16 * avi.indexEntries));
    // Goes back to byte 4, where opening left a zero for the length of the idx1 chunk. At 16 bytes
    // an entry, 100 frames give 1600.
    FS_Seek(avi.index, 4, 2);
    WriteOrDrop(avi.index, length, 4);
    // Closed before it is read back, so that the entries are all in the file by then.
    FS_CloseHandle(std::exchange(avi.index, 0));

    std::error_code err;
    FS::File index = FS::HomePath::OpenWithMode(indexName, FS::OpenMode::READ, err);
    int64_t indexSize = err || !index ? 0 : index.Length(err);
    if (err || indexSize <= 0) {
        avi.captureBuffer.clear();
        avi.encodeBuffer.clear();
        FS_CloseHandle(std::exchange(avi.video, 0));
        return;
    }
    std::array<uint8_t, INDEX_COPY_BLOCK> block;
    for (;;) {
        size_t n = index.Read(block.data(), block.size(), err);
        if (err) {
            Sys::Drop("Failed to write avi file");
        }
        if (n == 0) {
            break;
        }
        // The video handle still stands behind the last frame, so the index lands there; the seek
        // to the header has to wait until the copy is over. fileSize grows too, as the RIFF length
        // covers the index.
        WriteOrDrop(avi.video, block.data(), static_cast<int>(n));
        avi.fileSize += static_cast<int>(n);
    }
    index.Close(err);
    FS_DeleteHomeFile(indexName.c_str());

    FS_Seek(avi.video, 0, 2);
    BuildHeader(avi);
    PutLE32(avi.header.data() + 4, static_cast<uint32_t>(avi.fileSize - 8));
    PutLE32(avi.header.data() + AVI_MOVI_OFFSET + 4, static_cast<uint32_t>(avi.moviSize));
    WriteOrDrop(avi.video, avi.header.data(), AVI_HEADER_SIZE);

    avi.captureBuffer.clear();
    avi.encodeBuffer.clear();
    FS_CloseHandle(std::exchange(avi.video, 0));
    Log::Notice("Wrote %d:%d frames to %s", avi.videoFrames, 0, avi.fileName);
}

void CL_CloseAVI() {
    CL_FinishVideoCapture();
}

void CL_TakeVideoFrame() {
    AviRecording& avi = Avi();
    if (!avi.recording) {
        return;
    }
    // The size is the one taken at open, for which the buffers were made, even if the window has
    // changed since.
    if (const RendererExports* re = CL_Renderer(); re && re->TakeVideoFrame) {
        re->TakeVideoFrame(avi.width, avi.height, avi.captureBuffer.data(), avi.encodeBuffer.data(),
                           avi.motionJpeg);
    }
}
