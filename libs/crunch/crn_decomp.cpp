/*
 * Unpacks a compressed texture file into BC1, BC3, BC4 or BC5 blocks. crnd_open_unpacker checks
 * the header, reads the Huffman models from the tables range and decodes the palettes;
 * crnd_unpack_mip then walks one level's bit stream, which holds indices into those palettes. The
 * unpacker keeps a pointer to the caller's data, so that buffer must outlive it. All stages share
 * its one bit reader, so two calls must not use the same unpacker at once. Malformed input ends
 * either in false or null or in crnd_decompression_exception, and callers must handle both.
 */
#include "crunch/crunch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace crnd {

namespace {

// Marks a live CrnUnpacker; crnd_unpack_mip and crnd_close_unpacker turn away a record that does
// not carry it.
constexpr uint32_t kUnpackerTag = 0x1EF9CABD;
constexpr uint32_t kMaxSymbols = 8192;
constexpr uint32_t kMaxCodeLength = 16;
constexpr uint32_t kMaxTableBits = 11;
constexpr size_t kMaxAlloc = 0x7FFF0000;

// Only prints, in the form of an assertion message; it does not stop the program, so callers must
// still return a failure themselves.
void Report(const char* what) {
    char line[512];
    std::snprintf(line, sizeof(line), "%s(%u): Assertion failure: \"%s\"\n", "libs/crunch/inc/crn_decomp", 2012u,
                  what);
    std::fputs(line, stdout);
}

// Reads n bytes, at most 4, with the highest first: 01 02 gives 258. The file's multi-byte header
// fields are stored this way.
uint32_t Be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        v = (v << 8) | p[i];
    }
    return v;
}

// A byte range of the file; bytes past its end read as 0.
class BitReader {
public:
    void Start(const uint8_t* begin, const uint8_t* end) {
        cur_ = begin;
        end_ = end;
        buf_ = 0;
        bits_ = 0;
    }

    uint32_t GetBits(uint32_t n) {
        if (n > 32) {
            throw crnd_decompression_exception();
        }
        // Needed before the shift below: shifting a 64-bit value by 64 is undefined.
        if (n == 0) {
            return 0;
        }
        while (bits_ < n) {
            AppendByte();
        }
        uint32_t v = static_cast<uint32_t>(buf_ >> (64 - n));
        buf_ <<= n;
        bits_ -= n;
        return v;
    }

    // The symbol decoder wants at least 16 bits in view.
    void Refill() {
        // Adds two bytes below 16 bits and one from 16 to 23, so 16 to 31 bits are held
        // afterwards, enough for the longest code.
        if (bits_ < 24) {
            bool two = bits_ < 16;
            AppendByte();
            if (two) {
                AppendByte();
            }
        }
    }

    uint32_t Peek16() const { return static_cast<uint32_t>(buf_ >> 48); }
    // n must not exceed the bits held, or bits_ wraps around. Decode keeps to this by calling
    // Refill first and dropping at most 16.
    void Drop(uint32_t n) {
        buf_ <<= n;
        bits_ -= n;
    }

private:
    void AppendByte() {
        uint64_t b = 0;
        if (cur_ < end_) {
            b = *cur_++;
        }
        // Places the byte directly below the bits already held: with 10 bits held it is shifted by
        // 46. This needs bits_ to be at most 56; both callers append only while fewer than 32 are
        // held.
        buf_ |= b << (56 - bits_);
        bits_ += 8;
    }

    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    // Unread bits are left-aligned, the next one at bit 63, and everything below the bits_ valid
    // ones is zero. AppendByte relies on those zeros because it ORs the new byte in.
    uint64_t buf_ = 0;
    uint32_t bits_ = 0;
};

// Canonical prefix code with lengths up to 16 bits. Symbols of one length get consecutive codes in
// symbol order, so the lengths alone define the code, and length 0 means a symbol has none. Decode
// resolves short codes through lookup_ and the others by a search over maxCode_. A
// default-constructed model is empty, and decoding from it throws.
class HuffmanModel {
public:
    bool Empty() const { return lengths_.empty(); }
    uint32_t Size() const { return static_cast<uint32_t>(lengths_.size()); }

