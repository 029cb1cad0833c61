// Commands that only the user may run refuse outside text.

#include "core/core.h"

#include <gtest/gtest.h>

namespace Sys::detail {
extern const int injectFaultAnchor;
}  // namespace Sys::detail

namespace {

// Refers to the command's object file so that the linker keeps it; the attribute keeps this
// otherwise unread pointer.
[[gnu::used]] const int* const injectFaultLinked = &Sys::detail::injectFaultAnchor;

TEST(OutsideText, InjectFaultIsTheUsersOnly) {
    Cmd::OriginPtr module = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "hostile");
    {
        Cmd::OriginScope scope(module);
        Cmd::BufferCommandText("injectFault drop", true, nullptr, true);
    }
    EXPECT_NO_THROW(Cmd::ExecuteCommandBuffer());
    // The same text outside the scope does throw, so the silence above came from the origin.
    Cmd::BufferCommandText("injectFault drop", true, nullptr, true);
    EXPECT_THROW(Cmd::ExecuteCommandBuffer(), Sys::DropErr);
}

}  // namespace
