// CRN files built by hand, byte by byte, with uniform-length Huffman codes:
// just enough of the format to reach each path of the decompressor and the
// reader.

#include <array>
#include <cstring>
#include <functional>

#include "ResourcesTestSupport.h"
#include "crunch/crunch.h"

namespace {

using namespace ResourcesTest;

// Packs values into a byte string with the highest bit first. Bits collect in cur_, with n_
// counting them from 0 to 7, and a full byte moves to out_. Consecutive values share bytes, so the
// order of the Put calls is the file format.
class BitWriter {
public:
    // Writes the low `bits` bits of value and drops higher ones. Put(5, 3) appends 1, 0, 1, and a
    // width of 0 appends nothing.
    void Put(uint32_t value, uint32_t bits) {
        for (int i = static_cast<int>(bits) - 1; i >= 0; i--) {
            cur_ = static_cast<uint8_t>((cur_ << 1) | ((value >> i) & 1));
            if (++n_ == 8) {
                out_.push_back(static_cast<char>(cur_));
                cur_ = 0;
                n_ = 0;
            }
        }
    }
    // Pads the last partial byte with zeros at its low end: after the bits 1, 0, 1, cur_ is 5 and
    // the byte becomes 5 << 5 = 0xA0. It works on a copy, so the writer itself is unchanged.
    std::string Finish() {
        std::string s = out_;
        if (n_) {
            s.push_back(static_cast<char>(cur_ << (8 - n_)));
        }
        // Slack so that the decoder's look-ahead stays inside the range.
        s.append(4, '\0');
        return s;
    }

private:
    std::string out_;
    uint8_t cur_ = 0;
    int n_ = 0;
};

// The smallest length, at least 1, whose codes can number n symbols: 1 and 2 symbols give 1 bit, 3
// give 2, 8 give 3, 256 give 8. The minimum of 1 means that even a one-symbol model spends a bit
// per symbol.
uint32_t UniformLength(uint32_t n) {
    uint32_t l = 1;
    while ((1u << l) < n) {
        l++;
    }
    return l;
}

// A model of n symbols, every one with the same code length, so that a
// symbol's code is its value in that many bits.
struct Model {
    uint32_t n;
    // Writes the code table itself: the symbol count, then the lengths of the codes that describe
    // lengths, then one length per symbol. With n = 256 that is 14 + 5 + 21 * 3 + 256 * 5 = 1362
    // bits. A count of 0 ends the table right after its 14 bits.
    void Transmit(BitWriter& w) const {
        w.Put(n, 14);
        if (n == 0) {
            return;
        }
        // Every code-length symbol gets length 5: its code is its value.
        w.Put(21, 5);
        for (int i = 0; i < 21; i++) {
            w.Put(5, 3);
        }
        uint32_t l = UniformLength(n);
        for (uint32_t s = 0; s < n; s++) {
            // The length goes out as a 5-bit code equal to itself. This holds for plain lengths;
            // symbols such as 18 and 19, used by the tests below, stand for runs and repeats
            // instead.
            w.Put(l, 5);
        }
    }
    // The symbol must be below n. A larger one would be cut to the code width or hit a code that
    // the table never assigned.
    void Put(BitWriter& w, uint32_t symbol) const { w.Put(symbol, UniformLength(n)); }
};

// Palette indices of one block. BuildCrn sends color, alpha0 and alpha1 as differences from the
// block before, and the three Sel indices as they are. alpha1 and alphaSel1 are used just for the
// two DXN formats.
struct Block {
    uint32_t color = 0;
    uint32_t alpha0 = 0;
    uint32_t alpha1 = 0;
    uint32_t colorSel = 0;
    uint32_t alphaSel0 = 0;
    uint32_t alphaSel1 = 0;
};

// Describes a file for BuildCrn. Color steps run from 0 to 3 and alpha steps from 0 to 7, 16 per
// entry, line by line. A palette left empty takes no bytes in the file, and its models are not
// transmitted.
struct CrnSpec {
    uint32_t width = 4, height = 4, levels = 1, faces = 1, format = crnd::cCRNFmtDXT1;
    std::vector<std::array<uint32_t, 6>> colorEndpoints;  // a..f
    std::vector<std::array<uint8_t, 16>> colorSteps;
    std::vector<std::array<uint8_t, 2>> alphaEndpoints;
    std::vector<std::array<uint8_t, 16>> alphaSteps;
    // Per walked block of each level and face; by default every block uses
    // entry 0 of every palette.
    std::function<Block(uint32_t level, uint32_t face, uint32_t x, uint32_t y)> block;
    // Replaces the reference model's transmission.
    std::function<void(BitWriter&)> referenceModel;
    // Flips the lowest bit of the stored header CRC, leaving the rest of the file valid.
    bool corruptHeaderCrc = false;
};

// The range test relies on the enumerators from DXT5 to DXT5_AGBR being consecutive.
bool NeedColor(uint32_t f) {
    return f == crnd::cCRNFmtDXT1 || (f >= crnd::cCRNFmtDXT5 && f <= crnd::cCRNFmtDXT5_AGBR) ||
           f == crnd::cCRNFmtDXT3;
}
bool NeedAlpha(uint32_t f) {
    return f != crnd::cCRNFmtDXT1;
}

// Builds the file in three steps: the bit streams for models, palettes and levels, then a body
// that joins them and notes their offsets, then the header, which needs those offsets. The header
// takes 70 bytes plus 4 per level, so 74 for one level.
std::string BuildCrn(const CrnSpec& s) {
    uint32_t headerSize = 70 + 4 * s.levels;
    // The level streams use this model even when s.referenceModel replaces its transmission, so a
    // replaced table may not match the codes that follow.
    Model refModel{256};
    Model colorDelta{static_cast<uint32_t>(std::max<size_t>(1, s.colorEndpoints.size()))};
    Model colorSel{static_cast<uint32_t>(std::max<size_t>(1, s.colorSteps.size()))};
    Model alphaDelta{static_cast<uint32_t>(std::max<size_t>(1, s.alphaEndpoints.size()))};
    Model alphaSel{static_cast<uint32_t>(std::max<size_t>(1, s.alphaSteps.size()))};

    // The models follow each other without markers: reference, color endpoints, color steps, alpha
    // endpoints, alpha steps. Changing the order would make the decoder read one table as another.
    BitWriter tables;
    if (s.referenceModel) {
        s.referenceModel(tables);
    } else {
        refModel.Transmit(tables);
    }
    if (!s.colorEndpoints.empty()) {
        colorDelta.Transmit(tables);
        colorSel.Transmit(tables);
    }
    if (!s.alphaEndpoints.empty()) {
        alphaDelta.Transmit(tables);
        alphaSel.Transmit(tables);
    }

    BitWriter ce;
    if (!s.colorEndpoints.empty()) {
        Model m0{32}, m1{64};
        m0.Transmit(ce);
        m1.Transmit(ce);
        std::array<uint32_t, 6> prev{};
        for (const auto& e : s.colorEndpoints) {
            static const uint32_t mask[6] = {31, 63, 31, 31, 63, 31};
            for (int i = 0; i < 6; i++) {
                // Each component is sent as its difference from the previous entry, wrapped to 5
                // or 6 bits. Going from a = 3, b = 5 to a = 1, b = 2 sends (1 - 3) & 31 = 30 and
                // (2 - 5) & 63 = 61. The first entry is measured from zero.
                uint32_t d = (e[i] - prev[i]) & mask[i];
                (mask[i] == 31 ? m0 : m1).Put(ce, d);
                prev[i] = e[i];
            }
        }
    }
    BitWriter cs;
    if (!s.colorSteps.empty()) {
        Model m{16};
        m.Transmit(cs);
        uint32_t prev = 0;
        for (const auto& steps : s.colorSteps) {
            uint32_t v = 0;
            for (int i = 0; i < 16; i++) {
                // Two bits per step, first step lowest, fill exactly 32 bits.
                v |= static_cast<uint32_t>(steps[i]) << (2 * i);
            }
            for (int shift = 0; shift < 32; shift += 4) {
                // The XOR with the previous entry goes out as eight 4-bit symbols, lowest first,
                // each covering two steps. For a first entry starting 0, 1, 2, 3 the symbols start
                // with 0 | 1 << 2 = 4 and 2 | 3 << 2 = 14.
                m.Put(cs, ((v ^ prev) >> shift) & 15);
            }
            prev = v;
        }
    }
    BitWriter ae;
    if (!s.alphaEndpoints.empty()) {
        Model m{256};
        m.Transmit(ae);
        uint32_t pa = 0, pb = 0;
        for (const auto& e : s.alphaEndpoints) {
            // Both ends wrap modulo 256 and keep separate predecessors: {200, 10} followed by {7,
            // 250} sends 63 and 240.
            m.Put(ae, (e[0] - pa) & 255);
            m.Put(ae, (e[1] - pb) & 255);
            pa = e[0];
            pb = e[1];
        }
    }
    BitWriter as;
    if (!s.alphaSteps.empty()) {
        Model m{64};
        m.Transmit(as);
        uint32_t prev0 = 0, prev1 = 0;
        for (const auto& steps : s.alphaSteps) {
            uint32_t v0 = 0, v1 = 0;
            for (int i = 0; i < 8; i++) {
                // Three bits per step make 48 bits, held as two halves of 24 so that each fits a
                // uint32_t. Each half has its own predecessor and goes out as four 6-bit symbols:
                // steps 0, 1 give 0 | 1 << 3 = 8.
                v0 |= static_cast<uint32_t>(steps[i]) << (3 * i);
                v1 |= static_cast<uint32_t>(steps[8 + i]) << (3 * i);
            }
            for (int shift = 0; shift < 24; shift += 6) {
                m.Put(as, ((v0 ^ prev0) >> shift) & 63);
            }
            for (int shift = 0; shift < 24; shift += 6) {
                m.Put(as, ((v1 ^ prev1) >> shift) & 63);
            }
            prev0 = v0;
            prev1 = v1;
        }
    }

    bool color = NeedColor(s.format) && !s.colorEndpoints.empty();
    bool alpha = NeedAlpha(s.format) && !s.alphaEndpoints.empty();
    bool bc5 = s.format == crnd::cCRNFmtDXN_XY || s.format == crnd::cCRNFmtDXN_YX;
    std::vector<std::string> levelStreams;
    for (uint32_t l = 0; l < s.levels; l++) {
        BitWriter w;
        // Block counts round up, and a side never drops below one texel, so small levels still
        // hold one block.
        uint32_t bx = (std::max(1u, s.width >> l) + 3) / 4, by = (std::max(1u, s.height >> l) + 3) / 4;
        // The stream codes blocks in groups of 2x2, so both counts are rounded up to even. A 12x4
        // image has 3x1 blocks but walks 4x2, and the extra blocks must be present in the stream
        // as well.
        uint32_t walkX = (bx + 1) & ~1u, walkY = (by + 1) & ~1u;
        // The predecessors restart at 0 for each level but carry over from one face to the next.
        // That keeps levels independent of each other, while the faces of a level must be decoded
        // in order.
        uint32_t curColor = 0, curA0 = 0, curA1 = 0;
        for (uint32_t f = 0; f < s.faces; f++) {
            for (uint32_t y = 0; y < walkY; y++) {
                for (uint32_t x = 0; x < walkX; x++) {
                    // One reference symbol stands before each 2x2 group, at its even corner. It is
                    // always 0 here, and every block then carries its own endpoint differences.
                    if (!(y & 1) && !(x & 1)) {
                        refModel.Put(w, 0);
                    }
                    Block b = s.block ? s.block(l, f, x, y) : Block{};
                    if (color) {
                        // Adding n before subtracting keeps the unsigned difference from wrapping
                        // below zero. With two entries, going from 1 back to 0 sends (0 + 2 - 1) %
                        // 2 = 1. The index must be below n.
                        colorDelta.Put(w, (b.color + colorDelta.n - curColor) % colorDelta.n);
                        curColor = b.color;
                    }
                    if (alpha) {
                        alphaDelta.Put(w, (b.alpha0 + alphaDelta.n - curA0) % alphaDelta.n);
                        curA0 = b.alpha0;
                        if (bc5) {
                            alphaDelta.Put(w, (b.alpha1 + alphaDelta.n - curA1) % alphaDelta.n);
                            curA1 = b.alpha1;
                        }
                    }
                    // Step indices come after all endpoint differences of the block, and without
                    // prediction.
                    if (color) {
                        colorSel.Put(w, b.colorSel);
                    }
                    if (alpha) {
                        alphaSel.Put(w, b.alphaSel0);
                        if (bc5) {
                            alphaSel.Put(w, b.alphaSel1);
                        }
                    }
                }
            }
        }
        // Each level ends on a byte boundary with its own slack, so it can be decoded starting
        // from its offset alone.
        levelStreams.push_back(w.Finish());
    }

    std::string body;
    // Appends a section and returns its offset from the start of the file, header included. Header
    // fields must use these values, so a section has to be placed before its fields are written.
    auto place = [&](const std::string& bytes) {
        uint32_t ofs = headerSize + static_cast<uint32_t>(body.size());
        body += bytes;
        return ofs;
    };
    std::string tablesBytes = tables.Finish();
    uint32_t tablesOfs = place(tablesBytes);
    std::string pals[4] = {s.colorEndpoints.empty() ? "" : ce.Finish(), s.colorSteps.empty() ? "" : cs.Finish(),
                           s.alphaEndpoints.empty() ? "" : ae.Finish(), s.alphaSteps.empty() ? "" : as.Finish()};
    uint32_t palOfs[4];
    for (int i = 0; i < 4; i++) {
        palOfs[i] = place(pals[i]);
    }
    std::vector<uint32_t> levelOfs;
    for (const std::string& ls : levelStreams) {
        levelOfs.push_back(place(ls));
    }

    std::string h(headerSize, '\0');
    // Stores the low n bytes of v, highest byte first: 0x1234 in two bytes is 0x12, 0x34. A value
    // too large for its field loses its upper bytes silently, so three-byte offsets must stay
    // below 1 << 24.
    auto be = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) {
            h[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)));
        }
    };
    h[0] = 'H';
    h[1] = 'x';
    be(2, headerSize, 2);
    be(6, headerSize + static_cast<uint32_t>(body.size()), 4);
    be(12, s.width, 2);
    be(14, s.height, 2);
    h[16] = static_cast<char>(s.levels);
    h[17] = static_cast<char>(s.faces);
    h[18] = static_cast<char>(s.format);
    uint32_t counts[4] = {static_cast<uint32_t>(s.colorEndpoints.size()), static_cast<uint32_t>(s.colorSteps.size()),
                          static_cast<uint32_t>(s.alphaEndpoints.size()), static_cast<uint32_t>(s.alphaSteps.size())};
    for (int i = 0; i < 4; i++) {
        // Each palette has an 8-byte record: offset in 3 bytes, size in 3, entry count in 2. The
        // four records start at 33, 41, 49 and 57 and end just before the table size at 65.
        be(33 + 8 * i, palOfs[i], 3);
        be(36 + 8 * i, static_cast<uint32_t>(pals[i].size()), 3);
        be(39 + 8 * i, counts[i], 2);
    }
    be(65, static_cast<uint32_t>(tablesBytes.size()), 2);
    be(67, tablesOfs, 3);
    for (uint32_t l = 0; l < s.levels; l++) {
        be(70 + 4 * l, levelOfs[l], 4);
    }
    // Covers everything from byte 6 to the end of the header, so it has to come after every other
    // field. The CRC's own bytes, 4 and 5, lie outside the range.
    uint16_t crc = crnd::crnd_crc16(h.data() + 6, headerSize - 6);
    if (s.corruptHeaderCrc) {
        crc ^= 1;
    }
    be(4, crc, 2);
    return h + body;
}