    // Canonical codes from the lengths; throws for impossible code sets.
    void Build(std::vector<uint8_t> lengths) {
        if (lengths.empty() || lengths.size() > kMaxSymbols) {
            throw crnd_decompression_exception();
        }
        lengths_ = std::move(lengths);
        uint32_t n = Size();
        uint32_t count[kMaxCodeLength + 2] = {};
        uint32_t minLen = kMaxCodeLength + 1;
        for (uint32_t s = 0; s < n; s++) {
            uint32_t l = lengths_[s];
            if (l > kMaxCodeLength) {
                throw crnd_decompression_exception();
            }
            if (l) {
                count[l]++;
                minLen = std::min(minLen, l);
            }
        }
        // Orders symbols by length, then by number, which is the order in which the codes are
        // handed out; Decode turns a code into a position in this list.
        sorted_.clear();
        for (uint32_t l = 1; l <= kMaxCodeLength; l++) {
            for (uint32_t s = 0; s < n; s++) {
                if (lengths_[s] == l) {
                    sorted_.push_back(static_cast<uint16_t>(s));
                }
            }
        }
        uint32_t code = 0;
        uint32_t offset = 0;
        std::fill(std::begin(maxCode_), std::end(maxCode_), 0u);
        for (uint32_t l = 1; l <= kMaxCodeLength; l++) {
            uint32_t c = count[l];
            // Lengths {1, 2, 2} give symbol 0 the code 0, and symbols 1 and 2 the codes 10 and 11
            // in binary: firstCode_[2] is 2 and offset_[2] is 1.
            firstCode_[l] = code;
            offset_[l] = offset;
            if (c) {
                // More codes than the length can hold: the lengths are not a
                // prefix code.
                if (code + c - 1 >= (1u << l)) {
                    throw crnd_decompression_exception();
                }
                // One past the highest 16-bit window that starts with a code of this length. For
                // lengths {1, 2, 2} that is 0x8000 at length 1 and 0x10000 at length 2. Lengths
                // without codes keep 0, so the search in Decode passes over them.
                maxCode_[l] = (((code + c - 1) << (16 - l)) | ((1u << (16 - l)) - 1)) + 1;
            }
            code = (code + c) << 1;
            offset += c;
        }
        maxCode_[kMaxCodeLength + 1] = 0xFFFFFFFF;

        tableBits_ = 0;
        // Small alphabets do without a table. Otherwise it covers one bit more than the symbol
        // count needs, up to 11: 300 symbols need 9 bits and get a 10-bit table.
        if (n > 16) {
            uint32_t log2 = 0;
            while ((1u << log2) < n) {
                log2++;
            }
            tableBits_ = std::min(kMaxTableBits, log2 + 1);
        }
        // When no code is shorter than the table's width, the table is dropped and every symbol
        // goes through the search.
        if (minLen >= tableBits_) {
            tableBits_ = 0;
        }
        lookup_.assign(tableBits_ ? (1u << tableBits_) : 0, 0xFFFFFFFF);
        tableMaxCode_ = 0;
        if (tableBits_) {
            for (uint32_t s = 0; s < n; s++) {
                uint32_t l = lengths_[s];
                if (!l || l > tableBits_) {
                    continue;
                }
                uint32_t c = firstCode_[l] + CountBefore(s, l);
                // A code shorter than the table's width owns every entry that begins with it: with
                // 10 table bits, a 3-bit code fills 128 entries.
                uint32_t fill = 1u << (tableBits_ - l);
                uint32_t base = c << (tableBits_ - l);
                for (uint32_t j = 0; j < fill; j++) {
                    uint32_t& e = lookup_[base + j];
                    if (e != 0xFFFFFFFF) {
                        throw crnd_decompression_exception();
                    }
                    // Symbol in the low half, length in the high half. Symbols stay below 8192 and
                    // lengths within 11, so no real entry can equal the 0xFFFFFFFF that marks an
                    // empty one.
                    e = s | (l << 16);
                }
            }
            for (uint32_t l = 1; l <= tableBits_; l++) {
                // Canonical codes grow with their length when left-aligned, so a window below this
                // limit starts with a code the table covers.
                tableMaxCode_ = std::max(tableMaxCode_, maxCode_[l]);
            }
        }
        // The search starts at the first used length the table does not cover. If there is none it
        // starts past the maximum, and Decode throws.
        firstSearch_ = kMaxCodeLength + 1;
        for (uint32_t l = tableBits_ ? tableBits_ + 1 : 1; l <= kMaxCodeLength; l++) {
            if (count[l]) {
                firstSearch_ = l;
                break;
            }
        }
    }

