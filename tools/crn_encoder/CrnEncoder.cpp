/*
 * Packs DXT blocks into a compressed texture file made of a header, Huffman tables, palettes and
 * one bit stream per mip level. Encode replaces each block's endpoints and selectors by indexes
 * into palettes of distinct values, then turns the indexes into tokens. Codes depend on symbol
 * frequencies, so tokens and palette symbols are gathered in full before a Model is built from
 * their Histogram. Each Model is sent ahead of the data it codes, through a BitWriter. Offsets,
 * sizes and checksums are filled into the header last, once the parts they describe are in place.
 */
#include "crn_encoder.h"

#include <algorithm>
#include <array>
#include <queue>
#include <stdexcept>
#include <unordered_map>

namespace crn_encoder {
namespace {

// Model::Send writes a symbol count in 14 bits and Token holds a 16-bit symbol; 8192 fits both.
constexpr uint32_t kMaxPaletteEntries = 8192;
constexpr uint32_t kMaxLevels = 16;
constexpr uint32_t kMaxResolution = 4096;

// Collects bits with the most significant first: Put(5, 3) appends 1, 0, 1. Finish pads the last
// byte with zero bits on the right and moves the buffer out, so it is the last call on a writer.
class BitWriter {
public:
    void Put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;) {
            cur_ = static_cast<uint8_t>((cur_ << 1) | ((value >> i) & 1));
            if (++count_ == 8) {
                bytes_.push_back(cur_);
                cur_ = 0;
                count_ = 0;
            }
        }
    }
    std::vector<uint8_t> Finish()
    {
        if (count_ != 0) {
            bytes_.push_back(static_cast<uint8_t>(cur_ << (8 - count_)));
            cur_ = 0;
            count_ = 0;
        }
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    uint8_t cur_ = 0;
    uint32_t count_ = 0;
};

// Code lengths of a Huffman code over freqs, no code longer than maxLength.
// At least two symbols always get a code so that the code is complete.
std::vector<uint8_t> BuildLengths(std::vector<uint32_t> freqs, uint32_t maxLength)
{
    size_t used = std::count_if(freqs.begin(), freqs.end(), [](uint32_t f) { return f != 0; });
    // Unused symbols are drafted from the lowest index up, with a frequency of 1. The alphabet
    // itself must have at least two symbols for this to work, which Histogram sees to.
    for (size_t i = 0; used < 2 && i < freqs.size(); i++) {
        if (freqs[i] == 0) {
            freqs[i] = 1;
            used++;
        }
    }
    // Builds the tree and measures it, then retries with flatter frequencies if a code came out
    // too long. Frequencies 1, 1, 2, 4 give lengths 3, 3, 2, 1.
    for (;;) {
        struct Node {
            uint64_t weight;
            int left, right;
        };
        // A leaf has left == -1 and keeps its symbol in right; an inner node keeps two node
        // indexes.
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        // Equal weights are ordered by node index, so the same frequencies give the same lengths
        // on each run.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        for (size_t i = 0; i < freqs.size(); i++) {
            if (freqs[i] != 0) {
                nodes.push_back({freqs[i], -1, static_cast<int>(i)});
                queue.push({freqs[i], static_cast<int>(nodes.size() - 1)});
            }
        }
        while (queue.size() > 1) {
            Item a = queue.top();
            queue.pop();
            Item b = queue.top();
            queue.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            queue.push({a.first + b.first, static_cast<int>(nodes.size() - 1)});
        }
        std::vector<uint8_t> lengths(freqs.size(), 0);
        uint32_t longest = 0;
        // The tree is walked with an explicit stack from the root, the one item left in the queue.
        // A leaf's depth is its code length.
        std::vector<std::pair<int, uint32_t>> stack{{queue.top().second, 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            if (nodes[n].left < 0) {
                lengths[nodes[n].right] = static_cast<uint8_t>(depth);
                longest = std::max(longest, depth);
            } else {
                stack.push_back({nodes[n].left, depth + 1});
                stack.push_back({nodes[n].right, depth + 1});
            }
        }
        if (longest <= maxLength)
            return lengths;
        // Halving narrows the spread between frequencies, and the | 1 stops a used symbol from
        // dropping to zero and losing its code. At worst all reach 1 and the tree is balanced, so
        // the loop ends as long as maxLength has room for that tree: 8192 symbols need 13 bits.
        for (uint32_t& f : freqs) {
            if (f != 0)
                f = (f >> 1) | 1;
        }
    }
}

// A canonical Huffman code: the codes follow from the lengths alone, which is why Send transmits
// no codes. A default-constructed Model has no symbols, and Write throws for whatever it is given.
class Model {
public:
    Model() = default;
    Model(const std::vector<uint32_t>& freqs, uint32_t maxLength)
        : lengths_(BuildLengths(freqs, maxLength)), codes_(lengths_.size(), 0)
    {
        // Codes are handed out by rising length and, within a length, by rising symbol. Lengths 3,
        // 3, 2, 1 give symbol 3 the code 0, symbol 2 the code 10, and symbols 0 and 1 the codes
        // 110 and 111.
        uint32_t code = 0;
        for (uint32_t len = 1; len <= maxLength; len++) {
            for (size_t s = 0; s < lengths_.size(); s++) {
                if (lengths_[s] == len)
                    codes_[s] = code++;
            }
            code <<= 1;
        }
    }
    void Write(BitWriter& out, uint32_t symbol) const
    {
        if (symbol >= lengths_.size() || lengths_[symbol] == 0)
            throw std::logic_error("crn_encoder: symbol without a code");
        out.Put(codes_[symbol], lengths_[symbol]);
    }
    // The model as the reader receives it: symbol count, the code-length
    // alphabet's lengths in their transmission order, then every symbol's
    // length as a literal of that alphabet.
    void Send(BitWriter& out) const
    {
        static constexpr std::array<uint8_t, 21> order = {
            17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
        std::vector<uint32_t> freqs(21, 0);
        for (uint8_t len : lengths_)
            freqs[len]++;
        // The lengths are themselves Huffman coded. The limit of 7 is what lets each of these
        // lengths fit the 3-bit field below.
        Model lengthCode(freqs, 7);
        // Only the entries up to the last used one are sent. If all 256 symbols have length 8,
        // symbol 0 is drafted as the second code and sent becomes 6, the position just past 8 in
        // order.
        uint32_t sent = 0;
        for (uint32_t i = 0; i < order.size(); i++) {
            if (lengthCode.lengths_[order[i]] != 0)
                sent = i + 1;
        }
        out.Put(static_cast<uint32_t>(lengths_.size()), 14);
        out.Put(sent, 5);
        for (uint32_t i = 0; i < sent; i++)
            out.Put(lengthCode.lengths_[order[i]], 3);
        for (uint8_t len : lengths_)
            lengthCode.Write(out, len);
    }

private:
    std::vector<uint8_t> lengths_;
    std::vector<uint32_t> codes_;
};

// Every symbol must be below alphabet, since nothing checks it here. The minimum of two slots
// matters for a palette with a single entry, whose alphabet would otherwise be too small for
// BuildLengths.
std::vector<uint32_t> Histogram(const std::vector<uint32_t>& symbols, size_t alphabet)
{
    std::vector<uint32_t> freqs(std::max<size_t>(alphabet, 2), 0);
    for (uint32_t s : symbols)
        freqs[s]++;
    return freqs;
}

// Numbers distinct values in the order they first appear; adding a value again returns its earlier
// index. The 8193rd distinct value throws.
template <typename T>
class Palette {
public:
    uint32_t Add(T value)
    {
        auto [it, added] = index_.emplace(value, static_cast<uint32_t>(entries_.size()));
        if (added) {
            if (entries_.size() == kMaxPaletteEntries)
                throw std::invalid_argument("crn_encoder: too many distinct palette entries");
            entries_.push_back(value);
        }
        return it->second;
    }
    const std::vector<T>& Entries() const { return entries_; }
    uint32_t Size() const { return static_cast<uint32_t>(entries_.size()); }

private:
    std::vector<T> entries_;
    std::unordered_map<T, uint32_t> index_;
};

// Reads little-endian whatever the host is. The top byte is cast before the shift so that it
// cannot run into the sign bit of an int.
uint32_t Load32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Load48(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 5; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

std::vector<uint8_t> ColourEndpointStream(const std::vector<uint32_t>& entries)
{
    // Field order of the deltas: red0, green0, blue0, red1, green1, blue1,
    // with 5-bit fields from model 0 and 6-bit fields from model 1.
    static constexpr std::array<uint32_t, 6> shift = {11, 5, 0, 27, 21, 16};
    static constexpr std::array<uint32_t, 6> mask = {31, 63, 31, 31, 63, 31};
    std::array<std::vector<uint32_t>, 2> symbols;
    std::vector<std::pair<int, uint32_t>> sequence;
    // Starting from zero means the first entry is sent as its plain values.
    std::array<uint32_t, 6> prev{};
    for (uint32_t e : entries) {
        for (int i = 0; i < 6; i++) {
            uint32_t v = (e >> shift[i]) & mask[i];
            // The difference wraps within the field's width, so it needs no sign: going from 30 to
            // 2 in a 5-bit field gives (2 - 30) & 31 = 4.
            uint32_t sym = (v - prev[i]) & mask[i];
            prev[i] = v;
            int m = mask[i] == 63 ? 1 : 0;
            symbols[m].push_back(sym);
            // Symbols of the two models interleave, so their joint order is kept for the writing
            // pass, after both histograms are complete.
            sequence.push_back({m, sym});
        }
    }
    std::array<Model, 2> models = {Model(Histogram(symbols[0], 32), 16), Model(Histogram(symbols[1], 64), 16)};
    BitWriter out;
    models[0].Send(out);
    models[1].Send(out);
    for (auto [m, sym] : sequence)
        models[m].Write(out, sym);
    return out.Finish();
}

// Selector codes as steps along the colour line: 0, 2, 3, 1 are steps 0..3.
constexpr std::array<uint32_t, 4> kColourStep = {0, 3, 1, 2};
// Alpha codes 0..7 as steps along the alpha line.
constexpr std::array<uint32_t, 8> kAlphaStep = {0, 7, 1, 2, 3, 4, 5, 6};

std::vector<uint8_t> ColourSelectorStream(const std::vector<uint32_t>& entries)
{
    std::vector<uint32_t> symbols;
    uint32_t prev = 0;
    for (uint32_t e : entries) {
        // Each 2-bit pixel code is first mapped to its step, then the whole word is XORed with the
        // previous mapped word, so pixels that did not change give zeros. A symbol covers two
        // pixels. A first entry of 0x55555555 (code 1 throughout) maps to 0xFFFFFFFF and gives
        // eight symbols of 15.
        uint32_t s = 0;
        for (int i = 0; i < 16; i++)
            s |= kColourStep[(e >> (2 * i)) & 3] << (2 * i);
        for (int shift = 0; shift < 32; shift += 4)
            symbols.push_back(((s ^ prev) >> shift) & 15);
        prev = s;
    }
    Model model(Histogram(symbols, 16), 16);
    BitWriter out;
    model.Send(out);
    for (uint32_t sym : symbols)
        model.Write(out, sym);
    return out.Finish();
}

std::vector<uint8_t> AlphaEndpointStream(const std::vector<uint16_t>& entries)
{
    std::vector<uint32_t> symbols;
    uint32_t a = 0, b = 0;
    for (uint16_t e : entries) {
        // Both endpoint bytes share one model, but each is a difference from its own predecessor
        // modulo 256: 200 followed by 10 gives 66.
        symbols.push_back(((e & 255) - a) & 255);
        symbols.push_back(((e >> 8) - b) & 255);
        a = e & 255;
        b = e >> 8;
    }
    Model model(Histogram(symbols, 256), 16);
    BitWriter out;
    model.Send(out);
    for (uint32_t sym : symbols)
        model.Write(out, sym);
    return out.Finish();
}

std::vector<uint8_t> AlphaSelectorStream(const std::vector<uint64_t>& entries)
{
    std::vector<uint32_t> symbols;
    std::array<uint32_t, 2> prev{};
    for (uint64_t e : entries) {
        // The 48 bits are handled as two halves of eight 3-bit codes, each XORed with the same
        // half of the previous entry. Each half gives four 6-bit symbols of two pixels.
        for (int half = 0; half < 2; half++) {
            uint32_t codes = static_cast<uint32_t>(e >> (24 * half)) & 0xFFFFFF;
            uint32_t s = 0;
            for (int i = 0; i < 8; i++)
                s |= kAlphaStep[(codes >> (3 * i)) & 7] << (3 * i);
            for (int shift = 0; shift < 24; shift += 6)
                symbols.push_back(((s ^ prev[half]) >> shift) & 63);
            prev[half] = s;
        }
    }
    Model model(Histogram(symbols, 64), 16);
    BitWriter out;
    model.Send(out);
    for (uint32_t sym : symbols)
        model.Write(out, sym);
    return out.Finish();
}

// The palette indexes one block refers to.
struct BlockRefs {
    // Parts a format lacks stay 0, so they compare equal from block to block and do not disturb
    // the choice of references.
    uint32_t colourEndpoint = 0, colourSelector = 0;
    std::array<uint32_t, 2> alphaEndpoint{}, alphaSelector{};
};

enum ModelId { kReference, kColourDelta, kAlphaDelta, kColourSelector, kAlphaSelector, kModelCount };

// One symbol still to be written and the ModelId of the code it needs. Tokens are kept because the
// codes exist only after every level has been walked.
struct Token {
    uint8_t model;
    uint16_t symbol;
};

// Overwrites bytes big-endian, unlike the little-endian block data. The range must already exist
// in out, and bits above the given width are dropped silently, so callers must check the size of a
// value.
void Put(std::vector<uint8_t>& out, size_t offset, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

uint32_t BytesPerBlock(Format format)
{
    return format == Format::DXT1 || format == Format::DXT5A ? 8 : 16;
}

// Sides shrink to no less than one pixel and round up to whole 4x4 blocks. A 10x6 DXT1 image takes
// 3 * 2 blocks, 48 bytes, at level 0 and a single block at level 3.
size_t LevelBytes(Format format, uint32_t width, uint32_t height, uint32_t level)
{
    size_t bx = (std::max<uint32_t>(width >> level, 1) + 3) / 4;
    size_t by = (std::max<uint32_t>(height >> level, 1) + 3) / 4;
    return bx * by * BytesPerBlock(format);
}

// CRC-16 with polynomial 0x1021, computed a byte at a time without a table. It starts from 0xFFFF
// and is inverted at the end, so empty input gives 0.
uint16_t Crc16(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++) {
        uint32_t q = (data[i] ^ (crc >> 8)) & 0xFF;
        crc = (crc << 8) & 0xFFFF;
        uint32_t r = q ^ (q >> 4);
        crc = (crc ^ r ^ (r << 5) ^ (r << 12)) & 0xFFFF;
    }
    return static_cast<uint16_t>(~crc);
}

std::vector<uint8_t> Encode(const Image& image)
{
    Format format = image.format;
    if (format != Format::DXT1 && format != Format::DXT5 && format != Format::DXN_XY && format != Format::DXT5A)
        throw std::invalid_argument("crn_encoder: unsupported format");
    if (image.width < 1 || image.width > kMaxResolution || image.height < 1 || image.height > kMaxResolution)
        throw std::invalid_argument("crn_encoder: bad size");
    if (image.faces != 1 && image.faces != 6)
        throw std::invalid_argument("crn_encoder: faces must be 1 or 6");
    // Counts the levels down to 1x1: a 10x6 image has 4, of widths 10, 5, 2 and 1.
    uint32_t chain = 1;
    while ((image.width >> chain) > 0 || (image.height >> chain) > 0)
        chain++;
    if (image.levels < 1 || image.levels > std::min(chain, kMaxLevels))
        throw std::invalid_argument("crn_encoder: bad level count");
    size_t total = 0;
    for (uint32_t l = 0; l < image.levels; l++)
        total += LevelBytes(format, image.width, image.height, l) * image.faces;
    // The size must match exactly, because the block loop below reads image.blocks without further
    // bounds checks.
    if (image.blocks.size() != total)
        throw std::invalid_argument("crn_encoder: block data does not match the size");

    const bool hasColour = format == Format::DXT1 || format == Format::DXT5;
    const int alphaParts = format == Format::DXN_XY ? 2 : format == Format::DXT1 ? 0 : 1;
    const uint32_t blockBytes = BytesPerBlock(format);
    // A DXT5 block has its 8 alpha bytes first and its colour part after them.
    const uint32_t colourOffset = format == Format::DXT5 ? 8 : 0;

    Palette<uint32_t> colourEndpoints, colourSelectors;
    Palette<uint16_t> alphaEndpoints;
    Palette<uint64_t> alphaSelectors;

    struct Level {
        uint32_t bx, by;
        std::vector<BlockRefs> blocks;  // faces, then rows of blocks
    };
    std::vector<Level> levels;
    size_t pos = 0;
    // Input order is level, then face, then row; pos runs through all of it without being reset.
    for (uint32_t l = 0; l < image.levels; l++) {
        Level level;
        level.bx = (std::max<uint32_t>(image.width >> l, 1) + 3) / 4;
        level.by = (std::max<uint32_t>(image.height >> l, 1) + 3) / 4;
        for (size_t n = 0; n < size_t{level.bx} * level.by * image.faces; n++) {
            const uint8_t* b = &image.blocks[pos];
            pos += blockBytes;
            BlockRefs refs;
            if (hasColour) {
                refs.colourEndpoint = colourEndpoints.Add(Load32(b + colourOffset));
                refs.colourSelector = colourSelectors.Add(Load32(b + colourOffset + 4));
            }
            // Each alpha part is 8 bytes: two endpoint bytes, then 48 bits of selectors.
            for (int a = 0; a < alphaParts; a++) {
                refs.alphaEndpoint[a] = alphaEndpoints.Add(static_cast<uint16_t>(b[8 * a] | b[8 * a + 1] << 8));
                refs.alphaSelector[a] = alphaSelectors.Add(Load48(b + 8 * a + 2));
            }
            level.blocks.push_back(refs);
        }
        levels.push_back(std::move(level));
    }

    // Walk every level as the reader does, choosing for each block whether
    // it repeats its left neighbour (1), the block above (2) or moves its
    // endpoint indexes by deltas (0); walked blocks outside the image repeat.
    std::vector<std::vector<Token>> levelTokens;
    std::array<std::vector<uint32_t>, kModelCount> used;
    const uint32_t colourCount = colourEndpoints.Size();
    const uint32_t alphaCount = alphaEndpoints.Size();
    for (const Level& level : levels) {
        // The walk covers whole 2x2 groups, since one reference symbol describes four blocks. A
        // level 3 blocks wide is walked as 4.
        uint32_t wx = (level.bx + 1) & ~1u, wy = (level.by + 1) & ~1u;
        using Indexes = std::array<uint32_t, 3>;
        // cur holds the endpoint indexes last used and column those last used at each x. Both
        // restart at zero for each level, so a level can be read without the others, but cur
        // carries on across rows and faces.
        Indexes cur{};
        std::vector<Indexes> column(wx, Indexes{});
        std::vector<uint32_t> ref(size_t{wx} * wy);
        struct Coded {
            std::vector<Token> deltas, selectors;
        };
        std::vector<Coded> coded(size_t{wx} * wy);
        std::vector<Token> tokens;
        for (uint32_t f = 0; f < image.faces; f++) {
            for (uint32_t y = 0; y < wy; y++) {
                for (uint32_t x = 0; x < wx; x++) {
                    bool inside = x < level.bx && y < level.by;
                    BlockRefs b = inside ? level.blocks[(size_t{f} * level.by + y) * level.bx + x] : BlockRefs{};
                    // A block outside the image takes over cur. At x = 0 it cannot refer to the
                    // left, so unless the block above matches too, it is coded as 0 with deltas of
                    // zero.
                    Indexes target = cur;
                    if (inside)
                        target = {b.colourEndpoint, b.alphaEndpoint[0], b.alphaEndpoint[1]};
                    Coded& c = coded[size_t{y} * wx + x];
                    c = {};
                    uint32_t r;
                    // At x = 0, cur belongs to the end of the previous row and is not a left
                    // neighbour, though deltas are still taken from it. Likewise y > 0 keeps the
                    // first row of a face from referring to the previous face through column.
                    if (x > 0 && target == cur) {
                        r = 1;
                        column[x] = cur;
                    } else if (y > 0 && target == column[x]) {
                        r = 2;
                        cur = column[x];
                    } else {
                        r = 0;
                        // Index deltas wrap at the palette size: from 8 to 1 in a palette of 10
                        // gives (1 + 10 - 8) % 10 = 3.
                        if (hasColour)
                            c.deltas.push_back({kColourDelta, static_cast<uint16_t>((target[0] + colourCount - cur[0]) % colourCount)});
                        for (int a = 0; a < alphaParts; a++)
                            c.deltas.push_back({kAlphaDelta, static_cast<uint16_t>((target[1 + a] + alphaCount - cur[1 + a]) % alphaCount)});
                        cur = target;
                        column[x] = target;
                    }
                    ref[size_t{y} * wx + x] = r;
                    // Selectors are coded for every walked block, whatever its reference; blocks
                    // outside the image use index 0.
                    if (hasColour)
                        c.selectors.push_back({kColourSelector, static_cast<uint16_t>(b.colourSelector)});
                    for (int a = 0; a < alphaParts; a++)
                        c.selectors.push_back({kAlphaSelector, static_cast<uint16_t>(b.alphaSelector[a])});
                }
            }
            // A second pass is needed because the symbol sent before a 2x2 group includes
            // references from the row below.
            for (uint32_t y = 0; y < wy; y++) {
                for (uint32_t x = 0; x < wx; x++) {
                    if ((x & 1) == 0 && (y & 1) == 0) {
                        auto at = [&](uint32_t dx, uint32_t dy) { return ref[size_t{y + dy} * wx + x + dx]; };
                        // Two bits each for the block itself, the one below, the one to the right
                        // and the diagonal one. References 0, 2, 1, 1 in that order give 0 + 8 +
                        // 16 + 64 = 88.
                        uint32_t sym = at(0, 0) | at(0, 1) << 2 | at(1, 0) << 4 | at(1, 1) << 6;
                        tokens.push_back({kReference, static_cast<uint16_t>(sym)});
                    }
                    const Coded& c = coded[size_t{y} * wx + x];
                    tokens.insert(tokens.end(), c.deltas.begin(), c.deltas.end());
                    tokens.insert(tokens.end(), c.selectors.begin(), c.selectors.end());
                }
            }
        }
        // All levels feed the same histograms, so one set of models serves the whole file.
        for (const Token& t : tokens)
            used[t.model].push_back(t.symbol);
        levelTokens.push_back(std::move(tokens));
    }

    std::array<Model, kModelCount> models;
    models[kReference] = Model(Histogram(used[kReference], 256), 16);
    BitWriter tables;
    models[kReference].Send(tables);
    // The tables follow one another without markers, so this order is part of the format. Models
    // for parts that the format lacks are left out.
    if (colourCount != 0) {
        models[kColourDelta] = Model(Histogram(used[kColourDelta], colourCount), 16);
        models[kColourSelector] = Model(Histogram(used[kColourSelector], colourSelectors.Size()), 16);
        models[kColourDelta].Send(tables);
        models[kColourSelector].Send(tables);
    }
    if (alphaCount != 0) {
        models[kAlphaDelta] = Model(Histogram(used[kAlphaDelta], alphaCount), 16);
        models[kAlphaSelector] = Model(Histogram(used[kAlphaSelector], alphaSelectors.Size()), 16);
        models[kAlphaDelta].Send(tables);
        models[kAlphaSelector].Send(tables);
    }
    std::vector<uint8_t> tableBytes = tables.Finish();
    // The header has two bytes for this size.
    if (tableBytes.size() > 0xFFFF)
        throw std::invalid_argument("crn_encoder: model tables too large");

    std::array<std::vector<uint8_t>, 4> palettes;
    std::array<uint32_t, 4> paletteCounts = {colourCount, colourSelectors.Size(), alphaCount, alphaSelectors.Size()};
    if (colourCount != 0) {
        palettes[0] = ColourEndpointStream(colourEndpoints.Entries());
        palettes[1] = ColourSelectorStream(colourSelectors.Entries());
    }
    if (alphaCount != 0) {
        palettes[2] = AlphaEndpointStream(alphaEndpoints.Entries());
        palettes[3] = AlphaSelectorStream(alphaSelectors.Entries());
    }

    std::vector<std::vector<uint8_t>> streams;
    for (const auto& tokens : levelTokens) {
        // A writer per level makes each stream start on a byte boundary, where its header offset
        // can point.
        BitWriter out;
        for (const Token& t : tokens)
            models[t.model].Write(out, t.symbol);
        streams.push_back(out.Finish());
    }

    // 70 fixed bytes, then a 4-byte offset for each level.
    const size_t headerSize = 70 + 4 * size_t{image.levels};
    std::vector<uint8_t> file(headerSize, 0);
    file[0] = 0x48;
    file[1] = 0x78;
    Put(file, 2, headerSize, 2);
    Put(file, 12, image.width, 2);
    Put(file, 14, image.height, 2);
    file[16] = static_cast<uint8_t>(image.levels);
    file[17] = static_cast<uint8_t>(image.faces);
    file[18] = static_cast<uint8_t>(format);

    Put(file, 65, tableBytes.size(), 2);
    Put(file, 67, file.size(), 3);
    file.insert(file.end(), tableBytes.begin(), tableBytes.end());
    // Each palette has eight header bytes: offset, size and entry count. They are filled in just
    // before its data is appended, while file.size() is still its offset; an absent palette leaves
    // them zero.
    for (int p = 0; p < 4; p++) {
        if (paletteCounts[p] == 0)
            continue;
        Put(file, 33 + 8 * p, file.size(), 3);
        Put(file, 36 + 8 * p, palettes[p].size(), 3);
        Put(file, 39 + 8 * p, paletteCounts[p], 2);
        file.insert(file.end(), palettes[p].begin(), palettes[p].end());
    }
    for (uint32_t l = 0; l < image.levels; l++) {
        Put(file, 70 + 4 * l, file.size(), 4);
        file.insert(file.end(), streams[l].begin(), streams[l].end());
    }
    // Palette and table offsets have three bytes, and Put would already have cut off larger ones,
    // so such a file must not be returned.
    if (file.size() > 0xFFFFFF)
        throw std::invalid_argument("crn_encoder: file too large");
    Put(file, 6, file.size(), 4);
    // The order matters: the header checksum covers everything from byte 6 on, including the file
    // size and the data checksum, so it has to be computed last.
    Put(file, 10, Crc16(file.data() + headerSize, file.size() - headerSize), 2);
    Put(file, 4, Crc16(file.data() + 6, headerSize - 6), 2);
    return file;
}

}  // namespace crn_encoder
