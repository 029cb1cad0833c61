/*
 * Writes generated config files under "config/", each starting with the same header.
 * WriteGeneratedConfig opens and closes the file and calls a writer for the body, so the two
 * console commands and the automatic saves share one path. Its result is true only if the header,
 * the body and the close all succeed.
 */
#include "system/application/GeneratedConfig.h"

#include <cstring>

#include "client/client.h"
#include "core/core.h"

namespace Com {

namespace {

bool WriteAll(fileHandle_t f, Str::StringRef text) {
    if (text.empty()) {
        return true;
    }
    return FS_Write(text.data(), static_cast<int>(text.size()), f) == static_cast<int>(text.size());
}

// The name is cut to 63 characters before the extension step, which edits it in place.
void WriteConfigCommand(const std::function<bool(fileHandle_t)>& writer) {
    if (Cmd::LegacyArgCount() != 2) {
        Cmd::ShowUsageLine("<filename>");
        return;
    }
    char name[64];
    Q_strncpyz(name, Cmd_GetArgument(1), sizeof(name));
    Cmd_AddCfgExtension(name);
    Log::Notice("Writing %s.", name);
    WriteGeneratedConfig(name, writer);
}

}  // namespace

bool WriteGeneratedConfig(const char* name, const std::function<bool(fileHandle_t)>& writer) {
    char path[64];
    Com_sprintf(path, sizeof(path), "config/%s", name);
    fileHandle_t f = FS_OpenWriteHandle(path, true);
    if (!f) {
        Log::Notice("Couldn't write %s.", name);
        return false;
    }
    bool written = WriteAll(f, GENERATED_CONFIG_HEADER);
    // The writer stands first in the && so that it runs even after a failed header write.
    written = writer(f) && written;
    // Closing puts the temporary file in place; a write that failed before
    // is reported too, so that the caller writes the file again later.
    return FS_CloseHandle(f) == 0 && written;
}

bool WriteArchivedVariables(fileHandle_t f) {
    std::string text;
    Cvar::WriteVariables(text);
    return WriteAll(f, text);
}

bool WriteKeyBindings(fileHandle_t f) {
    Keyboard::WriteBindings(f);
    return true;
}

void RegisterConfigCommands() {
    Cmd_AddLegacyCommand("writeconfig", [] { WriteConfigCommand(WriteArchivedVariables); });
    Cmd_AddLegacyCommand("writebindings", [] { WriteConfigCommand(WriteKeyBindings); });
}

}  // namespace Com
