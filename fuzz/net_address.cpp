// Parses arbitrary text as an address (numeric forms resolve locally; other
// names fail without a name server) and prints the result.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
