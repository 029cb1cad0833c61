/*
 * Calls KeepGLDriverMapped before GoogleTest starts, then returns the tests' result.
 */
#include <gtest/gtest.h>

#include "support/GLTestContext.h"

int main(int argc, char** argv) {
    TestSupport::KeepGLDriverMapped();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
