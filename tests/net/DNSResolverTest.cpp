/*
 * Queues host names on resolver slots, polls the slots until a worker thread has filled them, and
 * checks the formatted addresses and the log. Requests return before their answer exists, so each
 * check waits for a result or a log line first. One log capture spans the whole test, so message
 * counts add up across the stop and the second start of the worker.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "NetLogCapture.h"
#include "net/net.h"

namespace {

// Waits for the slot's results to appear (or the time-out to pass).
std::pair<netAddress_t, netAddress_t> WaitResult(int slot, bool wantV4, bool wantV6) {
    // The deadline bounds the poll: on time-out the slot is returned as it stands, so a resolver
    // that never answers fails the caller's checks and does not hang the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        auto r = Net::GetResolvedAddress(slot);
        // A family the caller doesn't want counts as done, whatever its slot half holds.
        bool done = (!wantV4 || r.first.type != ADDR_BAD) && (!wantV6 || r.second.type != ADDR_BAD);
        if (done || std::chrono::steady_clock::now() > deadline) {
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(DNSResolver, ResolvesIntoSlots) {
    LogCapture log;
    Cvar::SetValue("logs.level.server.net", "verbose");
    // A slot number that was not handed out reads as ADDR_BAD; real slots start above 0.
    EXPECT_EQ(Net::GetResolvedAddress(0).first.type, ADDR_BAD);
    EXPECT_EQ(Net::GetResolvedAddress(12345).second.type, ADDR_BAD);

    int a = Net::AddResolverSlot();
    int b = Net::AddResolverSlot();
    int c = Net::AddResolverSlot();
    EXPECT_GT(a, 0);
    Net::ResolveAsync(a, "localhost", NET_ENABLEV4);
    Net::ResolveAsync(b, "127.0.0.1:5000", NET_ENABLEV4 | NET_ENABLEV6);
    Net::ResolveAsync(c, "[::1]:7", NET_ENABLEV4 | NET_ENABLEV6);

    auto ra = WaitResult(a, true, false);
    ASSERT_EQ(ra.first.type, ADDR_IP);
    EXPECT_EQ(Net::FormatAddress(ra.first, false), "127.0.0.1");
    EXPECT_EQ(ra.first.port, 0);  // no explicit port: the caller supplies its own
    EXPECT_EQ(ra.second.type, ADDR_BAD);

    auto rb = WaitResult(b, true, false);
    EXPECT_EQ(Net::FormatAddress(rb.first, true), "127.0.0.1:5000");
    auto rc = WaitResult(c, false, true);
    EXPECT_EQ(Net::FormatAddress(rc.second, true), "[::1]:7");
    EXPECT_EQ(rc.first.type, ADDR_BAD);
    // Only what resolved is logged.
    EXPECT_EQ(log.Count("Resolved [::1]:7 (IPv6) to ::1"), 1);
    EXPECT_EQ(log.Count("Resolved [::1]:7 (IPv4)"), 0);
    // Three requests were made but one worker served them all.
    EXPECT_EQ(log.Count("Starting DNS resolver thread"), 1);

    // A new request replaces the slot's host.
    Net::ResolveAsync(a, "127.0.0.2", NET_ENABLEV4);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Net::FormatAddress(Net::GetResolvedAddress(a).first, false) != "127.0.0.2" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Net::FormatAddress(Net::GetResolvedAddress(a).first, false), "127.0.0.2");

    Net::StopDNSResolver();
    EXPECT_TRUE(log.Has("Stopping DNS resolver thread"));
    // Results stay after the stop; a later request starts a new worker.
    EXPECT_EQ(Net::GetResolvedAddress(b).first.type, ADDR_IP);
    int d = Net::AddResolverSlot();
    Net::ResolveAsync(d, "no.such.host.invalid", NET_ENABLEV4);
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A failed lookup leaves ADDR_BAD, the same as a pending one, so the log line is the only sign
    // that the worker has finished with it.
    while (!log.Has("Failed to resolve hostname no.such.host.invalid") &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(log.Has("Failed to resolve hostname no.such.host.invalid"));
    EXPECT_EQ(log.Count("Starting DNS resolver thread"), 2);
    EXPECT_EQ(Net::GetResolvedAddress(d).first.type, ADDR_BAD);
    Net::StopDNSResolver();
    Net::StopDNSResolver();  // not running: nothing happens
}

}  // namespace
