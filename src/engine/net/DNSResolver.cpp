/*
 * Keeps a table of host names and their last look-up results, filled in by one background thread
 * and read without waiting for the network. A request stamps its slot as long overdue; the worker
 * picks the active slot with the oldest stamp, sleeps until that one is due, looks it up and
 * stores the outcome under a new stamp. The same stamp decides whether a reader still gets the
 * addresses. Slot numbers are vector indices and no slot is removed, so a number stays valid while
 * the resolver lives.
 */
#include "net/DNSResolver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core.h"

namespace Net {

Log::Logger& ServerNetLogger() {
    static Log::Logger logger("server.net");
    return logger;
}

namespace {

// Due at once: a request counts as resolved one lifetime ago.
constexpr int32_t kRequestedAt = -DNS_LIFETIME_MS;
// Slot 0 is never due: the largest time that does not overflow once the
// refresh interval is added.
constexpr int32_t kSentinelAt = INT32_MAX - DNS_REFRESH_MS;

netAddress_t BadAddress() {
    netAddress_t a{};
    a.type = ADDR_BAD;
    return a;
}

struct ResolverSlot {
    std::string host;
    netAddress_t ipv4 = BadAddress();
    netAddress_t ipv6 = BadAddress();
    int families = 0;
    int32_t resolvedAt = kRequestedAt;
};

// Resolution with the port rule: no explicit port gives port 0.
bool Resolve(const std::string& host, netAddressType_t family, netAddress_t* out) {
    int r = NET_StringToAddress(host.c_str(), out, family);
    // A failure resets the record, so the worker can ignore the return value and test the type
    // alone.
    if (r == 0) {
        *out = BadAddress();
        return false;
    }
    if (r == 2) {
        out->port = 0;
    }
    return true;
}

class DNSResolver {
public:
    DNSResolver() {
        // Made first, so that it is destroyed last: the destructor's stop
        // logs through it.
        ServerNetLogger();
        slots_.emplace_back();
        slots_[0].resolvedAt = kSentinelAt;
    }
    ~DNSResolver() { Stop(false); }

    int AddSlot() {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.emplace_back();
        return static_cast<int>(slots_.size()) - 1;
    }

    void Request(int slot, const std::string& host, int families) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (slot <= 0 || static_cast<size_t>(slot) >= slots_.size()) {
                return;
            }
            ResolverSlot& s = slots_[slot];
            s.host = host;
            // With neither bit set the slot becomes inactive: the worker's scan passes over it,
            // and the old stamp makes it read as absent.
            s.families = families & (NET_ENABLEV4 | NET_ENABLEV6);
            s.resolvedAt = kRequestedAt;
        }
        // mutex_ is already released here. Stop takes threadMutex_ first and mutex_ inside it, so
        // nesting them the other way round could deadlock.
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        if (thread_.joinable()) {
            wake_.notify_all();
        } else {
            ServerNetLogger().Notice("Starting DNS resolver thread");
            thread_ = std::thread([this] { Work(); });
        }
    }

