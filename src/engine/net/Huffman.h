#pragma once

// The fixed Huffman code of game messages and the adaptive coder behind it.
//
// The code is defined by feeding an adaptive Huffman tree the built-in
// frequency table once; every bit of the code follows from the update rule of
// HuffTree, so that rule must not change. Game messages are coded through the
// tables of HuffmanCode (derived from that tree once, by the build); the
// adaptive tree itself is also used, fresh per call, for the compressed tail
// of the connect request.
//
// Threads: the fixed code is constant data; the fixed tree is built on first
// use (thread-safe) and read-only afterwards; a HuffTree belongs to one
// caller.

#include <cstddef>
#include <cstdint>

namespace Huffman {

constexpr int NYT = 256;       // not-yet-transmitted marker
constexpr int INTERNAL = 257;  // symbol of an internal node
constexpr int MAX_SYMBOLS = 257;
constexpr int MAX_NODES = 768;
constexpr int MAX_CODE_BITS = 11;  // longest code of the fixed code, NYT included

// Occurrence counts of byte values in game traffic; entry b belongs to byte b.
extern const int32_t kFrequencies[256];

struct HuffNode;

// A block's leader cell, or a link of the free list while unused.
union LeaderCell {
    HuffNode* leader;
    LeaderCell* nextFree;
};

struct HuffNode {
    HuffNode* left;
    HuffNode* right;
    HuffNode* parent;
    HuffNode* next;  // higher rank
    HuffNode* prev;  // lower rank
    LeaderCell* leader;
    int32_t weight;
    int32_t symbol;
};

// One adaptive coding tree in fixed pools. It points into itself, so it is
// neither copied nor moved.
class HuffTree {
public:
    HuffTree() { Reset(); }
    HuffTree(const HuffTree&) = delete;
    HuffTree& operator=(const HuffTree&) = delete;

    // Back to the lone NYT node.
    void Reset();
    // One more occurrence of the byte.
    void AddReference(uint8_t byte);

    const HuffNode* Root() const { return root_; }
    const HuffNode* Leaf(int symbol) const { return leaf_[symbol]; }
    int NodesUsed() const { return nodesUsed_; }

    // The code of a symbol, root end first: bit i of *code is step i (1 for a
    // right child). Returns the length; a symbol without a leaf gives -1.
    // Lengths above 32 (possible only in a skewed adaptive tree) give -1 too.
    int CodeOf(int symbol, uint32_t* code) const;

private:
    LeaderCell* TakeCell();
    void FreeCell(LeaderCell* cell);
    void SwapInTree(HuffNode* a, HuffNode* b);
    static void SwapInList(HuffNode* a, HuffNode* b);
    void Increment(HuffNode* node);

    int32_t nodesUsed_;
    int32_t cellsUsed_;
    HuffNode* root_;
    HuffNode* listHead_;
    HuffNode* leaf_[MAX_SYMBOLS];
    LeaderCell* freeCells_;
    HuffNode nodes_[MAX_NODES];
    LeaderCell cells_[MAX_NODES];
};

// The fixed code as tables: encoding by symbol, decoding by the next
// MAX_CODE_BITS bits of the stream (bit i of the index is the i-th bit read).
struct HuffmanCode {
    uint16_t code[MAX_SYMBOLS];  // root end first, in the low bits
    uint8_t length[MAX_SYMBOLS];
    struct Entry {
        uint16_t symbol;
        uint8_t length;
    };
    Entry decode[1 << MAX_CODE_BITS];
    // The same as one word an entry, the length in the low byte and the
    // symbol above it: one load gives both, and the length shifts the bit
    // buffer as it stands (shifts take their count modulo 64).
    uint32_t decodeWord[1 << MAX_CODE_BITS];
};

// The fixed code, a constant: the build runs the tree updates (two million,
// a few tens of milliseconds) once and writes the tables into the program
// (HuffmanTableGen), so no process spends that time at start-up.
extern const HuffmanCode kFixedCode;
const HuffmanCode& FixedCode();
// The tree the fixed code is taken from, built at first use (the checks of
// the tables want it; the engine does not).
const HuffTree& FixedTree();
// Feeds a tree the frequency table: the fixed code's tree.
void BuildFixedTree(HuffTree& tree);
// The tables of a tree's code.
void DeriveCode(const HuffTree& tree, HuffmanCode& code);

// A bounded bit cursor with the message bit numbering: bit p lies in byte
// p / 8 at bit p % 8 from the least significant end, and a byte is cleared
// when its bit 0 is written. Reads beyond `size` bytes yield zero bits; a
// write beyond the capacity sets `overflowed` and writes nothing.
struct BitCursor {
    uint8_t* data;
    int64_t size;
    int64_t bitPos;
    bool overflowed;

    void WriteBit(int bit);
    int ReadBit();
};

// Walks the tree from its root, one bit per step (1 right, 0 left).
int ReceiveSymbol(const HuffTree& tree, BitCursor& in);

}  // namespace Huffman

// One more occurrence of the byte (the adaptive update).
inline void Huff_AddReference(Huffman::HuffTree& tree, uint8_t byte) {
    tree.AddReference(byte);
}
// Appends the symbol's code (NYT code then 8 bits, most significant first,
// for a symbol without a leaf) at the cursor.
void Huff_TransmitSymbol(const Huffman::HuffTree& tree, int symbol, Huffman::BitCursor& out);

#include "net/CompressedBlock.h"