// Makes the header CRC match after a test has changed a header byte. The header size is read from
// the file itself, and a size that doesn't fit the file leaves it untouched.
void FixHeaderCrc(std::string& file) {
    uint32_t headerSize = (static_cast<uint8_t>(file[2]) << 8) | static_cast<uint8_t>(file[3]);
    if (headerSize < 6 || headerSize > file.size()) {
        return;
    }
    uint16_t crc = crnd::crnd_crc16(file.data() + 6, headerSize - 6);
    file[4] = static_cast<char>(crc >> 8);
    file[5] = static_cast<char>(crc);
}

uint32_t Le32At(const byte* p) {
    // The last byte is widened first because a byte of 128 or more shifted by 24 would not fit the
    // int it is promoted to.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// One endpoint entry and one step entry, so that every block decodes to the same 8 bytes. The last
// two lines of steps mirror the first two.
CrnSpec Dxt1(uint32_t w, uint32_t h, uint32_t levels = 1) {
    CrnSpec s;
    s.width = w;
    s.height = h;
    s.levels = levels;
    s.colorEndpoints = {{{3, 5, 7, 11, 13, 17}}};
    s.colorSteps = {{{0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0}}};
    return s;
}

// Adds two alpha entries to a copy of the spec. One has its first end above the second, the other
// below.
CrnSpec WithAlpha(CrnSpec s) {
    s.alphaEndpoints = {{{200, 10}}, {{7, 250}}};
    s.alphaSteps = {{{0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}}, {{1, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2, 7, 7, 7, 7}}};
    return s;
}

// BuildCrn and FixHeaderCrc use the decompressor's own CRC function, so an error in it would
// cancel out in the other tests. This fixed value would expose it.
TEST(CrnDecompressor, Crc16OfTheCheckString) {
    EXPECT_EQ(crnd::crnd_crc16("123456789", 9), 0xD64E);
}

TEST(CrnDecompressor, OneBlockDxt1IsThePaletteEntries) {
    std::string file = BuildCrn(Dxt1(4, 4));
    ASSERT_TRUE(crnd::crnd_check_file(file.data(), file.size()));
    crnd::UnpackerPtr u(crnd::crnd_open_unpacker(file.data(), file.size()));
    ASSERT_TRUE(u);
    uint8_t block[8] = {};
    void* dst[1] = {block};
    ASSERT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, 8, 8, 0));
    // c | b << 5 | a << 11 | f << 16 | e << 21 | d << 27
    uint32_t endpoint = 7 | (5 << 5) | (3 << 11) | (17u << 16) | (13u << 21) | (11u << 27);
    // Steps 0, 1, 2, 3 along the line become codes 0, 2, 3, 1.
    const uint32_t code[4] = {0, 2, 3, 1};
    const uint8_t steps[16] = {0, 1, 2, 3, 0, 1, 2, 3, 3, 2, 1, 0, 3, 2, 1, 0};
    uint32_t selector = 0;
    for (int i = 0; i < 16; i++) {
        // Two bits per texel, first texel lowest: the codes 0, 2, 3, 1 of the first line give the
        // byte 0 | 2 << 2 | 3 << 4 | 1 << 6 = 0x78.
        selector |= code[steps[i]] << (2 * i);
    }
    EXPECT_EQ(Le32At(block), endpoint);
    EXPECT_EQ(Le32At(block + 4), selector);
}

