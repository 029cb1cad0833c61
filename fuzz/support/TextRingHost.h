#pragma once

// A command-ring host for the ring's fuzz targets: every record must hold
// one text argument and nothing more.

#include "vm/vm.h"

#include <string>

namespace FuzzSupport {

class TextRingHost : public IPC::CommandBufferHost {
public:
    TextRingHost() : IPC::CommandBufferHost("fuzz") {}

protected:
    void HandleCommandBufferSyscall(int, int, IPC::Reader& reader) override {
        reader.Read<std::string>();
        reader.CheckEndRead();
    }
};

}  // namespace FuzzSupport
