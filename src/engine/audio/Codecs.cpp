/*
 * Turns the bytes of sound files into AudioData. LoadSoundCodec picks a reader by extension or by
 * the earliest package with a matching file; the reader loads the whole file into memory and
 * decodes it there. WAV is parsed by hand, while opusfile and vorbisfile pull input from a
 * MemoryStream through the read callbacks. A file that cannot be opened or is unsupported gives
 * empty data, but a stream that breaks off later keeps what was decoded.
 */
#include <cerrno>
#include <cstring>

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include "audio/AudioPrivate.h"
#include "filesystem/filesystem.h"

namespace Audio {

namespace {

// The casts to uint8_t prevent sign extension of bytes from 0x80 up where char is signed: 44 AC 00
// 00 gives 44100. There is no range check, so at + 3 must lie inside bytes.
uint32_t Little32(std::string_view bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

uint16_t Little16(std::string_view bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

AudioData MakeData(int rate, int depth, int channels, std::vector<char> samples) {
    AudioData data;
    data.sampleRate = rate;
    data.byteDepth = depth;
    data.numberOfChannels = channels;
    // Taken before the move below, which would leave samples empty.
    data.size = static_cast<int>(samples.size());
    data.rawSamples = std::move(samples);
    return data;
}

// Decoders stop at 1 GiB of samples: the size field is a signed 32-bit
// number.
constexpr size_t MAX_DECODED = size_t(1) << 30;

}  // namespace

// Expects the format chunk right after the WAVE label, so its fields have fixed offsets: channels
// at 22, rate at 24, bits per sample at 34. Each length test must precede the read it guards, as
// substr throws when it starts past the end.
AudioData ReadWav(Str::StringRef name, std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(8, 4) != "WAVE") {
        audioLogger.Warn("The format label in %s is not \"WAVE\".", name);
        return {};
    }
    if (bytes.size() < 16 || bytes.substr(12, 4) != "fmt ") {
        audioLogger.Warn("The Chunk1ID in %s is not \"fmt\".", name);
        return {};
    }
    // Too short for the format fields: nothing past the end is read.
    if (bytes.size() < 36) {
        audioLogger.Warn("Error in reading %s.", name);
        return {};
    }
    int channels = Little16(bytes, 22);
    if (channels != 1 && channels != 2) {
        audioLogger.Warn("%s has an unsupported number of channels.", name);
        return {};
    }
    int sampleRate = static_cast<int32_t>(Little32(bytes, 24));
    // Bits to bytes: 8 gives 1 and 16 gives 2, while 24 gives 3 and is refused.
    int byteDepth = Little16(bytes, 34) / 8;
    if (byteDepth != 1 && byteDepth != 2) {
        audioLogger.Warn("%s has an unsupported bytedepth.", name);
        return {};
    }
    size_t dataAt = bytes.find("data", 36);
    if (dataAt == std::string_view::npos) {
        audioLogger.Warn("Could not find the data chunk in %s", name);
        return {};
    }
    if (bytes.size() - dataAt < 8) {
        audioLogger.Warn("Error in reading %s.", name);
        return {};
    }
    int64_t dataSize = static_cast<int32_t>(Little32(bytes, dataAt + 4));
    // A size field of 2^31 or more turns negative and fails the first test. In a 1000-byte file
    // with dataAt 36, up to 1000 - 36 - 8 = 956 bytes are accepted; more would be copied from past
    // the end.
    if (dataSize < 1 || sampleRate < 1 || static_cast<uint64_t>(dataSize) > bytes.size() - dataAt - 8) {
        audioLogger.Warn("Error in reading %s.", name);
        return {};
    }
    const char* samples = bytes.data() + dataAt + 8;
    return MakeData(sampleRate, byteDepth, channels, std::vector<char>(samples, samples + dataSize));
}

int OpusReadCallback(void* stream, unsigned char* buffer, int count) {
    if (buffer == nullptr) {
        errno = EFAULT;
        return 0;
    }
    if (count == 0) {
        errno = 0;
        return 0;
    }
    auto* s = static_cast<MemoryStream*>(stream);
    // A position beyond size has to be excluded here, or the unsigned subtraction below would wrap
    // to a huge length.
    if (s == nullptr || s->data == nullptr || count < 0 || s->position > s->size) {
        errno = EBADF;
        return 0;
    }
    size_t n = std::min(static_cast<size_t>(count), s->size - s->position);
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    return static_cast<int>(n);
}

// Works like fread and answers items, not bytes. When it answers 0, vorbisfile looks at errno to
// tell a read error from the end of the data.
size_t VorbisReadCallback(void* buffer, size_t itemSize, size_t itemCount, void* stream) {
    if (buffer == nullptr) {
        errno = EFAULT;
        return 0;
    }
    if (itemSize == 0 || itemCount == 0) {
        errno = 0;
        return 0;
    }
    auto* s = static_cast<MemoryStream*>(stream);
    if (s == nullptr || s->data == nullptr || s->position > s->size) {
        errno = EBADF;
        return 0;
    }
    // Caps the request when the product would overflow; the next line limits it to what is left.
    size_t wanted = itemSize > SIZE_MAX / itemCount ? SIZE_MAX : itemSize * itemCount;
    size_t n = std::min(wanted, s->size - s->position);
    if (n == 0) {
        return 0;
    }
    std::memcpy(buffer, s->data + s->position, n);
    s->position += n;
    // Rounds up so that a partial last item counts: 10 bytes at item size 4 give (10 + 3) / 4 = 3.
    return (n + itemSize - 1) / itemSize;
}

AudioData DecodeOpus(Str::StringRef name, std::string_view bytes) {
    // Must outlive the decoder that reads through it, hence its place before owner. With no seek
    // callback the data is read forward only.
    MemoryStream stream{bytes.data(), bytes.size(), 0};
    OpusFileCallbacks callbacks{OpusReadCallback, nullptr, nullptr, nullptr};
    int error = 0;
    OggOpusFile* file = op_open_callbacks(&stream, &callbacks, nullptr, 0, &error);
    if (file == nullptr) {
        audioLogger.Warn("Error while reading %s", name);
        return {};
    }
    std::unique_ptr<OggOpusFile, void (*)(OggOpusFile*)> owner(file, op_free);
    const OpusHead* head = op_head(file, -1);
    if (head == nullptr) {
        audioLogger.Warn("Could not read OpusHead in %s", name);
        return {};
    }
    if (head->stream_count != 1) {
        audioLogger.Warn("Only one stream is supported in Opus files: %s", name);
        return {};
    }
    int channels = head->channel_count;
    if (channels != 1 && channels != 2) {
        audioLogger.Warn("Only mono and stereo Opus files are supported: %s", name);
        return {};
    }
    std::vector<char> samples;
    // 5760 samples per channel are 120 ms at 48 kHz, the longest Opus packet, so one read can take
    // a whole packet.
    std::vector<opus_int16> chunk(5760 * channels);
    // Tested before each read, so the total can pass the limit by less than one chunk, which the
    // int size field still holds.
    while (samples.size() < MAX_DECODED) {
        int got = op_read(file, chunk.data(), static_cast<int>(chunk.size()), nullptr);
        if (got <= 0) {
            break;
        }
        const char* from = reinterpret_cast<const char*>(chunk.data());
        // op_read counts samples per channel: 960 from a stereo file are 960 * 2 * 2 = 3840 bytes.
        samples.insert(samples.end(), from, from + size_t(got) * channels * 2);
    }
    return MakeData(48000, 2, channels, std::move(samples));
}

AudioData DecodeOgg(Str::StringRef name, std::string_view bytes) {
    MemoryStream stream{bytes.data(), bytes.size(), 0};
    ov_callbacks callbacks{VorbisReadCallback, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) {
        audioLogger.Warn("Error while reading %s", name);
        return {};
    }
    // Made only after a successful open. The object itself is on the stack, so ov_clear frees just
    // what it holds.
    std::unique_ptr<OggVorbis_File, int (*)(OggVorbis_File*)> owner(&file, ov_clear);
    if (ov_streams(&file) != 1) {
        audioLogger.Warn("Unsupported number of streams in %s.", name);
        return {};
    }
    vorbis_info* info = ov_info(&file, 0);
    if (info == nullptr) {
        audioLogger.Warn("Could not read vorbis_info in %s.", name);
        return {};
    }
    // Would be uploaded as mono and play garbled.
    if (info->channels < 1 || info->channels > 2) {
        audioLogger.Warn("%s has an unsupported number of channels.", name);
        return {};
    }
    std::vector<char> samples;
    char chunk[4096];
    int section = 0;
    while (samples.size() < MAX_DECODED) {
        // Asks for little-endian, 2-byte, signed samples. Unlike op_read, the result is already in
        // bytes.
        long got = ov_read(&file, chunk, sizeof(chunk), 0, 2, 1, &section);
        if (got <= 0) {
            break;
        }
        samples.insert(samples.end(), chunk, chunk + got);
    }
    return MakeData(static_cast<int>(info->rate), 2, info->channels, std::move(samples));
}

namespace {

bool ReadWhole(Str::StringRef name, std::string& out) {
    std::error_code err;
    out = FS::PakPath::ReadFile(name, err);
    if (err) {
        audioLogger.Warn("Failed to open %s: %s", name, err.message());
        return false;
    }
    return true;
}

struct Codec {
    const char* extension;
    AudioData (*load)(Str::StringRef name);
};

// The order decides ties in FindCodecForFile, whose result is an index into this table.
const Codec codecs[] = {
    {".wav", LoadWavCodec},
    {".opus", LoadOpusCodec},
    {".ogg", LoadOggCodec},
};

// The reader whose file exists in the earliest loaded package, ".wav" before
// ".opus" before ".ogg" within one package; -1 when none exists.
int FindCodecForFile(const std::string& name) {
    const auto& paks = FS::PakPath::GetLoadedPaks();
    int found = -1;
    size_t foundPak = 0;
    for (int i = 0; i < int(std::size(codecs)); i++) {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(fmt::sprintf("%s%s", name, codecs[i].extension));
        if (pak == nullptr) {
            continue;
        }
        // The pointer distance is the package's place in load order, which relies on LocateFile
        // pointing into this same list.
        size_t index = static_cast<size_t>(pak - paks.data());
        // Strict, so the earlier codec wins within one package. With .wav in package 3 and .ogg in
        // package 1, .ogg is taken.
        if (found < 0 || index < foundPak) {
            found = i;
            foundPak = index;
        }
    }
    return found;
}

}  // namespace

AudioData LoadWavCodec(Str::StringRef name) {
    std::string bytes;
    if (!ReadWhole(name, bytes)) {
        return {};
    }
    return ReadWav(name, bytes);
}

AudioData LoadOpusCodec(Str::StringRef name) {
    std::string bytes;
    if (!ReadWhole(name, bytes)) {
        return {};
    }
    return DecodeOpus(name, bytes);
}

AudioData LoadOggCodec(Str::StringRef name) {
    std::string bytes;
    if (!ReadWhole(name, bytes)) {
        return {};
    }
    return DecodeOgg(name, bytes);
}

// Tries the exact name, then the full name plus each extension, since a dot may belong to the base
// name, and last the name without its extension. If hit.wav is missing but hit.ogg exists, the
// first search looks for hit.wav.wav and its like, and the second finds hit.ogg.
AudioData LoadSoundCodec(Str::StringRef nameRef) {
    std::string name = nameRef.str();
    std::string ext = FS::Path::Extension(name);
    if (ext == "/") {
        ext.clear();
    }
    if (!ext.empty()) {
        for (const Codec& codec : codecs) {
            if (ext == codec.extension && FS::PakPath::FileExists(name)) {
                return codec.load(name);
            }
        }
    }
    int i = FindCodecForFile(name);
    if (!ext.empty() && i == -1) {
        name = FS::Path::StripExtension(name);
        i = FindCodecForFile(name);
    }
    if (i < 0) {
        if (FS::PakPath::FileExists(name)) {
            audioLogger.Warn("No codec available for opening %s.", name);
        } else {
            audioLogger.Notice("Sound file '%s' not found.", name);
        }
        return {};
    }
    return codecs[i].load(name + codecs[i].extension);
}

}  // namespace Audio
