/*
 * Checks that ParseElfImage accepts well-formed x86_64 executables and refuses damaged ones with a
 * fitting message. The synthetic cases start from SyntheticElf, a valid image built in memory: a
 * test may alter its fields, then Bytes() lays the headers out and Parse() serves them to the
 * parser through a read callback over a pretend file of a chosen size. The result is a variant, so
 * a test first asserts which alternative it holds and then looks at the fields or the message. The
 * last test sends real built modules down the same path.
 */
#include "ElfImage.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace NaClLoader {
namespace {

constexpr uint64_t kPage = 4096;

// A small ET_EXEC image: headers in a read-only segment, code, then data
// with a .bss tail.
struct SyntheticElf {
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> phdrs;
    // Where the data segment's file bytes end: offset 0x2000 plus 0x10. Keep it in step with the
    // segments below, or the undamaged image no longer fits its own file.
    uint64_t fileSize = 0x2010;

    SyntheticElf() {
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_EXEC;
        header.e_machine = EM_X86_64;
        header.e_version = EV_CURRENT;
        header.e_entry = 0x401000;
        header.e_phoff = sizeof(Elf64_Ehdr);
        header.e_ehsize = sizeof(Elf64_Ehdr);
        header.e_phentsize = sizeof(Elf64_Phdr);
        // Starts at file offset 0, so the ELF header and the program headers are part of loaded
        // memory. The case "phdrs not mapped" shrinks this segment to 0x40 bytes, which covers the
        // ELF header but no program header.
        phdrs.push_back(Load(0, 0x400000, 0x1000, 0x1000, PF_R));
        phdrs.push_back(Load(0x1000, 0x401000, 0x100, 0x100, PF_R | PF_X));
        // 0x10 bytes come from the file and the rest of the 0x2000 is .bss, so the image ends at
        // 0x402000 + 0x2000 = 0x404000.
        phdrs.push_back(Load(0x2000, 0x402000, 0x10, 0x2000, PF_R | PF_W));
    }

    static Elf64_Phdr Load(uint64_t offset, uint64_t vaddr, uint64_t filesz, uint64_t memsz, uint32_t flags) {
        Elf64_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = offset;
        ph.p_vaddr = vaddr;
        ph.p_paddr = vaddr;
        ph.p_filesz = filesz;
        ph.p_memsz = memsz;
        ph.p_flags = flags;
        ph.p_align = kPage;
        return ph;
    }

    std::vector<uint8_t> Bytes() {
        // The count is taken from the vector at the last moment, so a case may add or remove
        // program headers freely. A value a case writes to e_phnum itself would be lost here.
        header.e_phnum = static_cast<uint16_t>(phdrs.size());
        // Headers only: 64 + 3 * 56 = 232 bytes for the undamaged image. Parse() supplies zeros
        // for the segment contents.
        std::vector<uint8_t> bytes(sizeof(header) + phdrs.size() * sizeof(Elf64_Phdr));
        std::memcpy(bytes.data(), &header, sizeof(header));
        std::memcpy(bytes.data() + sizeof(header), phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr));
        return bytes;
    }
};

// Reads from the bytes given and reads zeros up to `fileSize`, as if the
// rest of the file were there.
std::variant<ElfImage, ElfError> Parse(const std::vector<uint8_t>& bytes, uint64_t fileSize) {
    auto read = [&](uint64_t offset, void* out, size_t size) {
        // The offset is tested first so that the subtraction cannot wrap; adding offset and size
        // instead could overflow for the huge offsets some cases use.
        if (offset > fileSize || size > fileSize - offset) {
            return false;
        }
        std::memset(out, 0, size);
        if (offset < bytes.size()) {
            // Copies just the part that overlaps the given bytes. With 232 bytes, a read of 100 at
            // offset 200 gets 32 real bytes and 68 zeros.
            std::memcpy(out, bytes.data() + offset, std::min<uint64_t>(size, bytes.size() - offset));
        }
        return true;
    };
    return ParseElfImage(read, fileSize, kPage);
}