    uint32_t Decode(BitReader& in) const {
        if (lengths_.empty()) {
            throw crnd_decompression_exception();
        }
        in.Refill();
        uint32_t top = in.Peek16();
        // The limits in maxCode_ are exclusive, so top + 1 is compared with them using <= and >.
        uint32_t k = top + 1;
        uint32_t sym, len;
        if (tableBits_ && k <= tableMaxCode_) {
            uint32_t e = lookup_[top >> (16 - tableBits_)];
            if (e == 0xFFFFFFFF) {
                throw crnd_decompression_exception();
            }
            sym = e & 0xFFFF;
            len = e >> 16;
            if (sym >= Size() || len != lengths_[sym]) {
                throw crnd_decompression_exception();
            }
        } else {
            len = firstSearch_;
            while (len <= kMaxCodeLength && k > maxCode_[len]) {
                len++;
            }
            if (len > kMaxCodeLength) {
                throw crnd_decompression_exception();
            }
            // With lengths {1, 2, 2} and a window of 0xC000, len is 2 and the code is 3, so the
            // index is 1 + 3 - 2 = 2, which is symbol 2. The sum is signed so that a code below
            // firstCode_ is caught as negative.
            int64_t index = static_cast<int64_t>(offset_[len]) + (top >> (16 - len)) - firstCode_[len];
            if (index < 0 || index >= static_cast<int64_t>(sorted_.size())) {
                throw crnd_decompression_exception();
            }
            sym = sorted_[index];
        }
        in.Drop(len);
        return sym;
    }

private:
    // Rank of s among the symbols of length l. Added to firstCode_ it gives the symbol's code, in
    // the same order as sorted_.
    uint32_t CountBefore(uint32_t s, uint32_t l) const {
        uint32_t c = 0;
        for (uint32_t i = 0; i < s; i++) {
            c += lengths_[i] == l;
        }
        return c;
    }

    std::vector<uint8_t> lengths_;
    std::vector<uint16_t> sorted_;
    std::vector<uint32_t> lookup_;
    uint32_t maxCode_[kMaxCodeLength + 2] = {};
    uint32_t firstCode_[kMaxCodeLength + 2] = {};
    uint32_t offset_[kMaxCodeLength + 2] = {};
    uint32_t tableBits_ = 0;
    uint32_t tableMaxCode_ = 0;
    uint32_t firstSearch_ = kMaxCodeLength + 1;
};

// Reads a transmitted model; false for a malformed transmission.
bool ReceiveModel(BitReader& in, HuffmanModel& model) {
    model = HuffmanModel();
    uint32_t total = in.GetBits(14);
    // A count of 0 is valid and leaves the model empty; the failure comes only if something is
    // decoded from it.
    if (total == 0) {
        return true;
    }
    uint32_t n = in.GetBits(5);
    if (n < 1 || n > 21) {
        return false;
    }
    static const uint8_t kOrder[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
    std::vector<uint8_t> codeLengths(21, 0);
    // The transmission starts with a small model that codes the lengths of the real one. Only the
    // first n entries of kOrder are sent, 3 bits each; the rest keep length 0 and cannot occur.
    for (uint32_t i = 0; i < n; i++) {
        codeLengths[kOrder[i]] = static_cast<uint8_t>(in.GetBits(3));
    }
    HuffmanModel lengthModel;
    lengthModel.Build(std::move(codeLengths));

    std::vector<uint8_t> lengths;
    lengths.reserve(total);
    while (lengths.size() < total) {
        uint32_t left = total - static_cast<uint32_t>(lengths.size());
        uint32_t sym = lengthModel.Decode(in);
        if (sym <= 16) {
            lengths.push_back(static_cast<uint8_t>(sym));
        } else if (sym == 17 || sym == 18) {
            // Runs of unused symbols: 17 covers 3 to 10 of them, 18 covers 11 to 138. A run past
            // the announced total is refused.
            uint32_t run = sym == 17 ? 3 + in.GetBits(3) : 11 + in.GetBits(7);
            if (run > left) {
                return false;
            }
            lengths.insert(lengths.end(), run, 0);
        } else if (sym == 19 || sym == 20) {
            uint32_t run = sym == 19 ? 3 + in.GetBits(2) : 7 + in.GetBits(6);
            // Repeats the previous length 3 to 6 times (19) or 7 to 70 times (20), so there must
            // be one and it must not be 0; zeros have their own run symbols.
            if (lengths.empty() || lengths.back() == 0 || run > left) {
                return false;
            }
            uint8_t prev = lengths.back();
            lengths.insert(lengths.end(), run, prev);
        } else {
            throw crnd_decompression_exception();
        }
    }
    model.Build(std::move(lengths));
    return true;
}

}  // namespace

// State of one open file: the header, the models and the palettes, filled once by
// crnd_open_unpacker. Only the reader moves afterwards; the data pointer is borrowed. Models with
// two slots use 0 for color and 1 for alpha.
struct CrnUnpacker {
    uint32_t tag = kUnpackerTag;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    crn_header header{};
    BitReader in;
    HuffmanModel referenceModel;
    HuffmanModel endpointDelta[2];
    HuffmanModel selectorModel[2];
    std::vector<uint32_t> colorEndpoints;
    std::vector<uint32_t> colorSelectors;
    std::vector<uint16_t> alphaEndpoints;
    std::vector<uint16_t> alphaSelectors;