TEST(CrnDecompressor, AlphaStepsBecomeBlockCodes) {
    CrnSpec s = WithAlpha(CrnSpec{});
    s.format = crnd::cCRNFmtDXT5A;
    s.block = [](uint32_t, uint32_t, uint32_t, uint32_t) {
        Block b;
        // Selects the endpoints {7, 250}. The 4x4 image still walks 2x2 blocks, so the stream
        // holds the difference 1 once and then three zeros.
        b.alpha0 = 1;
        return b;
    };
    std::string file = BuildCrn(s);
    crnd::UnpackerPtr u(crnd::crnd_open_unpacker(file.data(), file.size()));
    ASSERT_TRUE(u);
    uint8_t block[8] = {};
    void* dst[1] = {block};
    ASSERT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, 8, 8, 0));
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[1], 250);
    // Steps count from one end to the other, but block codes put the two ends first: step 0 is
    // code 0, step 7 is code 1, and steps 1 to 6 become 2 to 7.
    const uint64_t code[8] = {0, 2, 3, 4, 5, 6, 7, 1};
    uint64_t expected = 0;
    for (int i = 0; i < 16; i++) {
        expected |= code[s.alphaSteps[0][i]] << (3 * i);
    }
    uint64_t got = 0;
    // The 16 codes of 3 bits fill the six bytes after the two endpoints, lowest byte first.
    for (int i = 0; i < 6; i++) {
        got |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    }
    EXPECT_EQ(got, expected);
}