TEST(ElfImage, SyntheticExecutableParses) {
    SyntheticElf elf;
    auto parsed = Parse(elf.Bytes(), elf.fileSize);
    ASSERT_TRUE(std::holds_alternative<ElfImage>(parsed)) << std::get<ElfError>(parsed).message;
    const ElfImage& image = std::get<ElfImage>(parsed);
    EXPECT_FALSE(image.positionIndependent);
    EXPECT_EQ(image.entry, 0x401000u);
    // The program headers follow the 64-byte ELF header, in the file and in memory, which gives
    // 0x400040.
    EXPECT_EQ(image.phdrVaddr, 0x400000u + sizeof(Elf64_Ehdr));
    EXPECT_EQ(image.lowAddress, 0x400000u);
    // Counts the .bss tail: the file bytes of the last segment alone would end at 0x402010.
    EXPECT_EQ(image.highAddress, 0x404000u);
    EXPECT_EQ(image.segments.size(), 3u);
}

TEST(ElfImage, MalformedHeadersAreRefused) {
    struct Case {
        const char* name;
        // Applied to a fresh valid image before its bytes are made, so one change at a time
        // decides the outcome.
        std::function<void(SyntheticElf&)> damage;
        const char* error;
    };
    // The values sit close to the limits on purpose. An e_phoff of ~0 - 16 plus the 168-byte table
    // wraps round to 151, which a plain sum would take for a place inside the file, and the entry
    // 0x401100 is the first address after the 0x100 bytes of code.
    const Case cases[] = {
        {"bad magic", [](SyntheticElf& e) { e.header.e_ident[1] = 'X'; }, "not an ELF file"},
        {"32-bit", [](SyntheticElf& e) { e.header.e_ident[EI_CLASS] = ELFCLASS32; }, "64-bit"},
        {"big endian", [](SyntheticElf& e) { e.header.e_ident[EI_DATA] = ELFDATA2MSB; }, "little-endian"},
        {"i386", [](SyntheticElf& e) { e.header.e_machine = EM_386; }, "not x86_64"},
        {"relocatable", [](SyntheticElf& e) { e.header.e_type = ET_REL; }, "not an executable"},
        {"phentsize", [](SyntheticElf& e) { e.header.e_phentsize = 32; }, "program header size"},
        {"no phdrs", [](SyntheticElf& e) { e.phdrs.clear(); }, "program headers"},
        {"phdrs past end", [](SyntheticElf& e) { e.header.e_phoff = e.fileSize - 8; }, "outside the file"},
        {"phoff overflow", [](SyntheticElf& e) { e.header.e_phoff = ~uint64_t{0} - 16; }, "outside the file"},
        {"interpreter",
         [](SyntheticElf& e) {
             // The type alone must cause the refusal; offset, address and sizes stay zero.
             Elf64_Phdr interp{};
             interp.p_type = PT_INTERP;
             e.phdrs.push_back(interp);
         },
         "dynamically linked"},
        {"filesz > memsz", [](SyntheticElf& e) { e.phdrs[2].p_filesz = 0x3000; }, "more file bytes"},
        {"segment past file end", [](SyntheticElf& e) { e.phdrs[1].p_filesz = e.phdrs[1].p_memsz = 0x2000; },
         "outside the file"},
        {"segment offset overflow", [](SyntheticElf& e) { e.phdrs[1].p_offset = ~uint64_t{0} - 0x10; },
         "outside the file"},
        {"kernel address", [](SyntheticElf& e) { e.phdrs[2].p_vaddr = 0xffff800000000000; },
         "outside the user address space"},
        {"address wraps", [](SyntheticElf& e) { e.phdrs[2].p_memsz = ~uint64_t{0}; },
         "outside the user address space"},
        {"misaligned offset", [](SyntheticElf& e) { e.phdrs[1].p_offset = 0x1010; }, "modulo the page size"},
        {"overlap", [](SyntheticElf& e) { e.phdrs[2].p_vaddr = e.phdrs[2].p_offset = 0x1000; }, "overlap"},
        {"descending", [](SyntheticElf& e) { std::swap(e.phdrs[1], e.phdrs[2]); }, "ascending"},
        {"below minimum",
         [](SyntheticElf& e) {
             // Moves the whole image down, 0x401000 to 0x1000 for the code. The entry point moves
             // along below, so the low address is the sole thing wrong.
             for (auto& ph : e.phdrs) {
                 ph.p_vaddr -= 0x400000;
             }
             e.header.e_entry -= 0x400000;
         },
         "lowest mappable"},
        {"huge span", [](SyntheticElf& e) { e.phdrs[2].p_vaddr = e.phdrs[2].p_offset + 0x500000000000; },
         "too much address space"},
        {"no loads",
         [](SyntheticElf& e) {
             // The table keeps its three entries, so the count of program headers is fine and the
             // missing loads are what gets reported.
             for (auto& ph : e.phdrs) {
                 ph.p_type = PT_NOTE;
             }
         },
         "no loadable segment"},
        {"phdrs not mapped", [](SyntheticElf& e) { e.phdrs[0].p_filesz = 0x40; }, "not part of any loaded"},
        {"entry in data", [](SyntheticElf& e) { e.header.e_entry = 0x402000; }, "entry point"},
        {"entry past code", [](SyntheticElf& e) { e.header.e_entry = 0x401100; }, "entry point"},
        {"PT_PHDR outside",
         [](SyntheticElf& e) {
             // 0x900000 lies beyond the image's end at 0x404000, so no loaded segment holds it.
             Elf64_Phdr phdr{};
             phdr.p_type = PT_PHDR;
             phdr.p_vaddr = 0x900000;
             e.phdrs.insert(e.phdrs.begin(), phdr);
         },
         "PT_PHDR"},
    };
    for (const Case& c : cases) {
        SyntheticElf elf;
        c.damage(elf);
        auto parsed = Parse(elf.Bytes(), elf.fileSize);
        ASSERT_TRUE(std::holds_alternative<ElfError>(parsed)) << c.name;
        // Looks for a fragment of the message, so the wording around it may change without
        // breaking the case.
        EXPECT_NE(std::get<ElfError>(parsed).message.find(c.error), std::string::npos)
            << c.name << ": " << std::get<ElfError>(parsed).message;
    }
}