    // A range of the file, refused when any part lies outside the data.
    bool StartRange(uint32_t ofs, uint32_t len) {
        // The sum is taken in 64 bits so that a large offset cannot wrap. Since crnd_read_header
        // holds dataSize to the buffer's size, a range that passes lies inside the buffer.
        if (static_cast<uint64_t>(ofs) + len > header.dataSize) {
            return false;
        }
        in.Start(data + ofs, data + ofs + len);
        return true;
    }

    bool DecodeColorEndpoints() {
        const crn_palette& p = header.colorEndpoints;
        if (p.num == 0) {
            return true;
        }
        if (p.size == 0 || !StartRange(p.ofs, p.size)) {
            return false;
        }
        HuffmanModel m0, m1;
        if (!ReceiveModel(in, m0) || !ReceiveModel(in, m1)) {
            return false;
        }
        uint32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
        colorEndpoints.resize(p.num);
        for (uint32_t i = 0; i < p.num; i++) {
            // Each component is a difference from the previous entry, wrapping at its width: 30
            // plus 3 becomes 1 in 5 bits. m0 serves the 5-bit components and m1 the 6-bit ones, so
            // the order of these reads is fixed by the stream.
            a = (a + m0.Decode(in)) & 31;
            b = (b + m1.Decode(in)) & 63;
            c = (c + m0.Decode(in)) & 31;
            d = (d + m0.Decode(in)) & 31;
            e = (e + m1.Decode(in)) & 63;
            f = (f + m0.Decode(in)) & 31;
            // Two 5:6:5 colors: a, b, c in the low half and d, e, f in the high half, with a and d
            // on top. With a = 31 and the others 0 the result is 0xF800.
            colorEndpoints[i] = c | (b << 5) | (a << 11) | (f << 16) | (e << 21) | (d << 27);
        }
        return true;
    }

    bool DecodeColorSelectors() {
        const crn_palette& p = header.colorSelectors;
        if (p.num == 0) {
            return true;
        }
        if (!StartRange(p.ofs, p.size)) {
            return false;
        }
        HuffmanModel m;
        if (!ReceiveModel(in, m)) {
            return false;
        }
        uint32_t s = 0;
        colorSelectors.resize(p.num);
        for (uint32_t i = 0; i < p.num; i++) {
            for (uint32_t shift = 0; shift < 32; shift += 4) {
                // Each symbol carries the change for two texels, XORed onto the previous entry; s
                // therefore must live across entries.
                s ^= m.Decode(in) << shift;
            }
            // Turns the stored order along the color ramp into the block format's codes, for all
            // 16 texels at once: 0, 1, 2, 3 become 0, 2, 3, 1.
            colorSelectors[i] = ((s >> 1) & 0x55555555u) | ((s ^ (s << 1)) & 0xAAAAAAAAu);
        }
        return true;
    }

    bool DecodeAlphaEndpoints() {
        const crn_palette& p = header.alphaEndpoints;
        if (p.num == 0) {
            return true;
        }
        if (p.size == 0 || !StartRange(p.ofs, p.size)) {
            return false;
        }
        HuffmanModel m;
        if (!ReceiveModel(in, m)) {
            return false;
        }
        uint32_t a = 0, b = 0;
        alphaEndpoints.resize(p.num);
        for (uint32_t i = 0; i < p.num; i++) {
            a = (a + m.Decode(in)) & 255;
            b = (b + m.Decode(in)) & 255;
            // The first endpoint goes into the low byte, which Put16 later writes first, as the
            // alpha block wants it.
            alphaEndpoints[i] = static_cast<uint16_t>(a | (b << 8));
        }
        return true;
    }

