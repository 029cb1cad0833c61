#pragma once

// The network tests' log capture: the log-file slot, which nothing else uses
// in these tests, with whatever its backlog holds.

#include "support/LogCapture.h"

class LogCapture : public TestSupport::LogCapture {
public:
    LogCapture() : TestSupport::LogCapture(Log::LOGFILE, Backlog::KEEP) {}
};
