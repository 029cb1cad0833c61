// The HTTP library's table, loaded on first use: the installed libcurl fills
// it, a library that is not there or is not libcurl leaves it empty with a
// reason that names what is missing.

#include <gtest/gtest.h>

#include "client/CurlLibrary.h"

namespace {

TEST(CurlLibrary, TheInstalledLibraryFillsTheTable) {
    CurlLibrary table{};
    std::string error;
    ASSERT_TRUE(LoadCurlLibrary(CURL_SONAME, table, error)) << error;
    ASSERT_NE(table.version, nullptr);
    EXPECT_EQ(std::string(table.version()).rfind("libcurl/", 0), 0u) << table.version();
    for (const void* entry : {reinterpret_cast<const void*>(table.global_init),
                              reinterpret_cast<const void*>(table.easy_setopt),
                              reinterpret_cast<const void*>(table.multi_strerror)}) {
        EXPECT_NE(entry, nullptr);
    }
    EXPECT_STREQ(table.easy_strerror(CURLE_OK), "No error");
}

TEST(CurlLibrary, AMissingOrForeignLibraryLeavesTheTableEmptyAndSaysWhy) {
    struct Case {
        const char* soname;
        const char* reason;  // part of the loader's text
    };
    const Case cases[] = {
        {"libkorvan-no-such-library.so.1", "libkorvan-no-such-library.so.1"},
        // A library that loads but holds none of the functions.
        {"libz.so.1", "curl_global_init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        CurlLibrary table{};
        std::string error;
        EXPECT_FALSE(LoadCurlLibrary(c.soname, table, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(table.global_init, nullptr);
        EXPECT_EQ(table.version, nullptr);
    }
}

}  // namespace
