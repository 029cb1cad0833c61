#include "net/Huffman.h"

#include <memory>

namespace Huffman {

namespace {

struct FixedCodeHolder {
    HuffTree tree;
    HuffmanCode code;

    FixedCodeHolder() {
        // The sending and receiving trees are built by the same updates from
        // the same table, so they are identical: one tree serves both.
        for (int b = 0; b < 256; b++) {
            for (int32_t n = 0; n < kFrequencies[b]; n++) {
                Huff_AddReference(tree, static_cast<uint8_t>(b));
            }
        }
        for (auto& e : code.decode) {
            e = {0, 0};
        }
        for (int s = 0; s < MAX_SYMBOLS; s++) {
            uint32_t bits = 0;
            int len = tree.CodeOf(s, &bits);
            // Every byte and the NYT marker have a leaf of at most 11 bits
            // after the build; the tables rely on it.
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
            }
        }
    }
};

const FixedCodeHolder& Holder() {
    // Built once, on first use, whatever thread gets there first.
    static const std::unique_ptr<FixedCodeHolder> holder = std::make_unique<FixedCodeHolder>();
    return *holder;
}

}  // namespace

const HuffmanCode& FixedCode() {
    return Holder().code;
}

const HuffTree& FixedTree() {
    return Holder().tree;
}

void BitCursor::WriteBit(int bit) {
    int64_t byte = bitPos >> 3;
    if (bitPos < 0 || byte >= size) {
        overflowed = true;
        return;
    }
    if ((bitPos & 7) == 0) {
        data[byte] = 0;
    }
    data[byte] |= static_cast<uint8_t>((bit & 1) << (bitPos & 7));
    bitPos++;
}

int BitCursor::ReadBit() {
    int64_t byte = bitPos >> 3;
    int bit = 0;
    if (bitPos >= 0 && byte < size) {
        bit = (data[byte] >> (bitPos & 7)) & 1;
    }
    bitPos++;
    return bit;
}

namespace {

void EmitPath(const HuffNode* node, const HuffNode* child, BitCursor& out) {
    if (node->parent) {
        EmitPath(node->parent, node, out);
    }
    if (child) {
        out.WriteBit(node->right == child ? 1 : 0);
    }
}

}  // namespace

int ReceiveSymbol(const HuffTree& tree, BitCursor& in) {
    const HuffNode* node = tree.Root();
    while (node && node->symbol == INTERNAL) {
        node = in.ReadBit() ? node->right : node->left;
    }
    return node ? node->symbol : NYT;
}

}  // namespace Huffman

void Huff_TransmitSymbol(const Huffman::HuffTree& tree, int symbol, Huffman::BitCursor& out) {
    using namespace Huffman;
    const HuffNode* leaf = (symbol >= 0 && symbol < MAX_SYMBOLS) ? tree.Leaf(symbol) : nullptr;
    if (leaf) {
        EmitPath(leaf, nullptr, out);
        return;
    }
    EmitPath(tree.Leaf(NYT), nullptr, out);
    for (int i = 7; i >= 0; i--) {
        out.WriteBit((symbol >> i) & 1);
    }
}

void Huff_InitTrees() {
    Huffman::FixedCode();
}
