// In-band download blocks from a server, in a temporary home path: the
// input is a list of blocks (their numbers, announced sizes, lengths and
// bytes), in any order and past any size. Whatever a server sends, the
// partial file never holds more than the announced size (or the fixed limit
// without one), and a download the client gives up leaves no file behind.
// Redirects stay out: they would reach for the network.

#include "client/ClientLocal.h"
#include "client/Download.h"
#include "client/Periphery.h"
#include "filesystem/filesystem.h"
#include "support/TempHome.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char* LOCAL_NAME = "pkg/fuzz_1.0.kzp";

struct Setup {
    Setup() : home(folder.Path()) {
        FS::Initialize(home, home, {});
        for (const char* name : {"cl_downloadName", "cl_downloadSize", "cl_downloadCount", "cl_downloadTime"}) {
            Cvar_GetOrCreate(name, "", 0);
        }
    }
    FuzzSupport::TempHome folder{"download"};
    std::string home;
};

// Reads the input a byte at a time, zeros past its end.
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> buffer(MAX_MSGLEN);
    return buffer;
}

// The size of the partial file, or -1 without one.
int64_t PartialSize(const Setup& setup) {
    std::error_code err;
    auto size = std::filesystem::file_size(setup.home + "/" + LOCAL_NAME + ".tmp", err);
    return err ? -1 : static_cast<int64_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size > 4096) {
        return 0;
    }
    ClientConnection& clc = CL_Connection();
    clc = ClientConnection();
    CL_Static().state = CA_DOWNLOADING;
    clc.downloadList.emplace_back(LOCAL_NAME, "fuzz_1.0_00000001.kzp");
    clc.downloadListFromServer = true;
    CL_NextDownload();

    Bytes in{data, size};
    int64_t announced = 0;
    // The block the client waits for: only the first one's size counts.
    int expected = 0;
    bool dropped = false;
    while (in.More() && !dropped) {
        uint8_t kind = in.Next();
        msg_t msg;
        InitNetMessage(&msg, Buffer().data(), MAX_MSGLEN);
        int block = 0;
        if (kind & 1) {
            block = ((in.Next() << 8) | in.Next()) & 0x7FFF;
        }
        MSG_WriteInt16(&msg, block);
        if (block == 0) {
            // Small sizes, so that the blocks reach them; a negative one
            // comes with the server's error text.
            int32_t value = static_cast<int8_t>(in.Next());
            if (kind & 2) {
                value *= 4099;
            }
            MSG_WriteInt32(&msg, value);
            if (value < 0) {
                MSG_WriteString(&msg, "refused\x1b[2J\x07");
            }
            if (expected == 0) {
                announced = value;
            }
        }
        // A length of 0 ends the file; a large one crosses any small size.
        int length = in.Next();
        if (kind & 4) {
            length *= 128;
        }
        if (kind & 8) {
            length = 40000;  // past what 16 signed bits carry
        }
        MSG_WriteInt16(&msg, length);
        std::vector<uint8_t> bytes(static_cast<size_t>(length & 0x7FFF), kind);
        if (!(kind & 16)) {  // else the block is cut short
            MSG_WriteBytes(&msg, bytes.data(), static_cast<int>(bytes.size()));
        }
        MSG_BeginReading(&msg);
        try {
            CL_ParseDownload(&msg);
        } catch (const Sys::DropErr& err) {
            dropped = true;
            // A download stopped for its size has already lost its file;
            // for the other drops the disconnect below takes it.
            if (err.message().find("than the") != std::string::npos && PartialSize(setup) >= 0) {
                __builtin_trap();
            }
        }
        if (!dropped && block == expected) {
            expected++;
        }
        // The server acknowledges what the client asked for.
        clc.reliableAcknowledge = clc.reliableSequence;
        int64_t limit = announced > 0 ? announced : MAX_UNANNOUNCED_DOWNLOAD_BYTES;
        // The file's writes may still be buffered: what the client counted
        // as received stands for them.
        int64_t received = std::strtoll(Cvar_GetString("cl_downloadCount"), nullptr, 10);
        if (PartialSize(setup) > limit || received > limit) {
            __builtin_trap();
        }
    }
    CL_AbandonDownload();
    if (PartialSize(setup) >= 0) {
        __builtin_trap();
    }
    // What arrived whole is the server's to give: the next input starts
    // without it.
    std::error_code ignored;
    std::filesystem::remove(setup.home + "/" + LOCAL_NAME, ignored);
    return 0;
}
