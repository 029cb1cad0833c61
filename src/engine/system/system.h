#pragma once

// The process: start-up, the application's frame loop, shutdown. Nothing
// else is offered to other folders; tools and tests run the executable.

namespace Sys {

// The whole life of the process: start-up, then frames until the process
// exits from inside one. Never returns.
[[noreturn]] void Main(int argc, const char* const* argv);

}  // namespace Sys