TEST(CrnDecompressor, WalkCoversEvenBlockCountsAndWritesOnlyTheImage) {
    struct Case {
        uint32_t w, h, bx, by;
    };
    // Sides of 5 and 6 both round up to 2 blocks. The 12x4 case walks 4x2 blocks for an image of
    // 3x1, so five decoded blocks must not be written.
    for (Case c : {Case{6, 6, 2, 2}, Case{5, 5, 2, 2}, Case{12, 4, 3, 1}}) {
        CrnSpec s = Dxt1(c.w, c.h);
        s.colorEndpoints.push_back({{1, 2, 3, 4, 5, 6}});
        s.block = [](uint32_t, uint32_t, uint32_t x, uint32_t y) {
            Block b;
            // A checkerboard makes a block stored at the wrong place visible, and makes the
            // endpoint differences wrap.
            b.color = (x + y) & 1;
            return b;
        };
        std::string file = BuildCrn(s);
        crnd::UnpackerPtr u(crnd::crnd_open_unpacker(file.data(), file.size()));
        ASSERT_TRUE(u) << c.w;
        // One spare block after the level shows that nothing is written past it.
        std::vector<uint8_t> out(c.bx * c.by * 8 + 8, 0xEE);
        void* dst[1] = {out.data()};
        ASSERT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, c.bx * c.by * 8, c.bx * 8, 0)) << c.w;
        for (uint32_t y = 0; y < c.by; y++) {
            for (uint32_t x = 0; x < c.bx; x++) {
                uint32_t expect = ((x + y) & 1) ? (3 | (2 << 5) | (1 << 11) | (6u << 16) | (5u << 21) | (4u << 27))
                                                : (7 | (5 << 5) | (3 << 11) | (17u << 16) | (13u << 21) | (11u << 27));
                EXPECT_EQ(Le32At(&out[(y * c.bx + x) * 8]), expect) << c.w << " " << x << "," << y;
            }
        }
        for (size_t i = c.bx * c.by * 8; i < out.size(); i++) {
            EXPECT_EQ(out[i], 0xEE);
        }
    }
}

