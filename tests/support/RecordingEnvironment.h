#pragma once

// A command environment that keeps what commands print and the text they
// queue to run after them (with its expansion flag), running none of it.

#include <string>
#include <utility>
#include <vector>

#include "core/core.h"

namespace TestSupport {

class RecordingEnvironment : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { printed.push_back(text.str()); }
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override { queued.push_back({text.str(), parseCvars}); }
    std::vector<std::string> printed;
    std::vector<std::pair<std::string, bool>> queued;
};

}  // namespace TestSupport
