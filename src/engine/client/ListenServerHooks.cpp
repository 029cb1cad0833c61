/*
 * Keeps one shared copy of the listen server hooks, default-constructed until somebody sets them.
 */
#include "client/ClientLocal.h"

namespace {

ListenServerHooks& Hooks() {
    static ListenServerHooks hooks;
    return hooks;
}

}  // namespace

void CL_SetListenServerHooks(const ListenServerHooks& hooks) {
    Hooks() = hooks;
}

const ListenServerHooks& CL_ListenServer() {
    return Hooks();
}
