#include "client/ClientLocal.h"

// Stand-ins of what the client's periphery does not do yet (demo
// playback): what the connection needs of them.

// No demo file can be open, so every read meets its end, and the end of a
// demo ends the playback: the client is disconnected again, which is what
// ends the client frame's reading loop.
void CL_ReadDemoMessage() {
    CL_Connection().demoplaying = false;
    CL_Static().state = CA_DISCONNECTED;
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