    bool DecodeAlphaSelectors() {
        const crn_palette& p = header.alphaSelectors;
        if (p.num == 0) {
            return true;
        }
        if (!StartRange(p.ofs, p.size)) {
            return false;
        }
        HuffmanModel m;
        if (!ReceiveModel(in, m)) {
            return false;
        }
        static const uint32_t kT[8] = {0, 2, 3, 4, 5, 6, 7, 1};
        uint32_t table[64];
        for (uint32_t i = 0; i < 64; i++) {
            // Maps two 3-bit selectors in one step through kT: index 9 holds 1 and 1, each becomes
            // 2, and the entry is 2 | 2 << 3 = 18.
            table[i] = kT[i & 7] | (kT[i >> 3] << 3);
        }
        uint32_t s0 = 0, s1 = 0;
        alphaSelectors.resize(static_cast<size_t>(p.num) * 3);
        for (uint32_t i = 0; i < p.num; i++) {
            uint32_t u0 = 0, u1 = 0;
            for (uint32_t shift = 0; shift < 24; shift += 6) {
                // s0 and s1 keep the unmapped selectors of eight texels each, because the next
                // entry is XORed against them; only u0 and u1 get the mapped codes.
                s0 = (s0 ^ (m.Decode(in) << shift)) & 0xFFFFFF;
                u0 |= table[(s0 >> shift) & 63] << shift;
            }
            for (uint32_t shift = 0; shift < 24; shift += 6) {
                s1 = (s1 ^ (m.Decode(in) << shift)) & 0xFFFFFF;
                u1 |= table[(s1 >> shift) & 63] << shift;
            }
            // The two 24-bit halves form 48 bits, stored as three 16-bit words; the middle word
            // takes the top 8 bits of u0 and the low 8 of u1.
            alphaSelectors[i * 3] = static_cast<uint16_t>(u0 & 0xFFFF);
            alphaSelectors[i * 3 + 1] = static_cast<uint16_t>(((u0 >> 16) | (u1 << 8)) & 0xFFFF);
            alphaSelectors[i * 3 + 2] = static_cast<uint16_t>(u1 >> 8);
        }
        return true;
    }
};

const char* crnd_get_format_string(uint32_t format) {
    // Indexed by the format value, so the names must stay in the order of those values.
    static const char* const kNames[] = {"cCRNFmtDXT1",      "cCRNFmtDXT3",      "cCRNFmtDXT5",      "cCRNFmtDXT5_CCxY",
                                         "cCRNFmtDXT5_xGxR", "cCRNFmtDXT5_xGBR", "cCRNFmtDXT5_AGBR", "cCRNFmtDXN_XY",
                                         "cCRNFmtDXN_YX",    "cCRNFmtDXT5A",     "cCRNFmtETC1",      "cCRNFmtETC2",
                                         "cCRNFmtETC2A",     "cCRNFmtETC1S",     "cCRNFmtETC2AS"};
    return format < cCRNFmtTotal ? kNames[format] : "?";
}

uint32_t crnd_get_bytes_per_dxt_block(uint32_t format) {
    switch (format) {
    case cCRNFmtDXT1:
    case cCRNFmtDXT5A:
    case cCRNFmtETC1:
    case cCRNFmtETC2:
    case cCRNFmtETC1S:
        return 8;
    // Formats not listed above, including values that are no format, also get 16; this function
    // does not validate.
    default:
        return 16;
    }
}

uint16_t crnd_crc16(const void* data, size_t size, uint16_t crc) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t c = crc;
    for (size_t i = 0; i < size; i++) {
        uint32_t q = (p[i] ^ (c >> 8)) & 0xFF;
        c = (c << 8) & 0xFFFF;
        // Handles a whole byte without a table. For q = 1 the three terms make 0x0001 ^ 0x0020 ^
        // 0x1000 = 0x1021, the CCITT polynomial.
        uint32_t r = (q ^ (q >> 4)) & 0xFFFF;
        c ^= (r ^ (r << 5) ^ (r << 12)) & 0xFFFF;
    }
    return static_cast<uint16_t>(~c & 0xFFFF);
}

bool crnd_read_header(const void* data, uint32_t size, crn_header& h) {
    if (!data || size < cCRNHeaderMinSize) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[0] != 0x48 || p[1] != 0x78) {
        return false;
    }
    h = crn_header{};
    h.headerSize = Be(p + 2, 2);
    h.headerCrc16 = Be(p + 4, 2);
    h.dataSize = Be(p + 6, 4);
    h.dataCrc16 = Be(p + 10, 2);
    h.width = Be(p + 12, 2);
    h.height = Be(p + 14, 2);
    h.levels = p[16];
    h.faces = p[17];
    h.format = p[18];
    h.flags = Be(p + 19, 2);
    crn_palette* pals[4] = {&h.colorEndpoints, &h.colorSelectors, &h.alphaEndpoints, &h.alphaSelectors};
    for (int i = 0; i < 4; i++) {
        // Four 8-byte palette records follow one another from byte 33: a 3-byte offset, a 3-byte
        // size and a 2-byte entry count, so a palette has at most 65535 entries.
        const uint8_t* d = p + 33 + 8 * i;
        pals[i]->ofs = Be(d, 3);
        pals[i]->size = Be(d + 3, 3);
        pals[i]->num = Be(d + 6, 2);
    }
    h.tablesSize = Be(p + 65, 2);
    h.tablesOfs = Be(p + 67, 3);
    // A buffer longer than dataSize is accepted. Later range checks compare against dataSize
    // alone, so this comparison is what ties them to the real buffer.
    if (h.headerSize < cCRNHeaderMinSize || h.dataSize > size) {
        return false;
    }
    // Level offsets beyond the data cannot be read; a level count that names
    // them is refused by the file check.
    for (uint32_t i = 0; i < std::min(h.levels, cCRNMaxLevels); i++) {
        uint64_t at = 70 + 4ull * i;
        if (at + 4 > size) {
            break;
        }
        h.levelOfs[i] = Be(p + at, 4);
    }
    return true;
}

