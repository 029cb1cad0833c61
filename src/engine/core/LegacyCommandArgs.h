#pragma once

// The legacy argument list: the words of the command being executed, as the
// C interface reads them by index. ExecuteCommand records it for every line.

#include "core/CommandArgs.h"

namespace Cmd {

void SetLegacyArgs(const Args& args);
const Args& GetLegacyArgs();

}  // namespace Cmd
