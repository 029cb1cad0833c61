#pragma once

// The hunk: one large block allocated at application initialisation and used
// as two stacks growing towards each other. One end takes permanent
// allocations, released only all at once by Hunk_Clear (map change, renderer
// restart, disconnect); the other takes temporary allocations, released in
// reverse order. The ends swap roles so that the end whose temporary peak
// was larger becomes the temporary end.
//
// No lock: callers must not use the hunk from two threads at once. Running
// out of space is a drop; allocating before Hunk_Init, and freeing memory
// that is not an outstanding temporary block, are fatal.

#include <cstdint>

// Allocates com_hunkMegs megabytes (fatal on failure), clears the hunk and
// registers "meminfo" and com_hunkused; com_hunkMegs is fixed from then on.
void Hunk_Init();
// Releases the block (pedantic shutdown only); nothing may use it after.
void Hunk_Shutdown();

// Zero-filled permanent memory, size rounded up to 32 bytes. A negative size,
// or one that does not fit, is the drop "Hunk_Alloc failed on %i".
void* Hunk_Alloc(int64_t size);
// Temporary memory (not cleared): size rounded up to 4 bytes plus an 8-byte
// header. A negative size, or one that does not fit, is the drop
// "Hunk_AllocateTempMemory: failed on %i".
void* Hunk_AllocateTempMemory(int64_t size);
// Releases the last temporary block; an earlier one stays in use (with a
// notice) until the next clear.
void Hunk_FreeTempMemory(void* memory);
// Empties both ends, outstanding temporary blocks included.
void Hunk_Clear();
