/*
 * Delivers pak files to clients, either by redirecting them to an HTTP site or as numbered blocks
 * inside server messages. A download command only stores the wanted name in dlName;
 * SV_WriteDownloadBlocks then does the work whenever it is given a message to fill, trying the
 * redirect first and otherwise opening the file and reading a window of blocks ahead.
 * Acknowledgements move that window forward, and an empty block ends the file. The state is shared
 * through dlName and the ClientDownload of the same slot, and an empty dlName means nothing is
 * wanted.
 */
#include "server/ServerLocal.h"

#include <cstring>

namespace {

// Block numbers travel as int16 and -1 marks a redirect: a regular
// download holds at most this many blocks.
constexpr int64_t MAX_REGULAR_DOWNLOAD = int64_t(32767) * MAX_DOWNLOAD_BLKSIZE;

Cvar::Cvar<bool> sv_wwwDownload("sv_wwwDownload", "have clients download missing paks via HTTP", 0, true);
Cvar::Cvar<std::string> sv_wwwBaseURL("sv_wwwBaseURL",
                                      "where clients download paks (must NOT be HTTPS, must contain PAKSERVER)", 0,
                                      "dl.stonewhistle.net/pkg");
// Tried once after a client reports a failed redirect. While it is empty, that retry goes through
// the regular block download instead.
Cvar::Cvar<std::string> sv_wwwFallbackURL("sv_wwwFallbackURL", "alternative download site to sv_wwwBaseURL", 0, "");

// The record is found by slot number, so svs.downloads needs an entry for each slot of
// svs.clients.
ClientDownload& Download(ServerClient& cl) {
    return svs.downloads[SV_ClientNum(cl)];
}

// Cuts the name to the 255 characters dlName can hold, leaving room for the terminator.
void CopyName(ServerClient& cl, const std::string& name) {
    size_t n = std::min(name.size(), sizeof(cl.dlName) - 1);
    std::memcpy(cl.dlName, name.data(), n);
    cl.dlName[n] = '\0';
}

// Gives null when the client's text does not parse as a pak file name. The path opened later comes
// from the pak's record, not from that text. A checksum in the name selects the lookup by
// checksum, otherwise name and version decide.
const FS::PakInfo* FindRequestedPak(const char* dlName) {
    std::string name, version;
    std::optional<uint32_t> checksum;
    if (!FS::SplitPakFileName(dlName, name, version, checksum))
        return nullptr;
    return checksum ? FS::FindPakWithChecksum(name, version, *checksum) : FS::FindPak(name, version);
}

std::string SizeError(const FS::PakInfo& pak, int64_t size) {
    return fmt::sprintf("Pak file '%s' size '%d' is larger than max client download size%s", pak.path, size,
                        std::string(": ") + std::strerror(EOVERFLOW));
}

// Has the shape of block 0, whose number is followed by the file size: a size of -1 marks the
// refusal, and the reason follows it. Clearing dlName ends the request, so the refusal is written
// once.
void WriteRefusal(ServerClient& cl, msg_t* msg, const std::string& reason) {
    MSG_WriteUInt8(msg, svc_download);
    MSG_WriteInt16(msg, 0);
    MSG_WriteInt32(msg, -1);
    MSG_WriteString(msg, reason.substr(0, 1023).c_str());
    cl.dlName[0] = '\0';
}

// The offset is where the file name starts within the URL: base "a/b" and file "x.dpk" give
// "a/b/x.dpk" and offset 4.
void WriteRedirect(msg_t* msg, const std::string& url, int size, int offset) {
    MSG_WriteUInt8(msg, svc_download);
    MSG_WriteInt16(msg, -1);
    MSG_WriteString(msg, url.c_str());
    MSG_WriteInt32(msg, size);
    MSG_WriteInt32(msg, offset);
}

// True when a redirect was written.
bool TryRedirect(ServerClient& cl, ClientDownload& dl, msg_t* msg) {
    int clientNum = SV_ClientNum(cl);
    (void)clientNum;
    const FS::PakInfo* pak = FindRequestedPak(cl.dlName);
    // Stays -1 when the pak is unknown, cannot be opened or measured, or exceeds the 32-bit size
    // field of the message. The primary redirect is then given up, while a fallback redirect still
    // goes out with size 0.
    int64_t size = -1;
    if (pak) {
        std::error_code err;
        FS::File f = FS::SysPath::OpenWithMode(pak->path, FS::OpenMode::READ, err);
        int64_t length = err ? -1 : f.Length(err);
        if (err)
            Log::Warn("Client '%s': couldn't extract file size for %s - %s", cl.name, cl.dlName, err.message());
        else if (length > 0x7fffffff)
            Log::Warn("Client '%s': couldn't extract file size for %s - %s", cl.name, cl.dlName,
                      SizeError(*pak, length));
        else
            size = length;
    }
    std::string fileName = pak ? FS::FormatPakFileName(pak->name, pak->version) : cl.dlName;
    if (dl.fallback) {
        // Cleared at once, so each reported failure buys a single attempt at the fallback.
        dl.fallback = false;
        dl.redirected = true;
        std::string fallback = sv_wwwFallbackURL.Get();
        if (fallback.empty()) {
            Log::Warn("Client '%s': falling back to regular downloading for failed file %s", cl.name, cl.dlName);
            return false;
        }
        Log::Notice("clientDownload: sending client '%s' to fallback URL '%s'", cl.name, fallback);
        dl.url = (fallback + "/" + fileName).substr(0, 255);
        WriteRedirect(msg, fallback + "/" + fileName, size < 0 ? 0 : static_cast<int>(size),
                      static_cast<int>(fallback.size()) + 1);
        return true;
    }
    if (size < 0) {
        Log::Warn("Client '%s': couldn't extract file size for %s", cl.name, cl.dlName);
        return false;
    }
    std::string base = sv_wwwBaseURL.Get();
    dl.url = (base + "/" + fileName).substr(0, 255);
    // An unacknowledged redirect is written again on the next call of SV_WriteDownloadBlocks; this
    // bit keeps the notice to one line per requested file.
    if (dl.notify & 1) {
        dl.notify &= ~1;
        Log::Notice("Redirecting client '%s' to %s", cl.name, dl.url);
    }
    dl.redirected = true;
    WriteRedirect(msg, dl.url, static_cast<int>(size), static_cast<int>(base.size()) + 1);
    return true;
}

// False when the download was refused (the refusal is written).
bool OpenRegularDownload(ServerClient& cl, ClientDownload& dl, msg_t* msg) {
    int clientNum = SV_ClientNum(cl);
    // From here on wwwdl commands from this client count as unexpected, even if TryRedirect set
    // the flag just before.
    dl.redirected = false;
    const FS::PakInfo* pak = FindRequestedPak(cl.dlName);
    // The client reads the same "not found" text for an unknown pak and for one that fails to open
    // or is too large; the actual cause goes to the server's log only.
    auto notFound = [&] {
        Log::Notice("clientDownload: %d : \"%s\" file not found on server", clientNum, cl.dlName);
        WriteRefusal(cl, msg, fmt::sprintf("File \"%s\" not found on server for autodownloading.\n", cl.dlName));
        return false;
    };
    if (!pak)
        return notFound();
    std::error_code err;
    FS::File f = FS::SysPath::OpenWithMode(pak->path, FS::OpenMode::READ, err);
    int64_t length = err ? -1 : f.Length(err);
    std::string error = err ? err.message() : "";
    // Larger files would need block numbers past the int16 range.
    if (!err && length > MAX_REGULAR_DOWNLOAD)
        error = SizeError(*pak, length);
    if (!error.empty()) {
        Log::Notice("clientDownload: %d : \"%s\" file download failed - %s", clientNum, cl.dlName, error);
        return notFound();
    }
    dl.file = std::move(f);
    dl.open = true;
    // The limit checked above is 32767 * 2048 = 67106816 bytes, so the cast loses nothing. A file
    // of exactly that size fills blocks 0 to 32766 and leaves 32767, the highest int16, for the
    // empty end block.
    dl.size = static_cast<int32_t>(length);
    dl.nextBlock = dl.ackedBlock = dl.readBlock = dl.readBytes = 0;
    dl.endQueued = false;
    return true;
}

}  // namespace

