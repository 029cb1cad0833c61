#include "net/Huffman.h"

namespace Huffman {

void BuildFixedTree(HuffTree& tree) {
    // The sending and receiving trees are built by the same updates from the
    // same table, so they are identical: one tree serves both.
    tree.Reset();
    for (int b = 0; b < 256; b++) {
        for (int32_t n = 0; n < kFrequencies[b]; n++) {
            Huff_AddReference(tree, static_cast<uint8_t>(b));
        }
    }
}

void DeriveCode(const HuffTree& tree, HuffmanCode& code) {
    for (auto& e : code.decode) {
        e = {0, 0};
    }
    for (auto& w : code.decodeWord) {
        w = 0;
    }
    for (int s = 0; s < MAX_SYMBOLS; s++) {
        uint32_t bits = 0;
        int len = tree.CodeOf(s, &bits);
        // Every byte and the NYT marker have a leaf of at most 11 bits after
        // the build; the tables rely on it.
        if (len < 1 || len > MAX_CODE_BITS) {
            len = 0;
            bits = 0;
        }
        code.code[s] = static_cast<uint16_t>(bits);
        code.length[s] = static_cast<uint8_t>(len);
        if (len == 0) {
            continue;
        }
        for (uint32_t hi = 0; hi < (1u << (MAX_CODE_BITS - len)); hi++) {
            code.decode[bits | (hi << len)] = {static_cast<uint16_t>(s), static_cast<uint8_t>(len)};
            code.decodeWord[bits | (hi << len)] = static_cast<uint32_t>(len) | static_cast<uint32_t>(s) << 8;
        }
    }
}

}  // namespace Huffman
