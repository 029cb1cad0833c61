// The engine's look at the server commands before the cgame gets them:
// configuration strings whole and in pieces, map restarts, popups and the
// server's disconnect.

#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"

#include <gtest/gtest.h>

namespace {

struct Fetched {
    bool passed;
    std::string out;
};

Fetched Fetch(const std::string& text) {
    std::string out = text;
    bool passed = CL_FetchServerCommand(text, out);
    return {passed, out};
}

std::string DropOf(const std::string& text) {
    try {
        Fetch(text);
    } catch (const Sys::DropErr& err) {
        return err.message();
    }
    return "";
}

TEST(ServerCommands, ConfigurationStringsAndRestarts) {
    CL_ClearClientState();
    struct Case {
        const char* text;
        bool passed;
    };
    const Case cases[] = {
        {"cs 5 hello world", true},
        {"popup menu", false},
        {"bcs1 7", false},
        {"print hi", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Fetch(c.text).passed, c.passed);
    }
    EXPECT_EQ(CL_Active().configStrings[5], "hello");

    // Pieces: nothing for the first two, the joined text for the last.
    EXPECT_FALSE(Fetch("bcs0 7 \"first \"").passed);
    EXPECT_FALSE(Fetch("bcs1 7 second").passed);
    Fetched last = Fetch("bcs2 7 third");
    EXPECT_TRUE(last.passed);
    // Each piece is quoted only when it needs it; the joined text reads as
    // one argument.
    EXPECT_EQ(last.out, "cs 7 \"first \"secondthird\"");
    EXPECT_EQ(CL_Active().configStrings[7], "first secondthird");

    CL_Active().cmds[3].serverTime = 99;
    EXPECT_TRUE(Fetch("map_restart").passed);
    EXPECT_EQ(CL_Active().cmds[3].serverTime, 0);
}

TEST(ServerCommands, MalformedOnesDrop) {
    CL_ClearClientState();
    struct Case {
        const char* text;
        const char* drop;
    };
    const Case cases[] = {
        {"cs 1024 x", "CL_ConfigstringModified: bad index 1024"},
        {"cs -1 x", "CL_ConfigstringModified: bad index -1"},
        {"cs 5", "CL_ConfigstringModified: wrong command received"},
        {"disconnect \"server quit\"", "^3Server disconnected:\n^7server quit"},
        {"disconnect", "^3Server disconnected:\n^7(reason unknown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DropOf(c.text), c.drop);
    }
    // Pieces that would reach 8192 characters.
    Fetch("bcs0 9 start");
    std::string chunk(4000, 'a');
    Fetch("bcs1 9 " + chunk);
    Fetch("bcs1 9 " + chunk);
    EXPECT_EQ(DropOf("bcs2 9 " + chunk), "bcs exceeded BIG_INFO_STRING");
}

// A server's system information sets only what a server may set.
TEST(ServerCommands, SystemInformationSetsOnlyServerVariables) {
    Cvar_GetOrCreate("cl_testSystemInfo", "old", Cvar::SYSTEM_INFO);
    Cvar_GetOrCreate("cl_testPlain", "old", 0);
    Cvar_GetOrCreate("cl_testArchived", "old", Cvar::SYSTEM_INFO | Cvar::ARCHIVE_ON_SET);
    Cvar_GetOrCreate("activeAction", "", Cvar::TEMPORARY);
    // Even marked as system information, the user's own variables, the
    // module hosting's and the remote console's stay out of a server's reach.
    Cvar_GetOrCreate("cl_testUserInfo", "old", Cvar::SYSTEM_INFO | Cvar::USER_INFO);
    Cvar_GetOrCreate("vm.cl_testType", "old", Cvar::SYSTEM_INFO);
    Cvar_GetOrCreate("rcon.cl_testPassword", "old", Cvar::SYSTEM_INFO);
    Cvar_GetOrCreate("sv_cheats", "1", Cvar::SYSTEM_INFO | Cvar::READ_ONLY);
    CL_SetSystemInfoVariables(
        "\\cl_testSystemInfo\\new\\cl_testPlain\\new\\cl_testArchived\\new\\activeAction\\quit\\cl_testCreated\\1"
        "\\cl_testUserInfo\\new\\vm.cl_testType\\new\\rcon.cl_testPassword\\new\\sv_cheats\\0");
    EXPECT_EQ(Cvar::GetValue("cl_testSystemInfo"), "new");
    EXPECT_EQ(Cvar::GetValue("cl_testPlain"), "old");
    EXPECT_EQ(Cvar::GetValue("cl_testArchived"), "old");
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");
    EXPECT_EQ(Cvar_FindRecord("cl_testCreated"), nullptr);
    EXPECT_EQ(Cvar::GetValue("cl_testUserInfo"), "old");
    EXPECT_EQ(Cvar::GetValue("vm.cl_testType"), "old");
    EXPECT_EQ(Cvar::GetValue("rcon.cl_testPassword"), "old");
    // Cheats follow the server whatever the variable's flags.
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), "0");
    CL_SetSystemInfoVariables("\\sv_cheats\\1");
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), "1");
}

// On a listen server the system information of a level the server no
// longer runs (a gamestate still on its way when devmap followed map) sets
// nothing: the running level's cheat setting stays.
TEST(ServerCommands, SystemInformationOfALevelNoLongerRunningSetsNothing) {
    Cvar_GetOrCreate("sv_cheats", "1", Cvar::SYSTEM_INFO | Cvar::READ_ONLY);
    Cvar_GetOrCreate("sv_running", "0", Cvar::READ_ONLY);
    Cvar_GetOrCreate("sv_serverid", "0", Cvar::SYSTEM_INFO | Cvar::READ_ONLY);
    Cvar::SetValueForce("sv_cheats", "1");
    Cvar::SetValueForce("sv_running", "1");
    Cvar::SetValueForce("sv_serverid", "2000");
    CL_SetSystemInfoVariables("\\sv_serverid\\1000\\sv_cheats\\0");
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), "1");
    CL_SetSystemInfoVariables("\\sv_serverid\\2000\\sv_cheats\\0");
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), "0");
    // A client of a remote server takes every level's.
    Cvar::SetValueForce("sv_running", "0");
    CL_SetSystemInfoVariables("\\sv_serverid\\1000\\sv_cheats\\1");
    EXPECT_EQ(Cvar::GetValue("sv_cheats"), "1");
    Cvar::SetValueForce("sv_serverid", "0");
}

// The pairs are set in the order they stand, a repeated key as often as it
// stands, so the last one wins; an empty key ends the walk.
TEST(ServerCommands, SystemInformationIsAppliedInItsOrderUpToAnEmptyKey) {
    Cvar_GetOrCreate("cl_testOrder", "old", Cvar::SYSTEM_INFO);
    Cvar_GetOrCreate("cl_testAfterEmpty", "old", Cvar::SYSTEM_INFO);
    Cvar_GetOrCreate("cl_testLast", "old", Cvar::SYSTEM_INFO);
    CL_SetSystemInfoVariables("\\cl_testOrder\\z\\cl_testOrder\\a\\cl_testLast\\");
    EXPECT_EQ(Cvar::GetValue("cl_testOrder"), "a");
    EXPECT_EQ(Cvar::GetValue("cl_testLast"), "");
    CL_SetSystemInfoVariables("\\cl_testOrder\\b\\\\x\\cl_testAfterEmpty\\new");
    EXPECT_EQ(Cvar::GetValue("cl_testOrder"), "b");
    EXPECT_EQ(Cvar::GetValue("cl_testAfterEmpty"), "old");
}

}  // namespace
