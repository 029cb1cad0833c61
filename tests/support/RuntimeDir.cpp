#include "support/RuntimeDir.h"

namespace {

// Before main, so that everything the program starts inherits it.
TestSupport::RuntimeDir runtimeDir;

}  // namespace
