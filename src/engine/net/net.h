#pragma once

// The network layer: message buffers with the fixed Huffman code, delta
// coding of entities and player states, addresses, UDP sockets with the
// SOCKS5 relay and the loopback queues, the sequenced channel and the DNS
// resolver thread. Other folders include this header only.
//
// Threads: everything here belongs to the main thread, except the DNS
// resolver's own functions (Net::ResolveAsync and friends, see there) and
// NET_StringToAddress, which the resolver thread also calls.
//
// Failures: network trouble is reported as notices and warnings and through
// results; misuse by the program (bad bit widths, bad entity numbers,
// oversize messages, bad address types) is a drop or a fatal error.

#include "net/CompressedBlock.h"
#include "net/Msg.h"
#include "net/Delta.h"
#include "net/Address.h"
#include "net/Sockets.h"
#include "net/Netchan.h"
#include "net/DNSResolver.h"
