/*
 * Keeps an adaptive Huffman tree shaped by the byte counts seen so far. Beside the tree, a list
 * holds the nodes in rising weight, from the NYT leaf at its head; nodes of equal weight form a
 * block and share one cell that names the block's last node, its leader. AddReference finds or
 * inserts a leaf, then Increment climbs to the root, swapping nodes to keep that order. CodeOf
 * reads a leaf's path as a code.
 */
#include "net/Huffman.h"

#include <cstring>

namespace Huffman {

void HuffTree::Reset() {
    std::memset(static_cast<void*>(nodes_), 0, sizeof(nodes_));
    std::memset(static_cast<void*>(cells_), 0, sizeof(cells_));
    std::memset(static_cast<void*>(leaf_), 0, sizeof(leaf_));
    freeCells_ = nullptr;
    cellsUsed_ = 0;
    // The NYT leaf starts as both root and list head; its weight stays 0, so it remains the head,
    // which AddReference relies on.
    HuffNode* nyt = &nodes_[0];
    nyt->symbol = NYT;
    nyt->weight = 0;
    nodesUsed_ = 1;
    root_ = listHead_ = leaf_[NYT] = nyt;
}

LeaderCell* HuffTree::TakeCell() {
    if (freeCells_) {
        LeaderCell* cell = freeCells_;
        freeCells_ = cell->nextFree;
        cell->leader = nullptr;
        return cell;
    }
    // A tree of 257 leaves has at most 513 nodes, hence at most 513 blocks.
    return &cells_[cellsUsed_++];
}

void HuffTree::FreeCell(LeaderCell* cell) {
    cell->nextFree = freeCells_;
    freeCells_ = cell;
}

// Each node takes the other's place under the other's former parent, on the
// side the other occupied there. The two replacements run one after the
// other, as the code was defined with; for siblings the second undoes the
// first, so siblings keep their sides.
void HuffTree::SwapInTree(HuffNode* a, HuffNode* b) {
    HuffNode* parentA = a->parent;
    HuffNode* parentB = b->parent;
    if (parentA) {
        if (parentA->left == a) {
            parentA->left = b;
        } else {
            parentA->right = b;
        }
    } else {
        root_ = b;
    }
    if (parentB) {
        if (parentB->left == b) {
            parentB->left = a;
        } else {
            parentB->right = a;
        }
    } else {
        root_ = a;
    }
    a->parent = parentB;
    b->parent = parentA;
}

void HuffTree::SwapInList(HuffNode* a, HuffNode* b) {
    HuffNode* t = a->next;
    a->next = b->next;
    b->next = t;
    t = a->prev;
    a->prev = b->prev;
    b->prev = t;
    // Neighbours: the swapped links point at the node itself.
    if (a->next == a) {
        a->next = b;
    }
    if (b->next == b) {
        b->next = a;
    }
    if (a->prev == a) {
        a->prev = b;
    }
    if (b->prev == b) {
        b->prev = a;
    }
    if (a->next) {
        a->next->prev = a;
    }
    if (b->next) {
        b->next->prev = b;
    }
    if (a->prev) {
        a->prev->next = a;
    }
    if (b->prev) {
        b->prev->next = b;
    }
}

void HuffTree::Increment(HuffNode* node) {
    // Recursion depth is the node's depth: at most 256 in a skewed adaptive
    // tree, 11 in the fixed one.
    if (!node) {
        return;
    }
    if (node->next && node->next->weight == node->weight) {
        // The node trades places with its block's leader before it gains weight, so the list stays
        // sorted. After the bytes a, b, b, the second b has swapped that leaf with a's, and its
        // code drops from two bits to one.
        HuffNode* leader = node->leader->leader;
        // A node cannot change tree places with its own parent, so the two then trade only list
        // places.
        if (leader != node->parent) {
            SwapInTree(leader, node);
        }
        SwapInList(leader, node);
    }
    // The node leaves its old block: the one before it takes over as leader, or the cell is freed
    // if the block is now empty.
    if (node->prev && node->prev->weight == node->weight) {
        node->leader->leader = node->prev;
    } else {
        node->leader->leader = nullptr;
        FreeCell(node->leader);
    }
    node->weight++;
    if (node->next && node->next->weight == node->weight) {
        node->leader = node->next->leader;
    } else {
        node->leader = TakeCell();
        node->leader->leader = node;
    }
    if (node->parent) {
        Increment(node->parent);
        // If the node passed its parent in the list, the parent has now caught up in weight and
        // moves back to after its child.
        if (node->prev == node->parent) {
            SwapInList(node, node->parent);
            if (node->leader->leader == node) {
                node->leader->leader = node->parent;
            }
        }
    }
}

void HuffTree::AddReference(uint8_t byte) {
    if (leaf_[byte]) {
        Increment(leaf_[byte]);
        return;
    }
    HuffNode* leaf = &nodes_[nodesUsed_++];
    HuffNode* internal = &nodes_[nodesUsed_++];
    HuffNode* nyt = listHead_;

    internal->symbol = INTERNAL;
    internal->weight = 1;
    internal->next = nyt->next;
    if (nyt->next) {
        nyt->next->prev = internal;
        if (nyt->next->weight == 1) {
            internal->leader = nyt->next->leader;
        } else {
            internal->leader = TakeCell();
            internal->leader->leader = internal;
        }
    } else {
        internal->leader = TakeCell();
        internal->leader->leader = internal;
    }
    nyt->next = internal;
    internal->prev = nyt;

    // The leaf goes between the NYT leaf and the internal node and shares the latter's block, as
    // both weigh 1.
    leaf->symbol = byte;
    leaf->weight = 1;
    leaf->next = nyt->next;
    nyt->next->prev = leaf;
    leaf->leader = nyt->next->leader;
    nyt->next = leaf;
    leaf->prev = nyt;
    leaf->left = leaf->right = nullptr;

    if (nyt->parent) {
        if (nyt->parent->left == nyt) {
            nyt->parent->left = internal;
        } else {
            nyt->parent->right = internal;
        }
    } else {
        root_ = internal;
    }
    internal->right = leaf;
    internal->left = nyt;
    internal->parent = nyt->parent;
    nyt->parent = leaf->parent = internal;

    leaf_[byte] = leaf;
    // The internal node already counts this first reference, so the climb starts at its parent,
    // which is null for the first byte.
    Increment(internal->parent);
}

// Counts the depth first, then fills the bits from the leaf up, so the root's branch lands in bit
// 0, the first one sent. After the bytes a, b, the leaf of b is reached by left then right, giving
// bits 2 and length 2. With no leaf, or more than 32 levels, it returns -1 and leaves *code
// unwritten.
int HuffTree::CodeOf(int symbol, uint32_t* code) const {
    const HuffNode* node = (symbol >= 0 && symbol < MAX_SYMBOLS) ? leaf_[symbol] : nullptr;
    if (!node) {
        return -1;
    }
    int depth = 0;
    for (const HuffNode* n = node; n->parent; n = n->parent) {
        depth++;
    }
    if (depth > 32) {
        return -1;
    }
    uint32_t bits = 0;
    int i = depth;
    for (const HuffNode* n = node; n->parent; n = n->parent) {
        i--;
        if (n->parent->right == n) {
            bits |= 1u << i;
        }
    }
    *code = bits;
    return depth;
}

}  // namespace Huffman
