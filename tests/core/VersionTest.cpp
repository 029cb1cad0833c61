/*
 * Pins the banner texts: name, version and platform joined by single spaces, and the fixed engine
 * banner.
 */
#include "core/core.h"

#include <gtest/gtest.h>

#include <string>

TEST(Version, BannersNameTheGameAndTheEngine) {
    EXPECT_EQ(std::string(Version::VERSION_BANNER),
              std::string(Version::PRODUCT_NAME) + " " + Version::PRODUCT_VERSION + " " + Version::PLATFORM_STRING);
    EXPECT_STREQ(Version::ENGINE_BANNER, "Korvan Engine 0.55");
}
