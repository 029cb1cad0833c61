/*
 * Tracks, per thread, whose text is running and refuses actions to text that is not the user's.
 * The scope classes save the thread's state when built and put it back when destroyed, so they
 * must close in reverse order of opening. RefuseOutsideText reads that state, logs the first
 * refusal and counts each one.
 */
#include "core/CommandOrigin.h"
#include "core/CommandOriginRun.h"

#include "core/Log.h"

namespace Cmd {

namespace {

thread_local OriginPtr currentOrigin;
thread_local bool refusalReported = false;
// No scope restores this, so comparing readings from before and after some work shows whether
// anything was refused.
thread_local uint64_t refusalCount = 0;

}  // namespace

std::string Origin::Describe() const {
    const char* kindName = kind == OriginKind::MODULE   ? "module"
                           : kind == OriginKind::SERVER ? "server"
                                                        : "demo";
    return fmt::sprintf("%s '%s'", kindName, name);
}

OriginPtr MakeOrigin(OriginKind kind, std::string name) {
    return std::make_shared<const Origin>(Origin{kind, std::move(name)});
}

const OriginPtr& CurrentOrigin() {
    return currentOrigin;
}

bool IsOutsideText() {
    return currentOrigin != nullptr;
}

OriginScope::OriginScope(OriginPtr origin) : saved_(currentOrigin), savedReported_(refusalReported) {
    // With a module's origin current, a nested null or server origin changes nothing, and the
    // report flag stays set so no second warning appears.
    if (!currentOrigin) {
        currentOrigin = std::move(origin);
        refusalReported = false;
    }
}

OriginScope::~OriginScope() {
    currentOrigin = std::move(saved_);
    refusalReported = savedReported_;
}

ExactOriginScope::ExactOriginScope(OriginPtr origin)
    : saved_(currentOrigin), savedReported_(refusalReported) {
    // Unlike OriginScope this replaces unconditionally: null makes the user current even inside
    // outside text.
    currentOrigin = std::move(origin);
    refusalReported = false;
}

ExactOriginScope::~ExactOriginScope() {
    currentOrigin = std::move(saved_);
    refusalReported = savedReported_;
}

RefusalReportScope::RefusalReportScope() : saved_(refusalReported) {
    refusalReported = false;
}

RefusalReportScope::~RefusalReportScope() {
    refusalReported = saved_;
}

uint64_t RefusalCount() {
    return refusalCount;
}

bool RefuseOutsideText(Str::StringRef what) {
    if (!currentOrigin) {
        return false;
    }
    // Counted before the flag is tested, so refusals that log nothing still show in the count.
    refusalCount++;
    if (!refusalReported) {
        refusalReported = true;
        Log::Warn("Refused text from %s: it may not %s", currentOrigin->Describe(), what.view());
    }
    return true;
}

}  // namespace Cmd
