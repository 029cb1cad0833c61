#include "client/client.h"

ClientStatic& CL_Static() {
    static ClientStatic cls;
    return cls;
}

ClientActive& CL_Active() {
    static ClientActive cl;
    return cl;
}

ClientConnection& CL_Connection() {
    static ClientConnection clc;
    return clc;
}
