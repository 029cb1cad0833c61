#pragma once

// A GL context for a whole GoogleTest program: made before the first test,
// gone after the last. Tests ask Ready() and skip without one.

#include <gtest/gtest.h>

#include <memory>

#include "support/GLTestContext.h"

namespace TestSupport {

class GLTestEnvironment : public ::testing::Environment {
public:
    // Registers the environment with GoogleTest, which owns it.
    static GLTestEnvironment* Add(const GLContextSettings& settings) {
        auto* environment = new GLTestEnvironment(settings);
        ::testing::AddGlobalTestEnvironment(environment);
        return environment;
    }

    void SetUp() override { context_ = std::make_unique<GLTestContext>(settings_); }
    void TearDown() override { context_.reset(); }

    bool Ready() const { return context_ && context_->Ready(); }
    GLTestContext* Context() const { return context_.get(); }

private:
    explicit GLTestEnvironment(const GLContextSettings& settings) : settings_(settings) {}

    GLContextSettings settings_;
    std::unique_ptr<GLTestContext> context_;
};

}  // namespace TestSupport
