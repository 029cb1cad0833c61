#pragma once

// Game-module hosting and the engine side of the module wire.
//
// The transport (IPC::Socket), the encoding of values (IPC::Writer,
// IPC::Reader, IPC::SerializeTraits), typed messages and their handling
// (IPC::Message, IPC::SyncMessage, IPC::HandleMsg), shared memory and the
// command ring (IPC::SharedMemory, IPC::CommandBufferHost); the module host
// (VM::VMBase, from which the cgame and sgame hosts derive), the messages the
// engine sends (ModuleMessages.h, ModuleCalls.h) and the services common to
// all modules (VM::CommonVMServices with its file, file-system and crash-dump
// requests).
//
// Ownership: a host owns its module's process or thread, its socket and its
// syscall log; the deriving host owns the module's CommonVMServices for as
// long as the module runs, and the services own the proxies of the module's
// commands and variables. A Writer never owns the descriptors it lists; a
// Reader owns those it has not handed out.
//
// Threads: everything here runs on the main thread, except that a module of
// the in-process type runs on a thread of its own and meets the engine only
// through its socket. Failures of the transport and of decoding are drops
// (Sys::DropErr) whose texts start with "IPC: " or "Reader: "; a reader that
// is destroyed closes every descriptor it did not hand out.

#include "vm/Descriptor.h"
#include "vm/Buffer.h"
#include "vm/SerializeTraits.h"
#include "vm/Socket.h"
#include "vm/Message.h"
#include "vm/SharedMemory.h"
#include "vm/CommandBuffer.h"
#include "vm/ModuleMessages.h"
#include "vm/SyscallLog.h"
#include "vm/VMBase.h"
#include "vm/CommonVMServices.h"
#include "vm/CrashDumpService.h"
#include "vm/FileSystemService.h"
#include "vm/ModuleCalls.h"
