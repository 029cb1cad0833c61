/*
 * Turns skin text into a table that swaps materials surface by surface. RegisterSkin gets the text
 * from the caller's reader, splits it with R_SkinToken and resolves materials through the caller's
 * lookup; the handle it returns is an index into skins_. Handle 0 is the default entry made by the
 * constructor and doubles as the failure result, and ShaderForSurface answers it with the model's
 * own material.
 */
#include "renderer/world/Skins.h"

#include <cstring>

// An empty result also comes from an empty quoted string, an over-long bare token or a cursor left
// on a comma, so the caller has to step over the comma itself. For "head,skin" the first call
// gives "head" and stops on the comma.
std::string R_SkinToken(const char*& cursor) {
    std::string token;
    if (!cursor) {
        return token;
    }
    while (true) {
        // The cast keeps bytes above 127 as token text where char is signed; without it they would
        // compare as negative and be skipped.
        while (*cursor && static_cast<unsigned char>(*cursor) < '!') {
            cursor++;
        }
        if (!*cursor) {
            return token;
        }
        if (cursor[0] == '/' && cursor[1] == '/') {
            while (*cursor && *cursor != '\n') {
                cursor++;
            }
            continue;
        }
        if (cursor[0] == '/' && cursor[1] == '*') {
            cursor += 2;
            while (*cursor && !(cursor[0] == '*' && cursor[1] == '/')) {
                cursor++;
            }
            if (*cursor) {
                cursor += 2;
            }
            continue;
        }
        break;
    }
    if (*cursor == '"') {
        cursor++;
        while (*cursor && *cursor != '"') {
            // Surplus characters are dropped, but the cursor still runs to the closing quote so
            // the next token starts in the right place.
            if (token.size() < MAX_TOKEN_CHARS - 1) {
                token += *cursor;
            }
            cursor++;
        }
        if (*cursor == '"') {
            cursor++;
        }
        return token;
    }
    while (*cursor && static_cast<unsigned char>(*cursor) >= '!' && *cursor != ',') {
        token += *cursor++;
    }
    if (token.size() >= MAX_TOKEN_CHARS) {
        token.clear();
    }
    return token;
}

// Weights each character by its position plus 119 and sums unsigned, so overflow wraps; the shifts
// then fold high bits down. "a" gives 97 * 119 = 11543, and 11543 ^ 11 ^ 0 = 11548. Case matters.
int32_t SkinPartHash(const std::string& name) {
    uint32_t h = 0;
    for (size_t i = 0; i < name.size() && i < 64 && name[i]; i++) {
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])) *
                                   static_cast<int32_t>(i + 119));
    }
    int32_t hash = static_cast<int32_t>(h);
    return hash ^ (hash >> 10) ^ (hash >> 20);
}

SkinRegistry::SkinRegistry(SkinMaterial defaultMaterial) : defaultMaterial_(std::move(defaultMaterial)) {
    auto none = std::make_unique<Skin>();
    none->name = "<default skin>";
    none->surfaces.push_back({"", defaultMaterial_});
    skins_.push_back(std::move(none));
}