// Leaves the redirect flags alone: a fallback noted by SV_WWWDownload has to survive the client's
// next download command, which passes through here.
void SV_CloseClientDownload(ServerClient& cl) {
    ClientDownload& dl = Download(cl);
    dl.file = FS::File();
    dl.open = false;
    for (auto& block : dl.blocks)
        block.clear();
    cl.dlName[0] = '\0';
}

void SV_ClientCmd_download(ServerClient& cl, const Cmd::Args& args) {
    // Copied before the close, which empties dlName.
    std::string previous = cl.dlName;
    SV_CloseClientDownload(cl);
    if (args.Argc() < 2)
        return;
    // Asking again for the same name does not repeat the notices. Bit 1 stands for the redirect
    // line, bit 2 for the "beginning" line.
    if (args.Argv(1) != previous)
        Download(cl).notify = 3;
    CopyName(cl, args.Argv(1));
}

// Acknowledgements must come in order: only the oldest outstanding block number is accepted, and
// any other drops the client. Text that is not a number is ignored.
void SV_ClientCmd_nextdl(ServerClient& cl, const Cmd::Args& args) {
    int block;
    if (args.Argc() < 2 || !Str::ParseInt32(block, args.Argv(1)))
        return;
    ClientDownload& dl = Download(cl);
    int clientNum = SV_ClientNum(cl);
    if (block != dl.ackedBlock) {
        SV_DropClientIfLive(cl, "broken download");
        return;
    }
    Log::Debug("clientDownload: %d: client acknowledge of block %d", clientNum, block);
    // Length 0 belongs to the end block, so acknowledging it finishes the download.
    if (dl.blockSizes[block % MAX_DOWNLOAD_WINDOW] == 0) {
        Log::Notice("clientDownload: %d : file \"%s\" completed", clientNum, cl.dlName);
        SV_CloseClientDownload(cl);
        return;
    }
    // Frees one window slot for SV_WriteDownloadBlocks to refill; the new time restarts the
    // one-second wait before a resend.
    dl.ackedBlock++;
    dl.lastSendTime = svs.time;
}

