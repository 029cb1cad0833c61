// The cgame's command ring as the client host consumes it: drawing, scene
// and sound records. Input: a u32 writer offset, then the ring's bytes (at
// least 8; the region is the 128-byte header plus them). No renderer and no
// audio run, so every record is read and checked and then has no effect.

#include "client/cgame/CGameVM.h"
#include "support/RingInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CGameVM::CmdBuffer& ring = *new CGameVM::CmdBuffer;
    FuzzSupport::ConsumeRingInput(ring, data, size);
    return 0;
}
