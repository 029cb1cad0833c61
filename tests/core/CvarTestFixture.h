#pragma once

// Shared set-up of the variable tests: registry messages are captured, and
// repeat suppression is off so that repeated notices of many cases all show.

#include <gtest/gtest.h>

#include "CoreLogCapture.h"
#include "core/CvarMap.h"
#include "core/core.h"

class CvarTest : public ::testing::Test {
protected:
    void SetUp() override {
        Cvar::SetValue("logs.suppression.enabled", "off");
        Cvar::SetCheatsAllowed(true);
        log.Take();
    }
    void TearDown() override {
        Cvar::SetCheatsAllowed(true);
        Cvar::SetValue("logs.suppression.enabled", "on");
    }

    static int Flags(Str::StringRef name) {
        Cvar::CvarRecord* record = Cvar::FindRecord(name);
        return record ? record->flags : -1;
    }
    static std::string Description(Str::StringRef name) {
        Cvar::CvarRecord* record = Cvar::FindRecord(name);
        return record ? record->description : "<none>";
    }
    static std::string CommandDescription(Str::StringRef name) {
        const Cmd::CommandRecord* record = Cmd::FindCommand(Cmd::GetCommandMap(), name);
        return record ? record->description : "<none>";
    }
    // The lines of the archive that mention the name.
    static std::string ArchiveLine(const std::string& name) {
        std::string all;
        Cvar::WriteVariables(all);
        std::string prefix = "seta " + name + " ";
        size_t start = all.find(prefix);
        if (start == std::string::npos) {
            return "";
        }
        return all.substr(start, all.find('\n', start) - start + 1);
    }

    LogCapture::CaptureTarget log;
};
