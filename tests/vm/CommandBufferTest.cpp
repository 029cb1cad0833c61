// Shared memory and the engine's reading side of the command ring: the
// header, records that wrap at any byte, the checks on everything the
// module writes, and the ring end to end with the test module.

#include "support/VmTestSupport.h"

#include <sys/mman.h>

#include <cstring>

namespace {

using VmTest::ExpectDrop;
using VmTest::RecordingRing;

// A ring region as a module would hold it.
class ModuleSide {
public:
    // The region starts with a 128-byte header, the reader offset at byte 0 and the writer offset
    // at byte 64, and the ring's bytes follow. regionSize counts both parts, so a ring of 256
    // bytes needs 384.
    explicit ModuleSide(uint32_t regionSize) : size_(regionSize) {
        fd_ = IPC::CreateShmRegion(regionSize);
        EXPECT_NE(fd_, -1);
        // MAP_SHARED makes stores here visible through the engine's own mapping of the object;
        // with a private mapping the engine would never see the records.
        base_ = static_cast<uint8_t*>(mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    }
    ~ModuleSide() {
        munmap(base_, size_);
        close(fd_);
    }
    // The engine takes over the descriptor it is handed and closes it, so it gets a copy and the
    // destructor can still close fd_.
    IPC::FileDesc Duplicate() const { return IPC::FileDesc(dup(fd_)); }
    uint32_t RingSize() const { return size_ - 128; }
    uint32_t Reader() const { return Load(0); }
    // Stores the value unchecked, so that a test can publish an offset the engine has to refuse.
    void SetWriter(uint32_t w) { std::memcpy(base_ + 64, &w, 4); }
    uint32_t Load(size_t off) const {
        uint32_t v;
        std::memcpy(&v, base_ + off, 4);
        return v;
    }
    // Takes each byte's position modulo the ring size, so a field may straddle the end: four bytes
    // put at 59 in a ring of 61 land at 59, 60, 0 and 1.
    void Put(uint64_t ringOffset, const void* bytes, size_t n) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < n; i++)
            base_[128 + (ringOffset + i) % RingSize()] = p[i];
    }
    // Appends a record at the writer position `at`; returns the next one.
    uint32_t Record(uint32_t at, uint32_t id, const std::vector<uint8_t>& payload) {
        // The length counts the id and the payload, but neither itself nor the padding.
        uint32_t length = static_cast<uint32_t>(4 + payload.size());
        Put(at, &length, 4);
        Put(uint64_t{at} + 4, &id, 4);
        Put(uint64_t{at} + 8, payload.data(), payload.size());
        // The body is padded to a multiple of 4 before the next record. One payload byte at
        // position 4 gives length 5, padded to 8, so the next record starts at 4 + 4 + 8 = 16.
        // Nothing is published yet: the caller still has to hand the result to SetWriter.
        uint32_t next = static_cast<uint32_t>((uint64_t{at} + 4 + ((length + 3) & ~3u)) % RingSize());
        return next;
    }

private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    uint32_t size_;
};

TEST(SharedMemory, CreatesAndMapsObjectsOfTheSizeGiven) {
    EXPECT_EQ(IPC::CreateShmRegion(0), -1);
    IPC::SharedMemory region = IPC::SharedMemory::Create(10000);
    ASSERT_TRUE(region);
    EXPECT_EQ(region.GetSize(), 10000u);
    static_cast<uint8_t*>(region.GetBase())[9999] = 1;
    EXPECT_EQ(region.GetHandle().tag, IPC::TAG_SHARED_MEMORY);
    // Read before Close, so that the number can still be looked up once the object has let go of
    // it.
    int fd = region.GetDesc();
    region.Close();
    EXPECT_FALSE(VmTest::IsOpenFd(fd));
}

