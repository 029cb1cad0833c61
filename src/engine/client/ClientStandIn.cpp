#include "client/ClientLocal.h"

// Stand-ins of the client's periphery (demos, downloads, the key pair, the
// server browser, the remote console, video capture, the positional-audio
// link): what the connection needs of them, without the files, transfers,
// keys and queries behind them.

void CL_StopDemoRecording() {
    CL_Connection().demorecording = false;
}

void CL_WriteDemoMessage(msg_t*, int) {}

// No demo file can be open, so every read meets its end, and the end of a
// demo ends the playback: the client is disconnected again, which is what
// ends the client frame's reading loop.
void CL_ReadDemoMessage() {
    CL_Connection().demoplaying = false;
    CL_Static().state = CA_DISCONNECTED;
}

void CL_CloseAVI() {
    CL_Static().aviCapturing = false;
}

void CL_LoadRSAKeys() {}

void CL_FreeRSAKeys() {}

std::string CL_PublicKeyText() {
    return "";
}

void CL_NextDownload() {
    ClientConnection& clc = CL_Connection();
    if (clc.downloadList.empty()) {
        CL_LoadDownloadedPaks();
        return;
    }
    auto [localName, remoteName] = clc.downloadList.front();
    clc.downloadList.erase(clc.downloadList.begin());
    clc.downloadName = localName;
    clc.downloadTempName = localName + ".tmp";
    Cvar_Set("cl_downloadName", remoteName.c_str());
    Cvar_Set("cl_downloadSize", "0");
    Cvar_Set("cl_downloadTime", va("%i", CL_Static().realtime));
    CL_QueueReliableCommand(va("download %s", Cmd_QuoteString(remoteName.c_str())));
}

void CL_LoadDownloadedPaks() {
    ClientConnection& clc = CL_Connection();
    if (clc.downloadListFromServer) {
        clc.downloadListFromServer = false;
        CL_QueueReliableCommand("donedl");
        return;
    }
    CL_StartGameForMap();
}

// No download is ever asked for: the block is read whole and the server
// told to stop.
void CL_ParseDownload(msg_t* msg) {
    Log::Notice("Server sending download, but no download was requested");
    int block = MSG_ReadInt16(msg);
    if (block == -1) {
        MSG_ReadString(msg);
        MSG_ReadInt32(msg);
        MSG_ReadInt32(msg);
    } else {
        if (block == 0) {
            int size = MSG_ReadInt32(msg);
            if (size < 0)
                MSG_ReadString(msg);
        }
        int chunk = MSG_ReadInt16(msg);
        if (chunk < 0 || chunk > 32768)
            Sys::Drop("CL_ParseDownload: Invalid size %d for download chunk.", chunk);
        for (int i = 0; i < chunk; i++)
            MSG_ReadUInt8(msg);
    }
    CL_QueueReliableCommand("stopdl");
}

void CL_ServerInfoPacket(const netAddress_t&, msg_t*) {}
void CL_ServerStatusResponse(const netAddress_t&, msg_t*) {}
void CL_ServersResponsePacket(const netAddress_t&, msg_t*, bool) {}
void CL_ServerLinksResponsePacket(const netAddress_t&, msg_t*) {}

void CL_RconChallengeResponse(const netAddress_t&, const Cmd::Args&) {
    Log::Notice("Unwanted challenge response received.  Ignored.");
}

bool CL_IsRconTarget(const netAddress_t&) {
    return false;
}

void CL_RconInfoResponse(const std::string&) {}

void CL_MumbleLinkOpen() {
    Log::Notice("Mumble: Linking to Mumble application failed");
}

void CL_MumbleLinkUnlink() {}

void CL_MumbleLinkUpdate() {}

void CL_DecryptServerChallenge(const std::string&) {}