TEST(ElfImage, ShortFilesAreRefused) {
    SyntheticElf elf;
    std::vector<uint8_t> bytes = elf.Bytes();
    // 0, 1 and 63 end before the 64-byte ELF header is complete. 100 holds that header but cuts
    // the first program header after 36 of its 56 bytes.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{63}, uint64_t{100}}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        auto parsed = Parse(cut, size);
        EXPECT_TRUE(std::holds_alternative<ElfError>(parsed)) << size;
    }
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which the caller has to check for.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ElfImage, BuiltModulesParse) {
    struct Case {
        const char* file;
        bool pie;
    };
    for (const Case& c : {Case{"nacl_test_module_echo", false}, Case{"nacl_test_module_echo_pie", true}}) {
        std::vector<uint8_t> bytes = ReadFile(std::string(NACL_TEST_MODULE_DIR) + "/" + c.file);
        // Separates a module that was not built or not found from one that the parser refuses.
        ASSERT_FALSE(bytes.empty()) << c.file;
        auto parsed = Parse(bytes, bytes.size());
        ASSERT_TRUE(std::holds_alternative<ElfImage>(parsed))
            << c.file << ": " << std::get<ElfError>(parsed).message;
        EXPECT_EQ(std::get<ElfImage>(parsed).positionIndependent, c.pie) << c.file;
    }
}

}  // namespace
}  // namespace NaClLoader
