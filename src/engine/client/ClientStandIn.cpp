#include "client/ClientLocal.h"

// Stand-ins of what the client's periphery does not do yet (the
// positional-audio link): what the connection needs of them.

void CL_LoadDownloadedPaks() {
    ClientConnection& clc = CL_Connection();
    if (clc.downloadListFromServer) {
        clc.downloadListFromServer = false;
        CL_QueueReliableCommand("donedl");
        return;
    }
    CL_StartGameForMap();
}

void CL_MumbleLinkOpen() {
    Log::Notice("Mumble: Linking to Mumble application failed");
}

void CL_MumbleLinkUnlink() {}

void CL_MumbleLinkUpdate() {}
