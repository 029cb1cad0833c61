/*
 * Runs SV_HideSecrets over a table of command lines and compares each result with the exact text
 * expected, so a changed blank or quote fails like a leaked word.
 */
#include "server/ServerLocal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A remote command is logged as it came (quotes, escapes, spacing and
// comments kept), with each word after a password variable's name hidden.
TEST(RconLog, CommandsKeepTheirQuotesAndLoseOnlyTheSecret) {
    struct Case {
        const char* command;
        const char* logged;
    };
    // Quotes inside a word join its blanks: a"b c"d more is two words, hence two <hidden>. An
    // unclosed quote hides the rest of the line, and the name matches in any case.
    const Case cases[] = {
        {"status", "status"},
        {"say \"hello world\"", "say \"hello world\""},
        {"set rcon_l \"echo a;b\"", "set rcon_l \"echo a;b\""},
        {"echo  two   blanks\t", "echo  two   blanks\t"},
        {"echo a\\\"b", "echo a\\\"b"},
        {"set rcon.server.password \"open sesame\"", "set rcon.server.password <hidden>"},
        {"set RCON.SERVER.PASSWORD plain", "set RCON.SERVER.PASSWORD <hidden>"},
        {"set \"sv_privatePassword\" a\"b c\"d more", "set \"sv_privatePassword\" <hidden> <hidden>"},
        {"seta net_socksPassword x", "seta net_socksPassword <hidden>"},
        {"set rcon.client.password", "set rcon.client.password"},
        {"set rcon.server.password \"unclosed", "set rcon.server.password <hidden>"},
        {"set rcon.server.password s // note", "set rcon.server.password <hidden> // note"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // EXPECT lets the later rows run after a failure, and the streamed command tells which row
        // failed.
        EXPECT_EQ(SV_HideSecrets(c.command), c.logged) << c.command;
    }
}

}  // namespace