    std::pair<netAddress_t, netAddress_t> Get(int slot) {
        if (slot == 0) {
            return {BadAddress(), BadAddress()};
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (slot < 0 || static_cast<size_t>(slot) >= slots_.size()) {
            return {BadAddress(), BadAddress()};
        }
        const ResolverSlot& s = slots_[slot];
        // Widened to 64 bits so the subtraction cannot overflow. A result stamped 1000 is returned
        // up to time 3600999 and is absent from 3601000 on.
        if (static_cast<int64_t>(Sys::Milliseconds()) - DNS_LIFETIME_MS < s.resolvedAt) {
            return {s.ipv4, s.ipv6};
        }
        return {BadAddress(), BadAddress()};
    }

    void Stop(bool log) {
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        if (!thread_.joinable()) {
            return;
        }
        {
            // Set under the mutex the worker holds from its test of stop_ until it waits, so the
            // notification cannot fall between the two and be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        if (log) {
            ServerNetLogger().Notice("Stopping DNS resolver thread");
        }
        wake_.notify_all();
        // A look-up in progress is not interrupted, so this can block until it returns.
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }

private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            if (stop_) {
                return;
            }
            slots_[0].resolvedAt = kSentinelAt;
            size_t pick = 0;
            for (size_t i = 1; i < slots_.size(); i++) {
                // The strict comparison gives equal stamps to the lowest slot. If no slot is
                // active the sentinel stays picked, and its due time is INT32_MAX.
                if (slots_[i].families != 0 && slots_[i].resolvedAt < slots_[pick].resolvedAt) {
                    pick = i;
                }
            }
            int64_t due = static_cast<int64_t>(slots_[pick].resolvedAt) + DNS_REFRESH_MS;
            int64_t now = Sys::Milliseconds();
            if (now < due) {
                // A timeout, a new request and a stop all end the wait alike; the loop then scans
                // again, since another slot may now be the oldest.
                wake_.wait_for(lock, std::chrono::milliseconds(due - now));
                continue;
            }
            std::string host = slots_[pick].host;
            int families = slots_[pick].families;
            lock.unlock();

            netAddress_t v4 = BadAddress();
            netAddress_t v6 = BadAddress();
            if (families == (NET_ENABLEV4 | NET_ENABLEV6)) {
                netAddress_t any;
                // The first look-up shows which family the host prefers, and only the other one is
                // then asked for. If it fails, neither family is tried separately.
                if (Resolve(host, ADDR_UNSPEC, &any)) {
                    if (any.type == ADDR_IP) {
                        v4 = any;
                        Resolve(host, ADDR_IP6, &v6);
                    } else {
                        v6 = any;
                        Resolve(host, ADDR_IP, &v4);
                    }
                }
            } else if (families == NET_ENABLEV4) {
                Resolve(host, ADDR_IP, &v4);
            } else if (families == NET_ENABLEV6) {
                Resolve(host, ADDR_IP6, &v6);
            }
            if (v4.type == ADDR_BAD && v6.type == ADDR_BAD) {
                ServerNetLogger().Notice("Failed to resolve hostname %s", host);
            } else {
                if (v4.type != ADDR_BAD) {
                    ServerNetLogger().Verbose("Resolved %s (IPv4) to %s", host, FormatAddress(v4, false));
                }
                if (v6.type != ADDR_BAD) {
                    ServerNetLogger().Verbose("Resolved %s (IPv6) to %s", host, FormatAddress(v6, false));
                }
            }

            lock.lock();
            // A new request for the slot meanwhile wins: it is due at once.
            ResolverSlot& s = slots_[pick];
            // The slot is indexed afresh because AddSlot may have moved the vector's storage
            // meanwhile. Failures are stored and stamped too, replacing earlier addresses, so the
            // next try comes one refresh interval later.
            if (s.host == host && s.families == families) {
                s.ipv4 = v4;
                s.ipv6 = v6;
                s.resolvedAt = Sys::Milliseconds();
            }
        }
    }

    std::vector<ResolverSlot> slots_;
    std::mutex mutex_;  // slots_ and stop_
    std::condition_variable wake_;
    bool stop_ = false;
    // Guards starting and joining the worker.
    std::mutex threadMutex_;
    std::thread thread_;
};

DNSResolver& Resolver() {
    static DNSResolver resolver;
    return resolver;
}

}  // namespace

int AddResolverSlot() {
    return Resolver().AddSlot();
}

void ResolveAsync(int slot, const std::string& host, int families) {
    Resolver().Request(slot, host, families);
}

std::pair<netAddress_t, netAddress_t> GetResolvedAddress(int slot) {
    return Resolver().Get(slot);
}

void StopDNSResolver() {
    Resolver().Stop(true);
}

}  // namespace Net
