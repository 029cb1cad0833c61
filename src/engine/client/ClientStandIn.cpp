#include "client/ClientLocal.h"

// Stand-ins of what the client's periphery does not do yet: what the
// connection needs of them.

void CL_LoadDownloadedPaks() {
    ClientConnection& clc = CL_Connection();
    if (clc.downloadListFromServer) {
        clc.downloadListFromServer = false;
        CL_QueueReliableCommand("donedl");
        return;
    }
    CL_StartGameForMap();
}
