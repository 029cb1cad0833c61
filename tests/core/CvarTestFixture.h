#pragma once

// Shared set-up of the variable tests: registry messages are captured,
// repeat suppression is off so that repeated notices of many cases all show,
// and the variables a case made leave the registry with it, so that a case
// finds the registry as it would alone (repeated, shuffled).

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CoreLogCapture.h"
#include "core/CvarMap.h"
#include "core/core.h"

class CvarTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& entry : Cvar::GetCvarMap()) {
            before_.insert(entry.first);
        }
        Cvar::SetValue("logs.suppression.enabled", "off");
        Cvar::SetCheatsAllowed(true);
        log.Take();
    }
    void TearDown() override {
        Cvar::SetCheatsAllowed(true);
        Cvar::SetValue("logs.suppression.enabled", "on");
        // Only records no typed variable holds any more: those of the case's
        // own variables, which are gone by now.
        Cvar::CvarMap& map = Cvar::GetCvarMap();
        for (auto it = map.begin(); it != map.end();) {
            if (!before_.count(it->first) && !it->second->proxy) {
                Cmd::RemoveCommand(it->first);
                it = map.erase(it);
            } else {
                ++it;
            }
        }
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

private:
    std::set<std::string> before_;
};