void SV_ClientCmd_stopdl(ServerClient& cl, const Cmd::Args&) {
    if (cl.dlName[0])
        Log::Debug("clientDownload: %d: file \"%s^*\" aborted", SV_ClientNum(cl), cl.dlName);
    SV_CloseClientDownload(cl);
}

void SV_ClientCmd_donedl(ServerClient& cl, const Cmd::Args&) {
    if (cl.state == CS_ACTIVE)
        return;
    Log::Debug("clientDownload: %s^* Done", cl.name);
    SV_SendClientGameState(cl);
}

// Follows a redirect through its steps: "ack" stops the server from repeating the redirect, then
// "done", "fail" or "chkfail" reports the outcome. A command without a redirect, or an outcome
// ahead of the ack, drops the client; a second ack only logs a warning.
void SV_WWWDownload(ServerClient& cl, const Cmd::Args& args) {
    if (args.Argc() < 2)
        return;
    ClientDownload& dl = Download(cl);
    const std::string& sub = args.Argv(1);
    auto unexpected = [&] {
        Log::Notice("SV_WWWDownload: unexpected wwwdl '%s' for client '%s'", sub, cl.name);
        SV_DropClientIfLive(cl, fmt::sprintf("SV_WWWDownload: unexpected wwwdl %s", sub).c_str());
    };
    if (!dl.redirected)
        return unexpected();
    if (Str::EqualsIgnoreCase(sub, "ack")) {
        if (dl.httpAcked)
            Log::Warn("dupe wwwdl ack from client '%s'", cl.name);
        dl.httpAcked = true;
        return;
    }
    if (!dl.httpAcked)
        return unexpected();
    if (Str::EqualsIgnoreCase(sub, "done")) {
        cl.dlName[0] = '\0';
        dl.httpAcked = false;
    } else if (Str::EqualsIgnoreCase(sub, "fail") || Str::EqualsIgnoreCase(sub, "chkfail")) {
        if (Str::EqualsIgnoreCase(sub, "chkfail"))
            Log::Warn("client '%s' reports that the redirect download for '%s' had wrong checksum.\n\tYou should "
                      "check your download redirect configuration.",
                      cl.name, cl.dlName);
        // With name and ack cleared the client can ask again, and the fallback flag steers the
        // next TryRedirect away from the primary site.
        cl.dlName[0] = '\0';
        dl.httpAcked = false;
        dl.fallback = true;
        SV_SendClientGameState(cl);
    } else {
        Log::Notice("SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'", sub, cl.name);
        SV_DropClientIfLive(cl, fmt::sprintf("SV_WWWDownload: unknown wwwdl subcommand '%s'", sub).c_str());
    }
}

