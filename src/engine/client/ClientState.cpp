/*
 * Keeps the three client state records as function-local statics, each built on first use, and
 * returns a reference to the same object on every call.
 */
#include "client/client.h"
#include "client/Download.h"

ClientStatic::ClientStatic() = default;
ClientStatic::~ClientStatic() = default;
ClientStatic::ClientStatic(ClientStatic&&) = default;
ClientStatic& ClientStatic::operator=(ClientStatic&&) = default;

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