int SkinRegistry::RegisterSkin(const std::string& name, const PakFileReader& read, const FindSkinMaterial& find) {
    if (name.empty()) {
        Log::Notice("Empty name passed to RE_RegisterSkin");
        return 0;
    }
    if (name.size() > 63) {
        Log::Notice("Skin name exceeds MAX_QPATH");
        return 0;
    }
    // Slot 0 is left out of the search. A known skin without surfaces gives 0 again without
    // another read of its file.
    for (size_t i = 1; i < skins_.size(); i++) {
        if (!Q_StrCaseCompare(skins_[i]->name.c_str(), name.c_str())) {
            return skins_[i]->surfaces.empty() ? 0 : static_cast<int>(i);
        }
    }
    if (skins_.size() >= MAX_SKINS) {
        Log::Warn("RE_RegisterSkin( '%s' ) MAX_SKINS hit", name);
        return 0;
    }
    std::error_code err;
    std::string text = read(name, err);
    if (err) {
        return 0;
    }
    auto skin = std::make_unique<Skin>();
    skin->name = name;
    // The Skin lives on the heap, so this reference holds although the pointer has moved into
    // skins_.
    Skin& record = *skin;
    skins_.push_back(std::move(skin));
    bool warnedSurfaces = false, warnedModels = false;
    const char* cursor = text.c_str();
    while (true) {
        std::string token = R_SkinToken(cursor);
        if (token.empty()) {
            break;
        }
        std::string surfaceName = token.substr(0, 63);
        // Stored names are lower case and ShaderForSurface compares exactly, so its callers must
        // pass lower case too.
        Q_StrToLower(surfaceName.data());
        if (*cursor == ',') {
            cursor++;
        }
        if (!Q_StrCaseCompareN(surfaceName.c_str(), "tag_", 4)) {
            continue;
        }
        if (!Q_StrCaseCompareN(surfaceName.c_str(), "md3_", 4)) {
            // The path is read before the limit check; otherwise an ignored line would leave its
            // path to be taken as the next surface name.
            std::string path = R_SkinToken(cursor);
            // The record holds five attached models; the file may name more.
            if (record.models.size() >= MAX_SKIN_MODELS) {
                if (!warnedModels) {
                    Log::Warn("RE_RegisterSkin: '%s' has more than %i model lines, the rest are ignored", name,
                              MAX_SKIN_MODELS);
                    warnedModels = true;
                }
                continue;
            }
            // Taken from the token, not the lowered surfaceName, so type and hash keep the file's
            // case.
            std::string part = token.substr(0, 63);
            record.models.push_back({part, path.substr(0, 63), SkinPartHash(part)});
            continue;
        }
        std::string materialName = R_SkinToken(cursor);
        if (record.surfaces.size() >= MAX_SKIN_SURFACES) {
            if (!warnedSurfaces) {
                Log::Warn("RE_RegisterSkin: '%s' has more than %i surfaces, the rest are ignored", name,
                          MAX_SKIN_SURFACES);
                warnedSurfaces = true;
            }
            continue;
        }
        record.surfaces.push_back({surfaceName, find(materialName)});
    }
    // A skin with only model lines also returns 0, though its record stays in the table.
    return record.surfaces.empty() ? 0 : static_cast<int>(skins_.size() - 1);
}

const Skin& SkinRegistry::GetSkinByHandle(int handle) const {
    if (handle < 0 || handle >= static_cast<int>(skins_.size())) {
        Log::Warn("R_GetSkinByHandle: hSkin=%d out of range", handle);
        return *skins_[0];
    }
    return *skins_[handle];
}

SkinMaterial SkinRegistry::ShaderForSurface(int handle, const std::string& surfaceName, const SkinMaterial& own) const {
    if (handle <= 0 || handle >= static_cast<int>(skins_.size())) {
        return own;
    }
    const Skin& skin = *skins_[handle];
    for (const SkinSurface& s : skin.surfaces) {
        if (s.name != surfaceName) {
            continue;
        }
        if (s.material.isDefaultMaterial) {
            // A default material ends the search, so the surface gets the warning and
            // defaultMaterial_ below. A placeholder only warns and is still returned.
            break;
        }
        if (s.material.isPlaceholder) {
            Log::Warn("shader %s in skin %s not found", s.material.name, skin.name);
        }
        return s.material;
    }
    Log::Warn("no shader for surface %s in skin %s", surfaceName, skin.name);
    return defaultMaterial_;
}

void SkinRegistry::List() const {
    Log::Notice("------------------");
    for (size_t i = 0; i < skins_.size(); i++) {
        Log::ListingNotice("%3i:%s", static_cast<int>(i), skins_[i]->name);
        for (const SkinSurface& s : skins_[i]->surfaces) {
            Log::ListingNotice("       %s = %s", s.name, s.material.name);
        }
    }
    Log::Notice("------------------");
}
