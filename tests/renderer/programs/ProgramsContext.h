#pragma once

// One GL context per test process, on a private X server: the first GL test
// of a process creates it with the profile that process tests, and fills
// the capability record from it.

#include <memory>
#include <stdexcept>

#include "renderer/programs/GLSLCaps.h"
#include "support/GLTestContext.h"

namespace ProgramsTest {

enum class Profile { Core45, Compat45 };

class ProgramsContext {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 64;

    explicit ProgramsContext(Profile profile)
        : gl_(TestSupport::GLContextSettings{
              profile == Profile::Core45 ? TestSupport::GLProfile::Core : TestSupport::GLProfile::Compat, 4, 5,
              kWidth, kHeight, "programs test", true}) {
        if (!gl_.Ready()) {
            throw std::runtime_error(gl_.Error());
        }
        GLSL_FillCapabilitiesFromContext(glslCaps(), kWidth, kHeight);
        baseline_ = glslCaps();
        // The cases count the lines each start of the programs logs, and
        // one process starts them many times in a few seconds.
        Cvar::SetValue("logs.suppression.enabled", "off");
    }

    // The record as the context filled it, before a test changed it.
    const GLSLCapabilities& Baseline() const { return baseline_; }

private:
    TestSupport::GLTestContext gl_;
    GLSLCapabilities baseline_;
};

inline ProgramsContext& Context(Profile profile) {
    static std::unique_ptr<ProgramsContext> context;
    if (!context) {
        context = std::make_unique<ProgramsContext>(profile);
    }
    return *context;
}

}  // namespace ProgramsTest