// Adds what the download has due to msg: a refusal, a redirect or some blocks. Nothing is written
// once the client has acknowledged a redirect, because the file then comes over HTTP.
void SV_WriteDownloadBlocks(ServerClient& cl, msg_t* msg) {
    ClientDownload& dl = Download(cl);
    if (!cl.dlName[0] || dl.httpAcked)
        return;
    int clientNum = SV_ClientNum(cl);
    bool opened = false;
    if (!dl.open) {
        if (dl.notify & 2) {
            dl.notify &= ~2;
            Log::Notice("clientDownload: %d : beginning \"%s\"", clientNum, cl.dlName);
        }
        if (!Cvar_GetInteger("sv_allowDownload")) {
            Log::Notice("clientDownload: %d : \"%s\" download disabled", clientNum, cl.dlName);
            WriteRefusal(cl, msg,
                         fmt::sprintf("Could not download \"%s\" because autodownloading is disabled on the "
                                      "server.\n\nYou will need to get this file elsewhere before you can connect "
                                      "to this server.\n",
                                      cl.dlName));
            return;
        }
        // When TryRedirect returns false it has written nothing, so the regular download can still
        // use this message.
        if (sv_wwwDownload.Get() && TryRedirect(cl, dl, msg))
            return;
        if (!OpenRegularDownload(cl, dl, msg))
            return;
        opened = true;
    }
    // Blocks live in a ring of 8 slots, and a slot is refilled only after its old block is
    // acknowledged: block 8 takes slot 0 once block 0 is done. Until then the data must stay for a
    // resend.
    while (dl.readBlock - dl.ackedBlock < MAX_DOWNLOAD_WINDOW && dl.readBytes != dl.size) {
        std::vector<uint8_t>& block = dl.blocks[dl.readBlock % MAX_DOWNLOAD_WINDOW];
        block.resize(MAX_DOWNLOAD_BLKSIZE);
        std::error_code err;
        // The last data block may be short: 5000 bytes become blocks of 2048, 2048 and 904,
        // followed by empty block 3.
        size_t n = dl.file.Read(block.data(), std::min<int64_t>(MAX_DOWNLOAD_BLKSIZE, dl.size - dl.readBytes), err);
        if (err || n == 0) {
            dl.readBytes = dl.size;
            break;
        }
        dl.blockSizes[dl.readBlock % MAX_DOWNLOAD_WINDOW] = static_cast<int32_t>(n);
        dl.readBytes += static_cast<int32_t>(n);
        dl.readBlock++;
    }
    // The end block needs a free slot too, so with a full window it waits for a later call;
    // endQueued keeps it from being added twice. An empty file consists of this block alone.
    if (dl.readBytes == dl.size && !dl.endQueued && dl.readBlock - dl.ackedBlock < MAX_DOWNLOAD_WINDOW) {
        dl.blockSizes[dl.readBlock % MAX_DOWNLOAD_WINDOW] = 0;
        dl.readBlock++;
        dl.endQueued = true;
    }
    int rate = cl.rate;
    int maxRate = Cvar_GetInteger("sv_dl_maxRate");
    bool limited = maxRate && rate > maxRate;
    if (limited)
        rate = maxRate;
    if (opened) {
        if (limited)
            Log::Notice("'%s' downloading at sv_dl_maxrate (%d)", cl.name, rate);
        else
            Log::Notice("'%s' downloading at rate %d", cl.name, rate);
    }
    // Turns bytes per second into blocks per snapshot interval, at least one: rate 100000 at 50 ms
    // is 5000 bytes, and (5000 + 2048) / 2048 gives 3 blocks.
    int blocks = rate == 0 ? 1 : std::max(1, (rate * cl.snapshotInterval / 1000 + MAX_DOWNLOAD_BLKSIZE) /
                                                 MAX_DOWNLOAD_BLKSIZE);
    for (int i = 0; i < blocks; i++) {
        if (dl.ackedBlock == dl.readBlock)
            return;
        // Everything read has been sent. If neither a send nor an acknowledgement happened for
        // over a second, sending starts again from the oldest unacknowledged block.
        if (dl.nextBlock == dl.readBlock) {
            if (svs.time - dl.lastSendTime > 1000)
                dl.nextBlock = dl.ackedBlock;
            else
                return;
        }
        int index = dl.nextBlock % MAX_DOWNLOAD_WINDOW;
        MSG_WriteUInt8(msg, svc_download);
        MSG_WriteInt16(msg, dl.nextBlock);
        // Only block 0 carries the total size, so the reader has to expect the extra field there.
        if (dl.nextBlock == 0)
            MSG_WriteInt32(msg, dl.size);
        MSG_WriteInt16(msg, dl.blockSizes[index]);
        if (dl.blockSizes[index])
            MSG_WriteBytes(msg, dl.blocks[index].data(), dl.blockSizes[index]);
        Log::Debug("clientDownload: %d: writing block %d", clientNum, dl.nextBlock);
        dl.nextBlock++;
        dl.lastSendTime = svs.time;
    }
}
