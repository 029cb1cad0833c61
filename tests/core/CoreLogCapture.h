#pragma once

// Test helpers: the shared log capture on the in-game console's slot, and
// the child process runner for code that ends the process.

#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "support/ChildProcess.h"
#include "support/LogCapture.h"

namespace LogCapture {

// The in-game console's slot by default, which nothing else uses here.
class CaptureTarget : public TestSupport::LogCapture {
public:
    explicit CaptureTarget(Log::TargetId id = Log::GRAPHICAL_CONSOLE) : TestSupport::LogCapture(id) {}
};

using TestSupport::ChildResult;
using TestSupport::RunInChild;

}  // namespace LogCapture
