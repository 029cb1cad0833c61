/*
 * Codes single symbols against a Huffman tree through a bit cursor, and hands out the fixed code
 * and its tree. A set bit means the right branch for sender and receiver alike. Neither changes
 * the tree, so the caller adds each symbol's reference afterwards.
 */
#include "net/Huffman.h"

#include <memory>

namespace Huffman {

namespace {

const HuffTree& LazyFixedTree() {
    // Built once, on first use, whatever thread gets there first. Only the
    // checks of the tables need it: the engine codes with kFixedCode.
    static const std::unique_ptr<HuffTree> tree = [] {
        auto built = std::make_unique<HuffTree>();
        BuildFixedTree(*built);
        return built;
    }();
    return *tree;
}

}  // namespace

const HuffmanCode& FixedCode() {
    return kFixedCode;
}

const HuffTree& FixedTree() {
    return LazyFixedTree();
}

void BitCursor::WriteBit(int bit) {
    int64_t byte = bitPos >> 3;
    if (bitPos < 0 || byte >= size) {
        overflowed = true;
        return;
    }
    // Bits fill a byte from the low end, and its first bit clears it, so the buffer need not be
    // zeroed beforehand.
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
    // The cursor advances past the end too, where bits read as 0, so a caller can tell from bitPos
    // that the input ran out.
    bitPos++;
    return bit;
}

namespace {

void EmitPath(const HuffNode* node, const HuffNode* child, BitCursor& out) {
    // Recursing before writing sends the root's branch first, the order ReceiveSymbol walks in.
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
    // A byte with no leaf goes out as the NYT path and eight plain bits, high bit first.
    EmitPath(tree.Leaf(NYT), nullptr, out);
    for (int i = 7; i >= 0; i--) {
        out.WriteBit((symbol >> i) & 1);
    }
}

void Huff_InitTrees() {
    Huffman::FixedCode();
}
