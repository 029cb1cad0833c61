/*
 * Sends five kinds of event through the system event queue and checks that each comes out in order
 * with its own contents. One loop does both halves: from index 5 on, a pass queues event i and
 * then takes event i - 5, so five events stay waiting between passes. The kind and contents follow
 * from the index alone, which lets the taking half recompute what it expects. The queue has to be
 * empty at the start, since a leftover event would shift that pairing.
 */
#include <gtest/gtest.h>

#include <string>

#include "sys/sys.h"

namespace {

// Keys, characters, motion and datagrams between terminal lines, over the ring's end
// several times, taken into one event object: each line still comes with
// its own text, and a line taken into another object stays intact while
// plain events go through the ring behind it.
TEST(EventRingTest, PlainEventsBetweenLinesLeaveTheLinesWhole) {
    // The length runs from 1 to 300 and the letter cycles with the index: line(10) is 310 % 300 +
    // 1 = 11 times 'k'. Neighbouring lines differ in both, so a mixed-up buffer shows.
    auto line = [](int i) {
        return std::string(static_cast<size_t>(1 + i * 31 % 300), static_cast<char>('a' + i % 26));
    };
    Com_QueueEvent(Sys::ConsoleInputEvent("kept"));
    Sys::Event kept;
    ASSERT_TRUE(Sys::TakeQueuedEvent(kept));

    Sys::Event event;
    const int total = 3 * Sys::EVENT_RING_SIZE + 7;
    for (int i = 0; i < total; i++) {
        SCOPED_TRACE(i);
        switch (i % 5) {
            case 0:
                Com_QueueEvent(Sys::ConsoleInputEvent(line(i)));
                break;
            case 1:
                Com_QueueEvent(Sys::KeyEvent(Keyboard::Key::FromCharacter('a' + i % 26), Keyboard::NO_KEY,
                                             true, false, i));
                break;
            case 2:
                Com_QueueEvent(Sys::CharEvent(i));
                break;
            case 3:
                Com_QueueEvent(Sys::MousePosEvent(i, -i));
                break;
            default: {
                netAddress_t from{};
                from.type = ADDR_LOOPBACK;
                from.port = static_cast<uint16_t>(i);
                // This string dies with the block, long before the packet is compared five passes
                // later, so the event must hold its own copy of the bytes.
                std::string bytes = line(i + 1);
                Com_QueueEvent(
                    Sys::PacketEvent(from, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
                break;
            }
        }
        // Taken a little behind, so that slots are reused by other kinds.
        if (i >= 5) {
            int at = i - 5;
            ASSERT_TRUE(Sys::TakeQueuedEvent(event));
            switch (at % 5) {
                case 0:
                    ASSERT_EQ(event.Type(), Sys::CONSOLE_INPUT_EVENT);
                    EXPECT_EQ(event.As<Sys::ConsoleInputEvent>().text, line(at));
                    break;
                case 1:
                    ASSERT_EQ(event.Type(), Sys::KEY_EVENT);
                    EXPECT_EQ(event.As<Sys::KeyEvent>().key1, Keyboard::Key::FromCharacter('a' + at % 26));
                    EXPECT_EQ(event.As<Sys::KeyEvent>().time, at);
                    break;
                case 2:
                    ASSERT_EQ(event.Type(), Sys::CHAR_EVENT);
                    EXPECT_EQ(event.As<Sys::CharEvent>().ch, at);
                    break;
                case 3:
                    ASSERT_EQ(event.Type(), Sys::MOUSE_POS_EVENT);
                    EXPECT_EQ(event.As<Sys::MousePosEvent>().x, at);
                    break;
                default: {
                    ASSERT_EQ(event.Type(), Sys::PACKET_EVENT);
                    const Sys::PacketEvent& packet = event.As<Sys::PacketEvent>();
                    EXPECT_EQ(packet.adr.port, at);
                    EXPECT_EQ(
                        std::string(reinterpret_cast<const char*>(packet.data.data()), packet.data.size()),
                        line(at + 1));
                    break;
                }
            }
        }
    }
    // The loop leaves the last five events untaken. Once they are gone the queue must be empty,
    // which shows that nothing was queued twice.
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(Sys::TakeQueuedEvent(event));
    }
    EXPECT_TRUE(Sys::EventQueueEmpty());
    ASSERT_EQ(kept.Type(), Sys::CONSOLE_INPUT_EVENT);
    EXPECT_EQ(kept.As<Sys::ConsoleInputEvent>().text, "kept");
}

}  // namespace
