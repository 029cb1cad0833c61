#pragma once

// Engine-to-module calls whose results need more than decoding: the sgame's
// connection verdict and the cgame's key events.

#include "vm/ModuleMessages.h"

#include <cstddef>

namespace VM {

class VMBase;

// Sgame message 3. True when the module denies the client; its reason then
// fills `reason` (cut to reasonSize - 1 characters and terminated). The
// buffer is left alone when the client is let in.
bool GameClientConnect(VMBase& vm, char* reason, size_t reasonSize, int clientNum, bool firstTime,
                       bool isBot);

// Cgame messages 4 and 5. Only key kinds 1 to 4 reach the module; any other
// key counts as not consumed without asking it.
bool CGameKeyDownEvent(VMBase& vm, ModuleKey key, bool repeat);
void CGameKeyUpEvent(VMBase& vm, ModuleKey key);

}  // namespace VM