TEST(SharedMemory, RefusesObjectsSmallerThanClaimed) {
    int fd = IPC::CreateShmRegion(4096);
    ExpectDrop([&] { IPC::SharedMemory::Map(IPC::FileDesc(fd), 8192); },
               "IPC: Failed to map shared memory object of size 8192: the object is smaller than that");
    EXPECT_FALSE(VmTest::IsOpenFd(fd)) << "the descriptor was taken and closed";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[1]);
    // A pipe is no memory object, so mapping it has to drop; only the drop is checked here, not
    // its wording.
    EXPECT_NE(VmTest::DropText([&] { IPC::SharedMemory::Map(IPC::FileDesc(pipeFds[0]), 128); }), "");
}

TEST(CommandRing, SetUpChecksTheRegionSize) {
    RecordingRing ring;
    {
        ModuleSide module(127);
        ExpectDrop([&] { ring.Setup(module.Duplicate(), 127); }, "Buffer is too small, size is 127");
    }
    // A ring must hold the reader's gap and one length field.
    for (uint32_t size : {128u, 135u}) {
        // These leave rings of 0 and 7 bytes. The smallest ring accepted has 8, 4 for the gap and
        // 4 for the length, which is the region of 136 below.
        ModuleSide module(size);
        ExpectDrop([&] { ring.Setup(module.Duplicate(), size); },
                   "Buffer is too small, size is " + std::to_string(size));
        EXPECT_FALSE(ring.IsSetUp());
    }
    ModuleSide module(136);
    // With the reader at 0, a writer at 4 means an empty ring, as the reader stays 4 bytes behind.
    // A writer left at 0 would be refused as an incomplete length write.
    module.SetWriter(4);
    ring.Setup(module.Duplicate(), 136);
    EXPECT_TRUE(ring.IsSetUp());
    ring.Consume();
    EXPECT_TRUE(ring.records.empty());
}

TEST(CommandRing, ConsumesRecordsThatWrapAtAnyByte) {
    // Rings whose sizes are no multiple of 4 move the wrap point through
    // every byte of a record: its length field and its body straddle the end.
    for (uint32_t ringSize : {61u, 62u, 63u, 64u, 65u, 66u, 67u}) {
        SCOPED_TRACE(ringSize);
        ModuleSide module(128 + ringSize);
        RecordingRing ring;
        ring.Setup(module.Duplicate(), 128 + ringSize);
        uint32_t writer = 4;
        // Payloads of 1 to 9 bytes make records of 12, 16 or 20 bytes, 576 in all, so even the
        // largest ring is gone round eight times.
        for (uint32_t i = 0; i < 40; i++) {
            std::vector<uint8_t> payload(1 + i % 9);
            for (size_t b = 0; b < payload.size(); b++)
                payload[b] = static_cast<uint8_t>(i * 16 + b);
            // The upper 16 bits of the id are the major number and the lower 16 the minor, here 2
            // and i.
            writer = module.Record(writer, 0x00020000 | i, payload);
            module.SetWriter(writer);
            ring.Consume();
            ASSERT_EQ(ring.records.size(), i + 1);
            EXPECT_EQ(ring.records[i].major, 2);
            EXPECT_EQ(ring.records[i].minor, static_cast<int>(i));
            EXPECT_EQ(ring.records[i].payload, payload);
            // Adding ringSize first keeps the unsigned subtraction from going below zero: a writer
            // at 2 in a ring of 61 puts the reader at 59.
            EXPECT_EQ(module.Reader(), (writer + ringSize - 4) % ringSize);
        }
    }
}

TEST(CommandRing, RecordOfFiveBytesAdvancesTheReaderByTwelve) {
    ModuleSide module(128 + 256);
    RecordingRing ring;
    ring.Setup(module.Duplicate(), 128 + 256);
    uint32_t next = module.Record(4, 0x00050000, {0xAA});
    EXPECT_EQ(next, 16u);
    module.SetWriter(next);
    ring.Consume();
    EXPECT_EQ(module.Reader(), 12u);
    ASSERT_EQ(ring.records.size(), 1u);
    EXPECT_EQ(ring.records[0].payload, std::vector<uint8_t>{0xAA});
}

