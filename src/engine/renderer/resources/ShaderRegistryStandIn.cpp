// Until the shader scripts are read, every shader name is the implicit 2D
// shader of the image of that name, and handle 0 is "<default>".

#include <deque>

#include "core/core.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderRegistry.h"

namespace {

// A registered name and its image. An entry's position in the deque is its handle, so entries are
// only appended until shutdown replaces the whole list.
struct StandInShader {
    std::string name;
    Image* image = nullptr;
};

// A deque leaves its elements in place on push_back, so a pointer from R_ShaderName survives later
// registrations.
std::deque<StandInShader>& Shaders() {
    static std::deque<StandInShader> shaders = {StandInShader{"<default>", nullptr}};
    return shaders;
}

int Find(const char* name) {
    std::deque<StandInShader>& all = Shaders();
    for (size_t i = 0; i < all.size(); i++) {
        if (Str::EqualsIgnoreCase(all[i].name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

// The first registration of a name wins: a later call with another image gets the old handle and
// its image is ignored.
int R_RegisterImageShader(const char* name, Image* image) {
    int existing = Find(name);
    if (existing >= 0) {
        return existing;
    }
    Shaders().push_back({name, image});
    return static_cast<int>(Shaders().size() - 1);
}

int RE_RegisterShader(const char* name, int flags) {
    if (!name || !name[0]) {
        return 0;
    }
    int existing = Find(name);
    if (existing >= 0) {
        return existing;
    }
    ImageParams params;
    params.bits = (flags & REG_NOPICMIP) ? static_cast<uint32_t>(IMG_NOPICMIP) : 0u;
    Image* image = R_FindImageFile(name, params);
    if (!image) {
        Log::Warn("Couldn't find image file '%s'", name);
        // The shader keeps its name and draws as the default.
        image = R_Builtins().defaultImage;
    }
    // A name whose image was missing is stored too, so the next request ends at Find without
    // another file search or warning.
    Shaders().push_back({name, image});
    return static_cast<int>(Shaders().size() - 1);
}

// Handle 0 is in range but holds no image, so it gives null just as a bad handle does.
Image* R_ShaderBaseImage(int handle) {
    if (handle < 0 || handle >= static_cast<int>(Shaders().size())) {
        return nullptr;
    }
    return Shaders()[handle].image;
}

const char* R_ShaderName(int handle) {
    if (handle < 0 || handle >= static_cast<int>(Shaders().size())) {
        return "<default>";
    }
    return Shaders()[handle].name.c_str();
}

// The image pointers are dropped without freeing the images.
void R_ShutdownStandInShaders() {
    Shaders() = {StandInShader{"<default>", nullptr}};
}