TEST(CrnDecompressor, HeaderAndModelChecks) {
    std::string good = BuildCrn(Dxt1(4, 4));
    EXPECT_TRUE(crnd::crnd_check_file(good.data(), good.size()));

    CrnSpec badCrc = Dxt1(4, 4);
    badCrc.corruptHeaderCrc = true;
    std::string f = BuildCrn(badCrc);
    EXPECT_FALSE(crnd::crnd_check_file(f.data(), f.size()));

    // The data CRC is not checked.
    std::string dataCrc = good;
    dataCrc[10] ^= 0x55;
    // The data CRC lies under the header CRC. Without this the check would fail for the wrong
    // reason.
    FixHeaderCrc(dataCrc);
    EXPECT_TRUE(crnd::crnd_check_file(dataCrc.data(), dataCrc.size()));

    // Truncated: the data size is above the count.
    EXPECT_FALSE(crnd::crnd_check_file(good.data(), good.size() - 1));
    // One byte less than the header of a one-level file.
    EXPECT_FALSE(crnd::crnd_check_file(good.data(), 73));

    // A model with symbol count 0 is empty but transmitted fine: here the
    // reference model is empty, so the first level fails only when decoding.
    CrnSpec empty = Dxt1(4, 4);
    empty.referenceModel = [](BitWriter& w) { w.Put(0, 14); };
    f = BuildCrn(empty);
    crnd::UnpackerPtr u(crnd::crnd_open_unpacker(f.data(), f.size()));
    ASSERT_TRUE(u);
    uint8_t block[8];
    void* dst[1] = {block};
    EXPECT_THROW(crnd::crnd_unpack_mip(u.get(), dst, 8, 8, 0), crnd::crnd_decompression_exception);

    // Code lengths that start with a repeat, or whose zero run passes the
    // symbol count, make the open fail.
    auto lengths = [](std::vector<uint32_t> symbols, uint32_t total) {
        return [symbols, total](BitWriter& w) {
            w.Put(total, 14);
            w.Put(21, 5);
            for (int i = 0; i < 21; i++) {
                w.Put(5, 3);
            }
            for (uint32_t s : symbols) {
                w.Put(s, 5);
            }
        };
    };
    CrnSpec repeatFirst = Dxt1(4, 4);
    // Symbol 19 repeats the previous length, and as the first symbol it has none to repeat.
    repeatFirst.referenceModel = lengths({19, 0}, 8);
    f = BuildCrn(repeatFirst);
    EXPECT_EQ(crnd::crnd_open_unpacker(f.data(), f.size()), nullptr);
    CrnSpec longRun = Dxt1(4, 4);
    // 1, then a run of at least 11 zeros: 12 > 8 symbols.
    longRun.referenceModel = [](BitWriter& w) {
        w.Put(8, 14);
        w.Put(21, 5);
        for (int i = 0; i < 21; i++) {
            w.Put(5, 3);
        }
        w.Put(1, 5);
        w.Put(18, 5);
        // The run symbol takes 7 extra bits, which the lengths helper can't write; a value of 0
        // means the shortest run, 11.
        w.Put(0, 7);
    };
    f = BuildCrn(longRun);
    EXPECT_EQ(crnd::crnd_open_unpacker(f.data(), f.size()), nullptr);
}