// Stands for a module that keeps writing from another thread while the
// engine drains: each record handled makes room for, and writes, another.
class EndlessWriterRing : public IPC::CommandBufferHost {
public:
    explicit EndlessWriterRing(ModuleSide& module) : IPC::CommandBufferHost("client"), module_(module) {}
    uint32_t writer = 4;
    int handled = 0;

protected:
    // Runs inside Consume, so the next 12-byte record is published while the engine is still
    // draining and the ring never becomes empty.
    void HandleCommandBufferSyscall(int, int, IPC::Reader&) override {
        handled++;
        writer = module_.Record(writer, 0x00010000, {1, 2, 3, 4});
        module_.SetWriter(writer);
    }

private:
    ModuleSide& module_;
};

TEST(CommandRing, AWriterThatNeverStopsCannotHoldTheEngine) {
    ModuleSide module(128 + 64);
    EndlessWriterRing ring(module);
    ring.Setup(module.Duplicate(), 128 + 64);
    ring.writer = module.Record(4, 0x00010000, {1, 2, 3, 4});
    module.SetWriter(ring.writer);
    // Each record takes 12 bytes of the 64-byte ring: one turn and a little.
    ring.Consume();
    // 64 / 12 is a little over 5, so one turn handles at least 5 records. The upper limit shows
    // that Consume stops by its own bound, since there was always one more record to take.
    EXPECT_GE(ring.handled, 5);
    EXPECT_LE(ring.handled, 12);
    // What was left is taken by the next request.
    int before = ring.handled;
    ring.Consume();
    EXPECT_GT(ring.handled, before);
}

