/*
 * Checks when and how changed archived cvars and key bindings reach the config folder under the
 * home path. The suite sets up the file system once, on a temporary home; before each test that
 * folder is removed and the engine is marked as initialized. The tests change state through
 * console commands or by setting a flag, trigger a write, then read the files and the change flags
 * back. Cvars and flags belong to the process, so they outlast a test that set them.
 */
#include "system/application/GeneratedConfig.h"

#include <gtest/gtest.h>

#include "SystemTestSupport.h"
#include "client/client.h"
#include "core/core.h"
#include "system/application/CommonState.h"
#include "system/application/EngineFrame.h"

namespace {

using namespace SystemTest;

// One file system per test process, rooted in a fresh home path.
class GeneratedConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new TempDir();
        FS::Initialize(home->path(), home->path(), {});
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    void SetUp() override {
        Com::fullyInitialized = true;
        // Removes a plain file of that name as well, and does nothing when there is none.
        std::filesystem::remove_all(*home / "config");
    }
    void TearDown() override { Com::fullyInitialized = false; }

    static TempDir* home;
};
TempDir* GeneratedConfigTest::home = nullptr;

TEST_F(GeneratedConfigTest, ChangedArchiveIsRewrittenWithTheHeader) {
    Cmd::ExecuteCommand("seta genA \"two words\"");
    ASSERT_NE(Cvar::changedFlags & Cvar::ARCHIVED, 0);
    Com::WriteChangedConfigs();
    EXPECT_EQ(Cvar::changedFlags & (Cvar::ARCHIVED | Cvar::ARCHIVE_ON_SET), 0);
    std::string text = ReadFile(*home / "config/autogen.cfg");
    // Searching backwards from position 0 can match only there, so this checks that the text
    // starts with the header.
    EXPECT_EQ(text.rfind(Com::GENERATED_CONFIG_HEADER, 0), 0u) << text;
    EXPECT_NE(text.find("seta genA \"two words\"\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(*home / "config/autogen.cfg.tmp"));
}

TEST_F(GeneratedConfigTest, NothingIsWrittenBeforeInitializationCompletes) {
    Com::fullyInitialized = false;
    Cmd::ExecuteCommand("seta genEarly 1");
    Com::WriteChangedConfigs();
    EXPECT_FALSE(std::filesystem::exists(*home / "config/autogen.cfg"));
    // The flag must survive the skipped write, or a later call would not know of the change.
    EXPECT_NE(Cvar::changedFlags & Cvar::ARCHIVED, 0);
}

TEST_F(GeneratedConfigTest, FailedWriteKeepsTheChangeForTheNextFrame) {
    // A plain file where the folder should be: nothing can be created in it.
    WriteFile(*home / "config", "not a directory");
    Cmd::ExecuteCommand("seta genB 1");
    // Only the flag is set and no key is bound, so the file expected below holds just the header
    // and "unbindall".
    Keyboard::bindingsChanged = true;
    Com::WriteChangedConfigs();
    EXPECT_NE(Cvar::changedFlags & Cvar::ARCHIVED, 0);
    EXPECT_TRUE(Keyboard::bindingsChanged);

    std::filesystem::remove(*home / "config");
    Com::WriteChangedConfigs();
    EXPECT_EQ(Cvar::changedFlags & Cvar::ARCHIVED, 0);
    EXPECT_FALSE(Keyboard::bindingsChanged);
    EXPECT_NE(ReadFile(*home / "config/autogen.cfg").find("seta genB 1\n"), std::string::npos);
    EXPECT_EQ(ReadFile(*home / "config/keybindings.cfg"), std::string(Com::GENERATED_CONFIG_HEADER) + "unbindall\n");
}

TEST_F(GeneratedConfigTest, WriteConfigCommandAddsTheExtensionUnderConfig) {
    Com::RegisterConfigCommands();
    Cmd::ExecuteCommand("seta genC 3");
    Cmd::ExecuteCommand("writeconfig mine");
    // The dot in the folder name is no extension, so "a.b/c" still becomes "a.b/c.cfg", while
    // "keys.txt" below keeps its own.
    Cmd::ExecuteCommand("writeconfig a.b/c");
    Cmd::ExecuteCommand("writebindings keys.txt");
    EXPECT_NE(ReadFile(*home / "config/mine.cfg").find("seta genC 3\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(*home / "config/a.b/c.cfg"));
    EXPECT_TRUE(std::filesystem::exists(*home / "config/keys.txt"));
    // A path the file system refuses writes nothing.
    Cmd::ExecuteCommand("writeconfig ../escape");
    EXPECT_FALSE(std::filesystem::exists(*home / "escape.cfg"));
    EXPECT_FALSE(std::filesystem::exists(home->path() + "/../escape.cfg"));
}

}  // namespace
