/*
 * Copies and splits shader text through the shared tokenizer. The two parsers advance the caller's
 * text pointer as they go, so a failed parse leaves it past the words already read.
 */
#include "renderer/resources/ShaderTextHelpers.h"

#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "filesystem/filesystem.h"

void R_StripExtensionCopy(const char* source, char dest[64]) {
    // The cut to 63 characters comes first, so a "." beyond it is never seen as the start of an
    // extension.
    Q_strncpyz(dest, source, 64);
    // A name that is all extension (".bsp") stays whole, as does a folder.
    const std::string extension = FS::Path::Extension(dest);
    if (extension != "/" && extension.size() < std::strlen(dest)) {
        Q_strncpyz(dest, FS::Path::StripExtension(dest).c_str(), 64);
    }
}

bool ParseStageMapName(const char** text, char buffer[1024], const char* shaderName) {
    bool any = false;
    while (true) {
        // Whole words: "+" (animated frames, "+0lava") ends a tokenizer
        // word, and the name would be cut there.
        const char* token = COM_ParseExtEscaped(text, false);
        if (!token[0]) {
            break;
        }
        if (any) {
            // The buffer is only appended to, so it must hold a terminated string on entry.
            Q_strcat(buffer, 1024, " ");
        }
        Q_strcat(buffer, 1024, token);
        any = true;
    }
    if (!any) {
        Log::Warn("'map' missing parameter in shader '%s'", shaderName);
    }
    return any;
}

bool ParseVectorInParentheses(const char** text, float out[3], const char* shaderName) {
    const char* token = COM_ParseExt(text, false);
    if (std::strcmp(token, "(")) {
        Log::Warn("missing parenthesis in shader '%s'", shaderName);
        return false;
    }
    // Each number must stand on the same line as the "(". A failure at the third leaves the first
    // two already stored in out, and a word that is no number reads as 0.
    for (int i = 0; i < 3; i++) {
        token = COM_ParseExt(text, false);
        if (!token[0] || !std::strcmp(token, ")")) {
            Log::Warn("missing vector element in shader '%s'", shaderName);
            return false;
        }
        out[i] = static_cast<float>(std::atof(token));
    }
    token = COM_ParseExt(text, false);
    if (std::strcmp(token, ")")) {
        Log::Warn("missing parenthesis in shader '%s'", shaderName);
        return false;
    }
    return true;
}