TEST(CommandRing, RefusesWhatTheModuleWroteWrong) {
    struct Case {
        const char* what;
        std::function<void(ModuleSide&)> write;
        std::string drop;
    };
    // Each case starts with the reader at 0, so the first record is expected at 4. A writer at 6
    // therefore leaves only 2 of the 4 length bytes. Offsets are printed as signed numbers, which
    // turns 0xFFFFFFF0 into -16.
    const Case cases[] = {
        {"writer at the ring size", [](ModuleSide& m) { m.SetWriter(m.RingSize()); },
         "Invalid writerOffset 256 for size 256"},
        {"writer far out", [](ModuleSide& m) { m.SetWriter(0xFFFFFFF0); },
         "Invalid writerOffset -16 for size 256"},
        {"length field incomplete", [](ModuleSide& m) { m.SetWriter(6); },
         "Command buffer for client had an incomplete length write"},
        {"writer on the reader", [](ModuleSide& m) { m.SetWriter(0); },
         "Command buffer for client had an incomplete length write"},
        {"body incomplete",
         [](ModuleSide& m) {
             // A length of 20 needs the bytes from 4 up to 28, but the writer stops at 16.
             uint32_t length = 20;
             m.Put(4, &length, 4);
             m.SetWriter(16);
         },
         "Command buffer for client had an incomplete message write"},
        {"length near 2^32",
         [](ModuleSide& m) {
             // Rounding this up to a multiple of 4 in 32 bits would wrap to 0 and make the body
             // look complete, so the check has to hold for the length as written.
             uint32_t length = 0xFFFFFFFE;
             m.Put(4, &length, 4);
             m.SetWriter(100);
         },
         "Command buffer for client had an incomplete message write"},
        {"record without an id",
         [](ModuleSide& m) {
             // The ring's own checks pass, as 4 + 4 padded bytes end exactly at the writer, 12.
             // The drop comes from reading a 4-byte id out of 2 bytes.
             uint32_t length = 2;
             m.Put(4, &length, 4);
             m.SetWriter(12);
         },
         "IPC: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleSide module(128 + 256);
        RecordingRing ring;
        // Set-up comes before the bad write, so that it is Consume that has to notice it.
        ring.Setup(module.Duplicate(), 128 + 256);
        c.write(module);
        ExpectDrop([&] { ring.Consume(); }, c.drop);
    }
}

TEST(CommandRing, ConsumedRecordsStayConsumedWhenOneFails) {
    ModuleSide module(128 + 256);
    RecordingRing ring;
    ring.Setup(module.Duplicate(), 128 + 256);
    uint32_t w = module.Record(4, 0x00010000, {1});
    uint32_t length = 1;
    module.Put(w, &length, 4);  // a record too short for its id
    module.SetWriter(w + 8);
    ExpectDrop([&] { ring.Consume(); }, "IPC: Unexpected end of message");
    EXPECT_EQ(ring.records.size(), 1u);
    // The good record ends at w = 16. The bad one takes 4 + 4 bytes, which puts the writer at 24
    // and the reader at 20, so a later consume would not meet it again.
    EXPECT_EQ(module.Reader(), w + 8 - 4) << "the bad record was consumed before it was read";
}

TEST(CommandRing, ConsumeBeforeSetUpIsADrop) {
    RecordingRing ring;
    ExpectDrop([&] { ring.Consume(); }, "Command buffer for client is not set up");
}

TEST(CommandRing, EndToEndWithTheModule) {
    VmTest::InstallModule("cgame_ring", VM::TYPE_NATIVE_EXE);
    VmTest::TestHost host("cgame_ring");
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("ringsetup 1152");  // a ring of 1024 bytes
    size_t total = 0;
    // Enough rounds for the records to wrap many times.
    for (int round = 0; round < 20; round++) {
        host.Do("ringwrite 7 " + std::to_string(13 + round));
        host.Do("ringconsume");
        total += 7;
    }
    ASSERT_EQ(host.ring.records.size(), total);
    for (size_t i = 0; i < total; i++) {
        const VmTest::RingRecord& r = host.ring.records[i];
        EXPECT_EQ(r.major, 5);
        // The module numbers its records on across the rounds, both in the minor number and in the
        // first 4 payload bytes, so a lost, repeated or reordered record shows up at its index.
        EXPECT_EQ(r.minor, static_cast<int>(i));
        uint32_t sequence;
        std::memcpy(&sequence, r.payload.data(), 4);
        EXPECT_EQ(sequence, i);
    }
    // A writer offset the module corrupts ends the consume with a drop.
    host.Do("ringwriter 4096");
    ExpectDrop([&] { host.Do("ringconsume"); }, "Invalid writerOffset 4096 for size 1024");
}

TEST(CommandRing, AModuleCannotShrinkTheRegionUnderTheEngine) {
    VmTest::InstallModule("cgame_shrink", VM::TYPE_NATIVE_EXE);
    VmTest::TestHost host("cgame_shrink");
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("ringsetup 1152");
    host.Do("ringwrite 3 16");
    host.TakeReports();
    host.Do("ringshrink");
    // This is the text for EPERM, the error ftruncate gives on an object sealed against shrinking.
    EXPECT_EQ(host.LastReport(), "ringshrink Operation not permitted");
    // Before, the next consume read past the object's end: SIGBUS.
    host.Do("ringconsume");
    EXPECT_EQ(host.ring.records.size(), 3u);

    // A region that the module could shrink later is refused.
    ExpectDrop(
        [&] { host.Do("ringunsealed 1152"); },
        "IPC: Failed to map shared memory object of size 1152: the object is not sealed against shrinking");
    // The earlier ring was set up and working, yet a failed set-up leaves none behind.
    EXPECT_FALSE(host.ring.IsSetUp());
}

TEST(SharedMemory, TheEnginesOwnRegionsCannotBeResized) {
    int fd = IPC::CreateShmRegion(4096);
    ASSERT_NE(fd, -1);
    // Both directions fail, so the object is sealed against shrinking and against growing.
    EXPECT_EQ(ftruncate(fd, 0), -1);
    EXPECT_EQ(ftruncate(fd, 8192), -1);
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1) << "no other seal can be added";
    close(fd);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[1]);
    // Without MFD_ALLOW_SEALING the object has no shrink seal and can't get one. Its size is
    // right, so the missing seal is the only ground for the drop.
    int memfd = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(memfd, 4096), 0);
    ExpectDrop(
        [&] { IPC::SharedMemory::Map(IPC::FileDesc(memfd), 4096); },
        "IPC: Failed to map shared memory object of size 4096: the object is not sealed against shrinking");
    close(pipeFds[0]);
}

}  // namespace