bool crnd_check_file(const void* data, uint32_t size) {
    if (!data || size < 62) {
        return false;
    }
    crn_header h;
    if (!crnd_read_header(data, size, h)) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Has to come before the checksum, which reads headerSize bytes: dataSize is already known to
    // fit the buffer.
    if (h.headerSize > h.dataSize) {
        return false;
    }
    // The checksum starts at byte 6, after the signature, the header size and the checksum field
    // itself.
    if (crnd_crc16(p + 6, h.headerSize - 6) != h.headerCrc16) {
        return false;
    }
    if (h.faces != 1 && h.faces != 6) {
        return false;
    }
    if (h.width < 1 || h.width > cCRNMaxLevelResolution || h.height < 1 || h.height > cCRNMaxLevelResolution) {
        return false;
    }
    uint32_t chain = 1;
    // Counts the levels down to 1x1: 8x2, 4x1, 2x1, 1x1 makes 4. A file may hold fewer levels but
    // not more.
    for (uint32_t w = h.width, hh = h.height; w > 1 || hh > 1; w = std::max(1u, w >> 1), hh = std::max(1u, hh >> 1)) {
        chain++;
    }
    if (h.levels < 1 || h.levels > chain) {
        return false;
    }
    // Every level offset must be inside the header the file declares.
    if (70 + 4ull * h.levels > h.headerSize) {
        return false;
    }
    return h.format < cCRNFmtTotal;
}

CrnUnpacker* crnd_open_unpacker(const void* data, uint32_t size) {
    if (!crnd_check_file(data, size)) {
        return nullptr;
    }
    void* mem = crnd_malloc(sizeof(CrnUnpacker));
    if (!mem) {
        return nullptr;
    }
    // The record frees itself on every early return, including exceptions.
    struct Guard {
        CrnUnpacker* u;
        ~Guard() { crnd_close_unpacker(u); }
    } guard{new (mem) CrnUnpacker()};
    CrnUnpacker* u = guard.u;
    u->data = static_cast<const uint8_t*>(data);
    u->size = size;
    crnd_read_header(data, size, u->header);
    const crn_header& h = u->header;
    if (h.tablesSize == 0 || !u->StartRange(h.tablesOfs, h.tablesSize)) {
        return nullptr;
    }
    // The models sit back to back in one bit stream: reference first, then the color pair, then
    // the alpha pair. A pair is present only if its endpoint palette has entries, so skipping or
    // reordering a read would misplace all that follow.
    if (!ReceiveModel(u->in, u->referenceModel)) {
        return nullptr;
    }
    if (h.colorEndpoints.num == 0 && h.alphaEndpoints.num == 0) {
        return nullptr;
    }
    if (h.colorEndpoints.num) {
        if (!ReceiveModel(u->in, u->endpointDelta[0]) || !ReceiveModel(u->in, u->selectorModel[0])) {
            return nullptr;
        }
    }
    if (h.alphaEndpoints.num) {
        if (!ReceiveModel(u->in, u->endpointDelta[1]) || !ReceiveModel(u->in, u->selectorModel[1])) {
            return nullptr;
        }
    }
    // Each of these restarts the shared reader on its own range, so the tables must be fully read
    // by now.
    if (!u->DecodeColorEndpoints() || !u->DecodeColorSelectors() || !u->DecodeAlphaEndpoints() ||
        !u->DecodeAlphaSelectors()) {
        return nullptr;
    }
    // Takes the record away from the guard; from here the caller owns it and must pass it to
    // crnd_close_unpacker.
    guard.u = nullptr;
    return u;
}

namespace {

// Blocks are written low byte first whatever the host's byte order, unlike the header fields,
// which Be reads high byte first.
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

template <typename T>
uint32_t Checked(const std::vector<T>& palette, uint32_t index, uint32_t stride = 1) {
    // With a stride of 3 an index names a group of three words: in a palette of 6 words index 1
    // passes and index 2 throws.
    if (static_cast<uint64_t>(index) * stride >= palette.size()) {
        throw crnd_decompression_exception();
    }
    return index;
}

// What a block column passes downwards: the endpoint indices last used in it, and the reference
// code an even row has already read for the odd row below.
struct Column {
    uint32_t reference;
    uint32_t color;
    uint32_t alpha0;
    uint32_t alpha1;
};

enum class Kind { BC1, BC3, BC4, BC5 };

}  // namespace

