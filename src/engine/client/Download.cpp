/*
 * Fetches the packages a server requires, one after another, and then reloads them or starts the
 * game. CL_BuildFetchList fills the list, and CL_NextDownload takes its first entry and asks the
 * server for it. The server answers with data blocks, handled in CL_ParseDownload, or with a
 * redirect, which CL_HttpDownloadFrame carries out step by step over HTTP. Either way the data
 * goes to a temporary file that is moved to its final name before the next entry is taken. The
 * connection's downloadTempName tells whether a fetch is in progress, and lists of "@"-separated
 * paths remember which redirected packages turned out wrong.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/Download.h"

#include <cstring>

Cvar::Cvar<int> cl_downloadCount("cl_downloadCount", "bytes of a file downloaded", 0, 0);

namespace {

Log::Logger downloadLog("client.pakDownload", "", Log::Level::NOTICE);

constexpr int MAX_DOWNLOAD_CHUNK = 32768;
// Counted in characters, separators included. It bounds the bad checksum list, the redirected list
// and the fetch list alike.
constexpr size_t MAX_DOWNLOAD_LIST = 1023;
constexpr size_t MAX_URL_CHARS = 1023;

// The in-band transfer of the package being fetched.
struct InBandDownload {
    // The block expected next, starting at 0 for each package.
    int blockNumber = 0;
    int bytesReceived = 0;
    // Size announced by the server, whether in block 0 or in a redirect.
    int fetchSize = 0;
    FS::File file;
    // Set when a package is requested, not when it has arrived. CL_LoadDownloadedPaks uses it to
    // choose between reloading packages and starting the game.
    bool reloadNeeded = false;
    // "@"-separated final paths ("pkg/<file>") of packages whose redirected
    // copy had a wrong checksum; both lists use this form.
    std::string badChecksumList;
};

InBandDownload& InBand() {
    static InBandDownload download;
    return download;
}

// Reads what CL_ParseDownload would have read for this block and throws it away, so that the rest
// of the server message is still parsed from the right place. A redirect is a string and two
// numbers; block 0 has the file size in front, and a negative size is followed by an error text
// instead of data.
void DiscardPayload(msg_t* msg, int block) {
    if (block == -1) {
        MSG_ReadString(msg);
        MSG_ReadInt32(msg);
        MSG_ReadInt32(msg);
        return;
    }
    if (block == 0 && MSG_ReadInt32(msg) < 0) {
        MSG_ReadString(msg);
        return;
    }
    int size = MSG_ReadInt16(msg);
    if (size > 0 && size <= MAX_DOWNLOAD_CHUNK) {
        std::vector<uint8_t> ignored(static_cast<size_t>(size));
        MSG_ReadBytes(msg, ignored.data(), size);
    }
}

bool ServerIsLocal() {
    const netAddress_t& server = CL_Connection().serverAddress;
    return server.type == ADDR_LOOPBACK || NET_IsLANAddress(server);
}

// Turns a redirect down before any file is fetched. The server is told, and the abort flag keeps
// CL_HttpDownloadFrame from doing any work.
void FailRedirect(const std::string& url) {
    CL_QueueReliableCommand("wwwdl fail");
    CL_Static().httpAbortRequested = true;
    Log::Notice("Failed to initialize download for '%s'", url);
}

// Checks a redirect and starts the first of its two requests. The acknowledgement is queued before
// the checks, so for a refused redirect the server receives "wwwdl ack" and then "wwwdl fail".
void HttpRedirect(const std::string& url, int size, int prefixLength) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    downloadLog.Debug("Server sent us a new WWW DL '%s', size %i, prefix len %i", url, size, prefixLength);
    InBand().fetchSize = size;
    Cvar_Set("cl_downloadSize", std::to_string(size).c_str());
    // While this is set, CL_ParseDownload reads and ignores further redirects.
    // HttpDownloadFinished clears it.
    cls.httpDownloadRequested = true;
    CL_QueueReliableCommand("wwwdl ack");
    cls.state = CA_DOWNLOADING;

    // The extra "@" lets the last entry match as a whole too: "@pkg/a_1.dpk" finds the package
    // "pkg/a_1.dpk", but not one named "pkg/a_1".
    if ((InBand().badChecksumList + "@").find("@" + clc.downloadName + "@") != std::string::npos) {
        Log::Notice("refusing redirect to %s by server (bad checksum)", url);
        CL_QueueReliableCommand("wwwdl fail");
        cls.httpAbortRequested = true;
        return;
    }
    DL_StopDownloads();
    if (!DL_Init()) {
        FailRedirect(url);
        return;
    }
    std::string refusal = DL_CheckRedirect(url, prefixLength, ServerIsLocal());
    if (!refusal.empty()) {
        downloadLog.Notice("%s", refusal);
        FailRedirect(url);
        return;
    }
    // The first `prefixLength` characters are the server's base: with a length of 5, "base/a.dpk"
    // leads to "base/PAKSERVER". The package itself is requested once that file has been found, so
    // its URL is kept until then.
    std::string prefix = url.substr(0, static_cast<size_t>(prefixLength));
    downloadLog.Debug("Checking for PAKSERVER file in %s", prefix);
    cls.packageServerCheck = DL_BeginPakserverCheck(prefix + "PAKSERVER");
    cls.httpDownloadUrl = url;
    Cvar_Set("cl_downloadName", url.c_str());
}

void NextOrLoad() {
    if (!CL_Connection().downloadList.empty()) {
        CL_NextDownload();
    } else {
        CL_LoadDownloadedPaks();
    }
}

}  // namespace

// The bad checksum list is left alone, so a package refused once is still refused in later rounds.
void CL_ClearDownloadInfo() {
    downloadLog.Debug("Clearing the download info");
    ClientConnection& clc = CL_Connection();
    InBand().reloadNeeded = false;
    clc.downloadTempName.clear();
    clc.downloadName.clear();
}

// An entry goes in whole or not at all: at 1000 characters one of 23 still fits and one of 24 is
// dropped. A dropped package would not be recognised in HttpRedirect.
void CL_AddBadChecksumPak(const std::string& finalPath) {
    std::string entry = "@" + finalPath;
    std::string& list = InBand().badChecksumList;
    if (list.size() + entry.size() > MAX_DOWNLOAD_LIST) {
        Log::Warn("badChecksumList overflowed (%s)", list);
        return;
    }
    list += entry;
}

// Works in two passes whose order matters. The first deletes redirected packages that are still
// reported as missing, and the second picks a local name for each package by looking at which
// files exist, so a wrong copy has to be gone by then. With cl_allowDownload at 0 both passes run
// over an empty list and the result is false.
bool CL_BuildFetchList() {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    bool allowed = Cvar_GetInteger("cl_allowDownload") != 0;
    const std::vector<FS::MissingPak>& missing = FS::GetMissingPaks();
    // Both lists hold "@" and the home-relative path a package was fetched
    // to; entries are matched whole.
    std::string redirected = cls.redirectedList + "@";
    for (const FS::MissingPak& pak : allowed ? missing : std::vector<FS::MissingPak>()) {
        std::string withChecksum = FS::FormatPakFileName(pak.name, pak.version, pak.checksum);
        // The second pass may have fetched the package under either name, so both are looked up.
        for (const std::string& path :
             {"pkg/" + FS::FormatPakFileName(pak.name, pak.version), "pkg/" + withChecksum}) {
            // Fetched through a redirect, and still not the package the
            // server names: the package server holds a wrong copy.
            if (redirected.find("@" + path + "@") == std::string::npos || !FS::HomePath::FileExists(path)) {
                continue;
            }
            Log::Warn("file %s obtained through download redirect has wrong checksum\tthis likely means the server "
                      "configuration is broken",
                      withChecksum);
            CL_AddBadChecksumPak(path);
            downloadLog.Debug("bad checksums: %s", InBand().badChecksumList);
            std::error_code err;
            FS::HomePath::DeleteFile(path, err);
            if (err) {
                // A wrong copy that can't be deleted ends the attempt here instead of staying
                // under a name the package may need.
                Sys::Drop("FS_DeletePaksWithBadChecksum: couldn't delete %s: %s", path, err.message());
            }
        }
    }
    // Each redirected fetch is judged once; the list starts afresh for the next round.
    cls.redirectedList.clear();

    clc.downloadList.clear();
    std::string listed;
    for (const FS::MissingPak& pak : allowed ? missing : std::vector<FS::MissingPak>()) {
        std::string remote = FS::FormatPakFileName(pak.name, pak.version, pak.checksum);
        // A package of the same version already in the home path is kept.
        std::string local = "pkg/" + FS::FormatPakFileName(pak.name, pak.version);
        if (FS::HomePath::FileExists(local)) {
            local = "pkg/" + remote;
        }
        std::string entry = "@" + remote + "@" + local;
        // The list ends at a whole entry, and this package and those after it are left out of this
        // round.
        if (listed.size() + entry.size() > MAX_DOWNLOAD_LIST) {
            break;
        }
        listed += entry;
        clc.downloadList.emplace_back(local, remote);
    }
    // Keeps its value while the list is emptied, so HttpDownloadFinished can still tell where the
    // fetch came from after the last entry is taken.
    clc.downloadListFromServer = !clc.downloadList.empty();
    if (!missing.empty()) {
        downloadLog.Debug("Need paks: '%s'", listed);
    }
    return !clc.downloadList.empty();
}

// Handles one block of a transfer in which the client confirms each block with "nextdl". Block 0
// carries the file size in front of its data, block -1 is a redirect, and a block without data
// ends the file. A 5000-byte file in blocks of 2048 arrives as 2048, 2048, 904 and 0 bytes.
void CL_ParseDownload(msg_t* msg) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    InBandDownload& download = InBand();
    int block = MSG_ReadInt16(msg);
    // The temporary name is set by CL_NextDownload and cleared when a fetch ends, so an empty one
    // means that nothing was asked for.
    if (clc.downloadTempName.empty()) {
        Log::Notice("Server sending download, but no download was requested");
        DiscardPayload(msg, block);
        CL_QueueReliableCommand("stopdl");
        return;
    }
    if (block == -1) {
        std::string url(MSG_ReadString(msg));
        int size = MSG_ReadInt32(msg);
        int prefixLength = MSG_ReadInt32(msg);
        // All three fields are read before this test, so an ignored redirect still leaves the
        // message at the right place.
        if (cls.httpDownloadRequested || MSG_ReadPastEnd(msg)) {
            return;
        }
        if (url.size() > MAX_URL_CHARS) {
            url.resize(MAX_URL_CHARS);
        }
        HttpRedirect(url, size, prefixLength);
        return;
    }
    if (block == 0) {
        download.fetchSize = MSG_ReadInt32(msg);
        downloadLog.Debug("Starting new direct download of size %i for '%s'", download.fetchSize,
                          clc.downloadTempName);
        Cvar_Set("cl_downloadSize", std::to_string(download.fetchSize).c_str());
        // A negative file size means that the server refuses the file, and its reason follows as
        // text.
        if (download.fetchSize < 0) {
            std::string error = MSG_ReadString(msg);
            Sys::Drop("%s", error);
        }
    }
    int size = MSG_ReadInt16(msg);
    // The size travels in 16 signed bits: a "size" of 40000 arrives negative
    // and is refused like one above the limit.
    if (size < 0 || size > MAX_DOWNLOAD_CHUNK) {
        Sys::Drop("CL_ParseDownload: Invalid size %d for download chunk.", size);
    }
    downloadLog.Debug("Received block of size %i", size);
    // The data is read before the block number is compared, because a block that is thrown away
    // must still be consumed from the message.
    std::vector<uint8_t> data(static_cast<size_t>(size));
    MSG_ReadBytes(msg, data.data(), size);
    if (MSG_ReadPastEnd(msg)) {
        Sys::Drop("CL_ParseDownload: Invalid size %d for download chunk.", size);
    }
    // A repeated or early block changes nothing and isn't confirmed: with 3 expected, another 2 is
    // dropped here.
    if (block != download.blockNumber) {
        downloadLog.Debug("CL_ParseDownload: Expected block %i, got %i", download.blockNumber, block);
        return;
    }
    // The file is created with the first accepted block, so a package that is redirected at once
    // isn't opened here.
    if (!download.file) {
        std::error_code err;
        download.file = FS::HomePath::OpenWrite(clc.downloadTempName, err);
        if (err || !download.file) {
            Log::Notice("Could not create %s", clc.downloadTempName);
            CL_QueueReliableCommand("stopdl");
            NextOrLoad();
            return;
        }
    }
    if (size > 0) {
        std::error_code err;
        download.file.Write(data.data(), data.size(), err);
        if (err) {
            downloadLog.Notice("Error writing to download file: %s", err.message());
        }
    }
    // Confirms the block just handled, hence before the increment: after block 0 it sends "nextdl
    // 0" and then expects block 1. The empty last block is confirmed as well.
    CL_QueueReliableCommand(va("nextdl %d", download.blockNumber));
    download.bytesReceived += size;
    download.blockNumber++;
    cl_downloadCount.Set(download.bytesReceived);
    if (size > 0) {
        return;
    }
    downloadLog.Debug("Received EOF, closing '%s'", clc.downloadTempName);
    std::error_code err;
    // The file is closed before the move, so that what lies under the final name is complete.
    download.file.Close(err);
    download.file = FS::File();
    FS_MoveDownloadedFile(clc.downloadName.c_str());
    // The move needs the final name, and NextOrLoad may set both names for the next package, so
    // they are cleared between the two.
    clc.downloadTempName.clear();
    clc.downloadName.clear();
    Cvar_Set("cl_downloadName", "");
    // The last confirmation is only queued so far. It is sent now, because the next step may go on
    // to load packages.
    CL_WriteCommandPacket();
    CL_WriteCommandPacket();
    NextOrLoad();
}

// Removes the first entry from the list and requests it, after resetting the block counter, byte
// count and file that CL_ParseDownload works with.
void CL_NextDownload() {
    ClientConnection& clc = CL_Connection();
    if (clc.downloadList.empty()) {
        CL_LoadDownloadedPaks();
        return;
    }
    // The binding copies the pair, so both names stay valid after the entry is erased.
    auto [localName, remoteName] = clc.downloadList.front();
    clc.downloadList.erase(clc.downloadList.begin());
    // The server names the file; it may only land in the home path's "pkg".
    if (localName.rfind("pkg/", 0) != 0 || !DL_ValidPakReference(localName.substr(4))) {
        Sys::Drop("Invalid pak reference from server: %s", localName);
    }
    downloadLog.Debug("Requesting the download of '%s', with remote name '%s'", localName, remoteName);
    clc.downloadName = localName;
    // Data is written under the ".tmp" name, so an interrupted transfer can't be taken for a
    // finished package.
    clc.downloadTempName = localName + ".tmp";
    Cvar_Set("cl_downloadName", remoteName.c_str());
    Cvar_Set("cl_downloadSize", "0");
    cl_downloadCount.Set(0);
    Cvar_Set("cl_downloadTime", va("%i", CL_Static().realtime));
    InBand().blockNumber = 0;
    InBand().bytesReceived = 0;
    InBand().file = FS::File();
    InBand().reloadNeeded = true;
    CL_QueueReliableCommand(va("download %s", Cmd::EscapeArgument(remoteName)));
}

// Reached twice when something was downloaded. The first call reloads the packages, reports
// "donedl" and returns; the flag is then clear, so the call that follows the next gamestate starts
// the game.
void CL_LoadDownloadedPaks() {
    InBandDownload& download = InBand();
    if (download.reloadNeeded) {
        download.reloadNeeded = false;
        // The fetched packages are loaded now: the server's next gamestate
        // names them again and finds nothing missing.
        std::string paks = Info_ValueForKey(CL_Active().configStrings[1].c_str(), "sv_paks");
        downloadLog.Debug("Downloaded something, reload the paks");
        downloadLog.Debug(" The paks to load are '%s'", paks);
        FS::PakPath::UnloadAllPaks();
        FS_LoadPaksNamedByServer(paks, CL_Connection().demoplaying);
        CL_QueueReliableCommand("donedl");
        CL_ClearDownloadInfo();
        return;
    }
    // Straight on, without a pass of the event loop first: a snapshot right
    // behind the gamestate would be parsed before the cgame has named its
    // player state's fields, and be lost.
    CL_StartGameForMap();
}

namespace {

// Completes an HTTP fetch much as CL_ParseDownload completes an in-band one: move the file, clear
// the names, tell the server, and go on with the list.
void HttpDownloadFinished() {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    downloadLog.Debug("Finished WWW download of '%s', moving it to '%s'", clc.downloadTempName, clc.downloadName);
    cls.downloadFile = FS::File();
    FS_MoveDownloadedFile(clc.downloadName.c_str());
    // Copied before the names are cleared, because the path is recorded below. If the package is
    // still reported as missing later, CL_BuildFetchList knows from that entry that the redirect
    // delivered a wrong copy.
    std::string name = clc.downloadName;
    clc.downloadTempName.clear();
    clc.downloadName.clear();
    Cvar_Set("cl_downloadName", "");
    CL_QueueReliableCommand("wwwdl done");
    std::string entry = "@" + name;
    if (cls.redirectedList.size() + entry.size() <= MAX_DOWNLOAD_LIST) {
        cls.redirectedList += entry;
    } else {
        downloadLog.Warn("redirectedList overflow (%s)", cls.redirectedList);
    }
    cls.httpDownloadRequested = false;
    if (clc.downloadListFromServer) {
        CL_NextDownload();
    } else {
        CL_LoadDownloadedPaks();
    }
}

// The names of the fetch stay set, so CL_ParseDownload still accepts blocks for the same package
// after the server has been told of the failure.
void HttpDownloadFailed() {
    ClientStatic& cls = CL_Static();
    downloadLog.Notice("Download failure while getting '%s'", cls.httpDownloadUrl);
    CL_QueueReliableCommand("wwwdl fail");
    cls.httpAbortRequested = true;
}

}  // namespace

// Advances the redirected fetch by one step per call and keeps its place in the client state. It
// first waits for the PAKSERVER check, then for the package itself, and reports the outcome
// through HttpDownloadFinished or HttpDownloadFailed.
void CL_HttpDownloadFrame() {
    ClientStatic& cls = CL_Static();
    // No transfer is advanced while the request stands. The second flag makes the debug lines
    // appear once at the start and once at the end, not on each call.
    if (cls.httpAbortRequested) {
        if (!cls.httpAborting) {
            downloadLog.Debug("CL_WWWDownload: WWWDlAborting");
            cls.httpAborting = true;
        }
        return;
    }
    if (cls.httpAborting) {
        downloadLog.Debug("CL_WWWDownload: WWWDlAborting done");
        cls.httpAborting = false;
    }
    if (!cls.packageServerCheck && !cls.fileDownload) {
        downloadLog.Warn("DL_DownloadLoop: unexpected call with no active request");
        HttpDownloadFinished();
        return;
    }
    if (cls.packageServerCheck) {
        cls.packageServerCheck->Perform();
        switch (cls.packageServerCheck->GetStatus()) {
            case CurlDownload::RUNNING:
                return;
            case CurlDownload::DONE: {
                // Dropping the finished check is what makes later calls pass this block and go on
                // to the package.
                cls.packageServerCheck.reset();
                const std::string& tempName = CL_Connection().downloadTempName;
                std::error_code err;
                cls.downloadFile = FS::HomePath::OpenWrite(tempName, err);
                if (err) {
                    downloadLog.Notice("DL_BeginDownload unable to open '%s' for writing: %s", tempName,
                                       err.message());
                    HttpDownloadFailed();
                    return;
                }
                downloadLog.Debug("Starting HTTP download of %s", cls.httpDownloadUrl);
                cls.fileDownload = DL_BeginDownload(cls.httpDownloadUrl, cls.downloadFile);
                // The package's transfer gets its first Perform on the next call.
                return;
            }
            case CurlDownload::FAILED:
                DL_StopDownloads();
                downloadLog.Notice("Download server failed PAKSERVER check");
                HttpDownloadFailed();
                return;
        }
    }
    if (cls.fileDownload) {
        cls.fileDownload->Perform();
        switch (cls.fileDownload->GetStatus()) {
            case CurlDownload::RUNNING:
                return;
            case CurlDownload::DONE:
                // The transfer was given cls.downloadFile, so it is stopped before
                // HttpDownloadFinished replaces that file and moves it to its final name.
                DL_StopDownloads();
                HttpDownloadFinished();
                return;
            case CurlDownload::FAILED:
                DL_StopDownloads();
                HttpDownloadFailed();
                return;
        }
    }
}
