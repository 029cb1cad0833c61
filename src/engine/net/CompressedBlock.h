#pragma once

// The fixed Huffman code's set-up and the compressed block that carries the
// tail of the connect request. Main thread only.

struct msg_t;

// Builds the fixed code now instead of at the first message.
void Huff_InitTrees();
// Packs the bytes of the message from `offset` to its size into the
// compressed block: a 16-bit big-endian length, then the adaptive code of each
// byte. A tail that does not fit the block or the message is left as it is.
void Huff_CompressTail(msg_t* msg, int offset);
// Unpacks a compressed block in place; never reads or writes outside the
// message's size and capacity.
void Huff_DecompressTail(msg_t* msg, int offset);