// Writes one level of every face, each into its own dst buffer of size bytes. Unsuitable arguments
// return false before anything is written, but bad data found during the walk throws and leaves
// the blocks decoded so far in place.
bool crnd_unpack_mip(CrnUnpacker* u, void* const* dst, uint32_t size, uint32_t rowPitch, uint32_t level) {
    if (!u || u->tag != kUnpackerTag || !dst || size < 8 || level >= cCRNMaxLevels) {
        return false;
    }
    const crn_header& h = u->header;
    if (level >= h.levels) {
        return false;
    }
    Kind kind;
    switch (h.format) {
    case cCRNFmtDXT1:
        kind = Kind::BC1;
        break;
    // These variants share the BC3 layout. The channels come out as stored; putting them back in
    // order is left to the caller.
    case cCRNFmtDXT5:
    case cCRNFmtDXT5_CCxY:
    case cCRNFmtDXT5_xGxR:
    case cCRNFmtDXT5_xGBR:
    case cCRNFmtDXT5_AGBR:
        kind = Kind::BC3;
        break;
    case cCRNFmtDXN_XY:
    case cCRNFmtDXN_YX:
        kind = Kind::BC5;
        break;
    case cCRNFmtDXT5A:
        kind = Kind::BC4;
        break;
    // The remaining formats, DXT3 among them, pass crnd_check_file and open, but are refused here.
    default:
        return false;
    }
    bool needColor = kind == Kind::BC1 || kind == Kind::BC3;
    bool needAlpha = kind != Kind::BC1;
    // A palette the blocks refer to but the file left empty cannot be
    // indexed.
    if ((needColor && (u->colorEndpoints.empty() || u->colorSelectors.empty())) ||
        (needAlpha && (u->alphaEndpoints.empty() || u->alphaSelectors.empty()))) {
        return false;
    }

    uint32_t start = h.levelOfs[level];
    // A level has no stored length: it ends where the next begins, and the last one at dataSize.
    uint32_t end = level + 1 < h.levels ? h.levelOfs[level + 1] : h.dataSize;
    if (start >= end || end > h.dataSize) {
        throw crnd_decompression_exception();
    }
    uint32_t w = std::max(1u, h.width >> level);
    uint32_t hh = std::max(1u, h.height >> level);
    uint32_t blocksX = (w + 3) / 4;
    uint32_t blocksY = (hh + 3) / 4;
    uint32_t bpb = crnd_get_bytes_per_dxt_block(h.format);
    if (static_cast<uint64_t>(blocksX) * blocksY * bpb > size) {
        return false;
    }
    // Rows must neither overlap nor reach past the slice.
    if (rowPitch < blocksX * bpb || static_cast<uint64_t>(blocksY - 1) * rowPitch + blocksX * bpb > size) {
        return false;
    }
    for (uint32_t f = 0; f < h.faces; f++) {
        if (!dst[f]) {
            return false;
        }
    }

    u->in.Start(u->data + start, u->data + end);
    // The stream codes blocks in 2x2 groups, so odd counts are rounded up: a width of 10 has 3
    // blocks per row but 4 are walked.
    uint32_t walkX = (blocksX + 1) & ~1u;
    uint32_t walkY = (blocksY + 1) & ~1u;
    // The columns and the running indices below are set once, before the face loop, so they carry
    // over from one face to the next.
    std::vector<Column> columns(walkX, Column{0, 0, 0, 0});
    uint32_t color = 0, alpha0 = 0, alpha1 = 0;
    const uint32_t numColor = static_cast<uint32_t>(u->colorEndpoints.size());
    const uint32_t numAlpha = static_cast<uint32_t>(u->alphaEndpoints.size());

    for (uint32_t f = 0; f < h.faces; f++) {
        uint8_t* out = static_cast<uint8_t*>(dst[f]);
        for (uint32_t y = 0; y < walkY; y++) {
            uint32_t refSymbol = 0;
            for (uint32_t x = 0; x < walkX; x++) {
                uint32_t reference;
                Column& col = columns[x];
                if ((y & 1) == 0) {
                    if ((x & 1) == 0) {
                        // One symbol serves a 2x2 group, two bits per block: left, below left,
                        // right, below right from the lowest bits up. 0x24 means 0, 1, 2, 0.
                        refSymbol = u->referenceModel.Decode(u->in);
                    }
                    uint32_t bits = (x & 1) ? refSymbol >> 4 : refSymbol;
                    reference = bits & 3;
                    col.reference = (bits >> 2) & 3;
                } else {
                    reference = col.reference;
                }

                // 0 reads new endpoints as a step from the running index, 1 keeps those of the
                // block decoded just before, and other values take those of the block above. In
                // each case the running indices and the column end up equal.
                if (reference == 0) {
                    if (needColor) {
                        // The step wraps around the palette: index 9 plus 3 in a palette of 10
                        // gives 2. The empty-palette check above keeps the divisor from being 0.
                        color = (color + u->endpointDelta[0].Decode(u->in)) % numColor;
                    }
                    if (needAlpha) {
                        alpha0 = (alpha0 + u->endpointDelta[1].Decode(u->in)) % numAlpha;
                        if (kind == Kind::BC5) {
                            alpha1 = (alpha1 + u->endpointDelta[1].Decode(u->in)) % numAlpha;
                        }
                    }
                    col.color = color;
                    col.alpha0 = alpha0;
                    col.alpha1 = alpha1;
                } else if (reference == 1) {
                    col.color = color;
                    col.alpha0 = alpha0;
                    col.alpha1 = alpha1;
                } else {
                    color = col.color;
                    alpha0 = col.alpha0;
                    alpha1 = col.alpha1;
                }

                uint32_t colorSel = 0, alphaSel0 = 0, alphaSel1 = 0;
                if (needColor) {
                    colorSel = Checked(u->colorSelectors, u->selectorModel[0].Decode(u->in));
                }
                if (needAlpha) {
                    alphaSel0 = Checked(u->alphaSelectors, u->selectorModel[1].Decode(u->in), 3);
                    if (kind == Kind::BC5) {
                        alphaSel1 = Checked(u->alphaSelectors, u->selectorModel[1].Decode(u->in), 3);
                    }
                }
                // Padding blocks are skipped only here, after their symbols have been read and the
                // state updated; leaving earlier would put the reader out of step.
                if (x >= blocksX || y >= blocksY) {
                    continue;
                }
                uint8_t* b = out + static_cast<size_t>(y) * rowPitch + static_cast<size_t>(x) * bpb;
                // Eight bytes: two endpoint bytes, then 48 bits of selectors. BC3 puts this in
                // front of the color block, and BC5 writes two of them.
                auto putAlpha = [&](uint8_t* p, uint32_t endpoint, uint32_t sel) {
                    Put16(p, u->alphaEndpoints[Checked(u->alphaEndpoints, endpoint)]);
                    Put16(p + 2, u->alphaSelectors[sel * 3]);
                    Put16(p + 4, u->alphaSelectors[sel * 3 + 1]);
                    Put16(p + 6, u->alphaSelectors[sel * 3 + 2]);
                };
                auto putColor = [&](uint8_t* p) {
                    Put32(p, u->colorEndpoints[Checked(u->colorEndpoints, color)]);
                    Put32(p + 4, u->colorSelectors[colorSel]);
                };
                switch (kind) {
                case Kind::BC1:
                    putColor(b);
                    break;
                case Kind::BC3:
                    putAlpha(b, alpha0, alphaSel0);
                    putColor(b + 8);
                    break;
                case Kind::BC4:
                    putAlpha(b, alpha0, alphaSel0);
                    break;
                case Kind::BC5:
                    putAlpha(b, alpha0, alphaSel0);
                    putAlpha(b + 8, alpha1, alphaSel1);
                    break;
                }
            }
        }
    }
    return true;
}