TEST(CrnDecompressor, BadUnpackArgumentsFail) {
    // Level 0 has 2x2 blocks, so 32 bytes in rows of 16, and level 1 has a single block of 8
    // bytes.
    std::string file = BuildCrn(Dxt1(8, 8, 2));
    crnd::UnpackerPtr u(crnd::crnd_open_unpacker(file.data(), file.size()));
    ASSERT_TRUE(u);
    std::vector<uint8_t> out(32);
    void* dst[1] = {out.data()};
    EXPECT_FALSE(crnd::crnd_unpack_mip(u.get(), dst, 16, 16, 0));  // 4 blocks need 32 bytes
    EXPECT_FALSE(crnd::crnd_unpack_mip(u.get(), dst, 32, 8, 0));   // rows would overlap
    EXPECT_FALSE(crnd::crnd_unpack_mip(u.get(), dst, 32, 16, 2));  // no such level
    EXPECT_FALSE(crnd::crnd_unpack_mip(nullptr, dst, 32, 16, 0));
    // The failed calls above must leave the unpacker usable.
    EXPECT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, 32, 16, 0));
    // Levels in any order, more than once.
    EXPECT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, 8, 8, 1));
    EXPECT_TRUE(crnd::crnd_unpack_mip(u.get(), dst, 32, 16, 0));
}

