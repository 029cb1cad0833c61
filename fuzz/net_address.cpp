// Parses arbitrary text as an address and prints the result. Names go to
// the system's resolver, so the target runs in a network namespace of its
// own, where only an unconfigured loopback exists: a name server is never
// reached, numeric forms and the hosts file still resolve.

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/net.h"

namespace {

void LeaveTheNetwork() {
    if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        std::perror("fuzz_net_address: cannot leave the network (unshare)");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool offline = (LeaveTheNetwork(), true);
    (void)offline;
    if (size > 2000) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    const netAddressType_t hints[] = {ADDR_UNSPEC, ADDR_IP, ADDR_IP6};
    netAddress_t a;
    int r = NET_StringToAddress(text.c_str(), &a, hints[size % 3]);
    if (r != 0) {
        Net::FormatAddress(a, true);
        NET_AddressToText(a);
        NET_IsLANAddress(a);
        netAddress_t b;
        std::string again = Net::FormatAddress(a, true);
        if (a.type == ADDR_IP || (a.type == ADDR_IP6 && a.scopeId == 0)) {
            if (NET_StringToAddress(again.c_str(), &b, ADDR_UNSPEC) != 1 || !NET_CompareBaseAdr(a, b)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