// Ignores null and records without the tag. The record was built by placement new in crnd_malloc
// memory, so its destructor, which frees the palettes and models, must be called by hand before
// the memory goes.
void crnd_close_unpacker(CrnUnpacker* u) {
    if (!u || u->tag != kUnpackerTag) {
        return;
    }
    u->tag = 0;
    u->~CrnUnpacker();
    crnd_free(u);
}

void* crnd_malloc(size_t size) {
    // Rounds up to a multiple of 4: 5 becomes 8, and a request for 0 still gets 4 bytes.
    size = (size + 3) & ~static_cast<size_t>(3);
    if (size == 0) {
        size = 4;
    }
    if (size > kMaxAlloc) {
        Report("crnd_malloc: size too big");
        return nullptr;
    }
    void* p = std::malloc(size);
    if (!p) {
        Report("crnd_malloc: out of memory");
        return nullptr;
    }
    // crnd_free refuses pointers that are not 8-byte aligned, so such a block is given back here
    // instead of being handed out.
    if (reinterpret_cast<uintptr_t>(p) & 7) {
        std::free(p);
        throw crnd_decompression_exception();
    }
    return p;
}

void crnd_free(void* p) {
    if (!p) {
        return;
    }
    // A misaligned pointer cannot have come from crnd_malloc; it is reported and left alone.
    if (reinterpret_cast<uintptr_t>(p) & 7) {
        Report("crnd_free: bad ptr");
        return;
    }
    std::free(p);
}

}  // namespace crnd