struct ReaderCase {
    uint32_t format;
    uint32_t bit;
    int blockBytes;
};

TEST(CrnReader, FormatsMapToTheirBits) {
    LogRecorder log;
    for (ReaderCase c : {ReaderCase{crnd::cCRNFmtDXT1, IMG_BC1, 8}, ReaderCase{crnd::cCRNFmtDXT5, IMG_BC3, 16},
                         ReaderCase{crnd::cCRNFmtDXT5A, IMG_BC4, 8}, ReaderCase{crnd::cCRNFmtDXN_XY, IMG_BC5, 16}}) {
        CrnSpec s = c.format == crnd::cCRNFmtDXT1 ? Dxt1(16, 4, 5) : WithAlpha(Dxt1(16, 4, 5));
        // These formats carry no color, so the color palettes are emptied.
        if (c.format == crnd::cCRNFmtDXT5A || c.format == crnd::cCRNFmtDXN_XY) {
            s.colorEndpoints.clear();
            s.colorSteps.clear();
        }
        s.format = c.format;
        Decoded d;
        Decode(R_DecodeCRNImage, BuildCrn(s), d);
        ASSERT_TRUE(d.ok()) << c.format << log.Joined();
        EXPECT_EQ(d.bits, c.bit);
        EXPECT_EQ(d.width, 16);
        EXPECT_EQ(d.height, 4);
        EXPECT_EQ(d.numMips, 5);
        EXPECT_EQ(d.numLayers, 0);
        // Levels of 16x4, 8x2, 4x1, 2x1, 1x1: 4, 2, 1, 1, 1 blocks.
        const int blocks[5] = {4, 2, 1, 1, 1};
        for (int l = 1; l < 5; l++) {
            // Levels lie back to back, so the distance between two pointers is the size of the
            // earlier level: 4 * 8 = 32 bytes for the first BC1 level.
            EXPECT_EQ(d.pic[l] - d.pic[l - 1], blocks[l - 1] * c.blockBytes) << c.format << " level " << l;
        }
    }
}

TEST(CrnReader, CubeMapEntriesAreLevelMajor) {
    CrnSpec s = Dxt1(64, 64, 7);
    s.faces = 6;
    Decoded d;
    Decode(R_DecodeCRNImage, BuildCrn(s), d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.numLayers, 6);
    EXPECT_EQ(d.numMips, 7);
    // Entry level * 6 + face: pic[6] is the first face of level 1, behind six faces of 16 * 16 * 8
    // = 2048 bytes. The last entry is 6 * 6 + 5 = 41, and a null follows it.
    EXPECT_EQ(d.pic[6] - d.pic[0], 6 * 2048);
    EXPECT_NE(d.pic[41], nullptr);
    EXPECT_EQ(d.pic[42], nullptr);
}

TEST(CrnReader, RefusalsWarnAndDeliverNothing) {
    LogRecorder log;
    struct Case {
        std::function<std::string()> make;
        const char* warning;
    };
    std::vector<Case> cases = {
        {[] {
             CrnSpec s = Dxt1(4, 4);
             s.format = crnd::cCRNFmtETC1;
             return BuildCrn(s);
         },
         "CRN image 'test' has unsupported format 'cCRNFmtETC1'"},
        {[] {
             CrnSpec s = WithAlpha(Dxt1(4, 4));
             s.format = crnd::cCRNFmtDXN_YX;
             return BuildCrn(s);
         },
         "CRN image 'test' has unsupported format 'cCRNFmtDXN_YX'"},
        {[] {
             CrnSpec s = WithAlpha(Dxt1(4, 4));
             // Unlike the two formats above, this one gets past the reader's format check and is
             // refused when its first level is unpacked.
             s.format = crnd::cCRNFmtDXT3;
             return BuildCrn(s);
         },
         "CRN image 'test' has bad level '0'"},
        // DXT5 needs the alpha palettes: empty ones are refused, not indexed.
        {[] {
             CrnSpec s = Dxt1(4, 4);
             s.format = crnd::cCRNFmtDXT5;
             return BuildCrn(s);
         },
         "CRN image 'test' has bad level '0'"},
        {[] {
             CrnSpec s = Dxt1(4, 4);
             s.corruptHeaderCrc = true;
             return BuildCrn(s);
         },
         "CRN image 'test' has an invalid header"},
        {[] {
             CrnSpec s = Dxt1(4, 4);
             s.referenceModel = [](BitWriter& w) {
                 w.Put(8, 14);
                 // One more code-length symbol than the 21 that Model::Transmit sends.
                 w.Put(22, 5);
             };
             return BuildCrn(s);
         },
         "CRN image 'test' has bad data"},
        {[] {
             CrnSpec s = Dxt1(4, 4);
             // The same empty model as in HeaderAndModelChecks: opening succeeds, and the
             // exception from unpacking has to reach the log as a warning.
             s.referenceModel = [](BitWriter& w) { w.Put(0, 14); };
             return BuildCrn(s);
         },
         "CRN image 'test' decompression failure for level '0': std::exception"},
    };
    for (const Case& c : cases) {
        log.Clear();
        Decoded d;
        d.bits = 0;
        Decode(R_DecodeCRNImage, c.make(), d);
        EXPECT_FALSE(d.ok()) << c.warning;
        EXPECT_TRUE(log.HasContaining(c.warning)) << c.warning << "\n" << log.Joined();
    }
    // Past the driver's largest texture side.
    R_SetImageSideLimit(8);
    log.Clear();
    Decoded wide;
    Decode(R_DecodeCRNImage, BuildCrn(Dxt1(16, 4)), wide);
    // The limit outlasts the call, so it is raised again before the checks, for the tests that
    // follow.
    R_SetImageSideLimit(65535);
    EXPECT_FALSE(wide.ok());
    EXPECT_TRUE(log.HasContaining("CRN image 'test' is too large: 16x4")) << log.Joined();
}

// Every byte of a valid file flipped in turn (the header CRC made right
// again, so that the header's fields are reached too): the reader decodes
// or refuses, and never reads or writes outside its buffers.
TEST(CrnReader, ByteFlipSweepNeverEscapesTheBuffers) {
    LogRecorder log;
    // The three levels have 6x5, 3x3 and 2x2 blocks, so the first two include walked blocks
    // outside the image.
    CrnSpec s = WithAlpha(Dxt1(24, 20, 3));
    s.format = crnd::cCRNFmtDXT5;
    s.colorEndpoints.push_back({{9, 9, 9, 9, 9, 9}});
    s.block = [](uint32_t l, uint32_t, uint32_t x, uint32_t y) {
        Block b;
        b.color = (x + l) & 1;
        b.alpha0 = (y + x) & 1;
        b.alphaSel0 = x & 1;
        return b;
    };
    std::string file = BuildCrn(s);
    // The fuzz target's seed is this file.
    if (const char* seedDir = std::getenv("KORVAN_WRITE_CRN_SEED")) {
        WriteBytes(std::string(seedDir) + "/dxt5_24x20.crn", file);
    }
    {
        Decoded d;
        Decode(R_DecodeCRNImage, file, d);
        // The unchanged file must decode, or the sweep would exercise nothing beyond the early
        // refusals.
        ASSERT_TRUE(d.ok()) << log.Joined();
    }
    for (size_t i = 0; i < file.size(); i++) {
        // All bits, the lowest bit and the highest bit of the byte.
        for (uint8_t flip : {0xFF, 0x01, 0x80}) {
            std::string bad = file;
            bad[i] = static_cast<char>(bad[i] ^ flip);
            // Bytes 0 to 5 hold the signature, the header size and the CRC. Recomputing the CRC
            // there would undo a flip of its own bytes, so these files go in as they are.
            if (i >= 6) {
                FixHeaderCrc(bad);
            }
            Decoded d;
            // Either result is accepted, so nothing is expected of d.
            Decode(R_DecodeCRNImage, bad, d);
        }
    }
}

}  // namespace
