/*
 * Opens the SDL window, finds an OpenGL context that works and looks after both while the renderer
 * runs. GLimp_Init starts SDL video and chooses the display, then GLimp_SetMode sets the size,
 * probes the context table, tries a user-defined context before the preferred one, reads back what
 * the driver really gave and initialises GLEW last. One process-wide WindowState holds the window,
 * the context and the contexts found by earlier probes, which lets later mode changes skip the
 * search. GLimp_SetMode reports 0 for success, 1 after it changed the environment and dropped the
 * window, 3 for a mode or window failure, 4 for no context and 5 for a version that is too old.
 * The remaining functions deal with buffer swaps, the swap interval, the list of resolutions and
 * the filter for driver debug messages.
 */
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "renderer/gl/gl.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/Vars.h"

GLConfig glConfig{};
GLCapabilities glConfig2{};

namespace Renderer {

const Log::Logger& GLConfigLogger() {
    // Built on the first call, so static initialisers in any file can use it regardless of the
    // order in which files are initialised.
    static const Log::Logger logger("glconfig", "", Log::Level::NOTICE);
    return logger;
}

Cvar::Modified<Cvar::Cvar<bool>> r_noBorder("r_noBorder", "draw window without border", Cvar::ARCHIVE_ON_SET, false);
// The sign carries a meaning of its own: a negative value asks for adaptive sync with the same
// interval. GLimp_SetSwapInterval takes sign and size apart.
Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> r_swapInterval("r_swapInterval",
                                                           "enable vsync on every Nth frame, negative for apdative",
                                                           Cvar::ARCHIVE_ON_SET, 0, -5, 5);
// Read-only for the user; GLimp_DetectAvailableModes writes it by force.
Cvar::Cvar<std::string> r_availableModes("r_availableModes", "list of available resolutions", Cvar::READ_ONLY, "");
Cvar::Range<Cvar::Cvar<int>> r_glDebugSeverity(
    "r_glDebugSeverity", "minimum severity of r_glDebugProfile messages (1=NOTIFICATION, 2=LOW, 3=MEDIUM, 4=HIGH)",
    0, 2, 1, 4);

}  // namespace Renderer

using namespace Renderer;

namespace {

const Log::Logger& logger = GLConfigLogger();

struct ModeInfo {
    const char* description;
    int width, height;
    float pixelAspect;
};

// The index is the mode number given to GLimp_SetMode, so rows must not be reordered: mode 3 is
// 640x480. Negative modes are not looked up here.
constexpr ModeInfo modes[] = {
    {" 320x240", 320, 240, 1}, {" 400x300", 400, 300, 1}, {" 512x384", 512, 384, 1},
    {" 640x480", 640, 480, 1}, {" 800x600", 800, 600, 1}, {" 960x720", 960, 720, 1},
    {"1024x768", 1024, 768, 1}, {"1152x864", 1152, 864, 1}, {"1280x720  (16:9)", 1280, 720, 1},
    {"1280x768  (16:10)", 1280, 768, 1}, {"1280x800  (16:10)", 1280, 800, 1}, {"1280x1024", 1280, 1024, 1},
    {"1360x768  (16:9)", 1360, 768, 1}, {"1440x900  (16:10)", 1440, 900, 1}, {"1680x1050 (16:10)", 1680, 1050, 1},
    {"1600x1200", 1600, 1200, 1}, {"1920x1080 (16:9)", 1920, 1080, 1}, {"1920x1200 (16:10)", 1920, 1200, 1},
    {"2048x1536", 2048, 1536, 1}, {"2560x1600 (16:10)", 2560, 1600, 1},
};
static_assert(std::size(modes) == 20);

struct ContextRow {
    int major, minor;
    GLProfile profile;
    bool preferred;
};

constexpr ContextRow contextRows[] = {
    {4, 6, GLProfile::CORE, false}, {4, 5, GLProfile::CORE, false}, {4, 4, GLProfile::CORE, false},
    {4, 3, GLProfile::CORE, false}, {4, 2, GLProfile::CORE, false}, {4, 1, GLProfile::CORE, false},
    {4, 0, GLProfile::CORE, false}, {3, 3, GLProfile::CORE, false}, {3, 2, GLProfile::CORE, true},
    {3, 1, GLProfile::COMPATIBILITY, false}, {3, 0, GLProfile::COMPATIBILITY, false},
    {2, 1, GLProfile::COMPATIBILITY, true}, {2, 0, GLProfile::COMPATIBILITY, true},
    {1, 5, GLProfile::COMPATIBILITY, true}, {1, 4, GLProfile::COMPATIBILITY, true},
    {1, 3, GLProfile::COMPATIBILITY, true}, {1, 2, GLProfile::COMPATIBILITY, true},
    {1, 1, GLProfile::COMPATIBILITY, true}, {1, 0, GLProfile::COMPATIBILITY, true},
};

// The window layer's process-wide state; never reset while the process runs.
struct WindowState {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Size and context description that the window was last requested with.
    // GLimp_SetWindowForContext compares them with the new request to decide whether the window
    // can stay.
    int windowWidth = 0, windowHeight = 0;
    GLContextDescription windowContext;
    bool fullscreenApplied = false;
    bool borderedApplied = false;
    // Filled only under extended validation. In both remembered contexts a major version of 0
    // means that none has been found yet.
    GLContextDescription highestContext;
    GLContextDescription preferredContext;
};

WindowState& Window() {
    static WindowState state;
    return state;
}

const char* ProfileName(GLProfile profile) {
    return profile == GLProfile::CORE ? "core" : "compatibility";
}

// The built-in icon: a 32x32 whistle-blue disc on transparent ground.
const uint8_t* IconPixels() {
    // Static because SDL_CreateRGBSurfaceFrom does not copy the pixels: the buffer has to outlive
    // the surface built on it.
    static uint8_t pixels[32 * 32 * 4];
    static bool made = false;
    if (!made) {
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 32; x++) {
                uint8_t* p = pixels + (y * 32 + x) * 4;
                int dx = x - 16, dy = y - 16;
                // The disc has radius 15 around (16, 16) with the edge excluded. At x = 16, row 1
                // gives 225 < 225 and is transparent, while row 2 gives 196 and is opaque.
                bool inside = dx * dx + dy * dy < 15 * 15;
                p[0] = 0x3a;
                p[1] = 0x7b;
                p[2] = 0xc8;
                p[3] = inside ? 0xff : 0;
            }
        }
        made = true;
    }
    return pixels;
}

// Sets the GL attributes and then creates the hidden window. SDL chooses the pixel format when the
// window is created, so the attributes must come first; they also stay in force for the later
// SDL_GL_CreateContext. The window pointer is simply overwritten, so the previous window must
// already be destroyed.
bool CreateWindowFor(bool fullscreen, bool bordered, const GLContextDescription& description) {
    // 24 bits are 8 for each of three channels. For 16 bits the request is 4 per channel, which
    // SDL takes as a minimum.
    int channel = description.colorBits == 24 ? 8 : 4;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (IntOf(Vars().r_glAllowSoftware) == 0) {
        SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, description.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, description.minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, description.profile == GLProfile::CORE
                                                         ? SDL_GL_CONTEXT_PROFILE_CORE
                                                         : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    if (r_glDebugProfile.Get()) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);
    }

    // The pitch of 128 is 32 pixels of 4 bytes. The masks place red in the lowest byte, which
    // matches the order in which IconPixels writes on a little-endian machine.
    SDL_Surface* icon = SDL_CreateRGBSurfaceFrom(const_cast<uint8_t*>(IconPixels()), 32, 32, 32, 128, 0x000000ff,
                                                 0x0000ff00, 0x00ff0000, 0xff000000);

    // Created hidden because the context search may open and close several windows. GLimp_SetMode
    // shows the one that is kept.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (IntOf(Vars().r_allowResize) != 0) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    // Used only in the log messages. Together with the separator it gives "SDL fullscreen window"
    // or "SDL window" without a double blank.
    const char* word = "";
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN;
        word = "fullscreen";
    }
    if (!bordered) {
        flags |= SDL_WINDOW_BORDERLESS;
        // A fullscreen window may carry the borderless flag too, but the log then calls it
        // fullscreen.
        if (!fullscreen) {
            word = "borderless";
        }
    }
    const char* separator = *word ? " " : "";
    int display = IntOf(Vars().r_displayIndex);
    int position = IntOf(Vars().r_centerWindow) != 0 ? SDL_WINDOWPOS_CENTERED_DISPLAY(display)
                                                      : SDL_WINDOWPOS_UNDEFINED_DISPLAY(display);
    WindowState& w = Window();
    w.window = SDL_CreateWindow(Version::PRODUCT_NAME, position, position, glConfig.vidWidth, glConfig.vidHeight, flags);
    if (!w.window) {
        logger.Warn("SDL %d×%d %s%swindow not created", glConfig.vidWidth, glConfig.vidHeight, word, separator);
        logger.Warn("SDL_CreateWindow failed: %s", SDL_GetError());
        // The surface is released on the failure path as well, since this function owns it.
        SDL_FreeSurface(icon);
        return false;
    }
    int x, y, width, height;
    SDL_GetWindowPosition(w.window, &x, &y);
    SDL_GetWindowSize(w.window, &width, &height);
    logger.Debug("SDL %s%swindow created at %d,%d with %d×%d size", word, separator, x, y, width, height);
    // A missing icon is no reason to fail. SDL keeps its own copy of the icon, so the surface can
    // be freed straight away.
    if (icon) {
        SDL_SetWindowIcon(w.window, icon);
        SDL_FreeSurface(icon);
    }
    return true;
}

}  // namespace

std::string GLimp_ContextDescription(const GLContextDescription& d) {
    // Gives text such as "24-bit OpenGL 3.2 core". Any profile other than CORE, UNSET included, is
    // written as compatibility.
    return fmt::sprintf("%d-bit OpenGL %d.%d %s", d.colorBits, d.major, d.minor,
                        d.profile == GLProfile::CORE ? "core" : "compatibility");
}

int GLimp_ModeCount() {
    return static_cast<int>(std::size(modes));
}

const char* GLimp_ModeLabel(int mode) {
    // Returns null for a number outside the table, which includes the special modes -1 and -2.
    return mode >= 0 && mode < GLimp_ModeCount() ? modes[mode].description : nullptr;
}

// On failure the two outputs keep their old values.
bool GLimp_GetModeInfo(int mode, int& width, int& height) {
    if (mode < 0 || mode >= GLimp_ModeCount()) {
        return false;
    }
    width = modes[mode].width;
    height = modes[mode].height;
    return true;
}

SDL_Window* GLimp_Window() {
    return Window().window;
}

void GLimp_MakeCurrent(bool current) {
    WindowState& w = Window();
    if (w.window) {
        // Passing a null context releases the current one from the calling thread, which has to
        // happen before another thread can make it current.
        SDL_GL_MakeCurrent(w.window, current ? w.context : nullptr);
    }
}

// The context goes first because it belongs to the window. Both pointers are reset, so a second
// call does nothing. The remembered size and description stay, but the null window alone makes
// GLimp_SetWindowForContext build a new one.
void GLimp_DestroyWindow() {
    WindowState& w = Window();
    if (w.context) {
        SDL_GL_DeleteContext(w.context);
        w.context = nullptr;
    }
    if (w.window) {
        int x, y, width, height;
        SDL_GetWindowPosition(w.window, &x, &y);
        SDL_GetWindowSize(w.window, &width, &height);
        logger.Debug("Destroying %d×%d SDL window at %d,%d", width, height, x, y);
        SDL_DestroyWindow(w.window);
        w.window = nullptr;
    }
}

bool GLimp_CreateWindow(bool fullscreen, bool bordered, const GLContextDescription& description) {
    return CreateWindowFor(fullscreen, bordered, description);
}

// Keeps the window when size and context description are unchanged and otherwise builds a new one,
// because the attributes behind it are fixed at creation. A rebuild also deletes the GL context,
// so callers have to create a context after this call.
bool GLimp_SetWindowForContext(bool fullscreen, bool bordered, const GLContextDescription& description) {
    WindowState& w = Window();
    if (!w.window || w.windowWidth != glConfig.vidWidth || w.windowHeight != glConfig.vidHeight ||
        !(w.windowContext == description)) {
        // Recorded before the attempt. If creation fails, the window stays null, and the next call
        // tries again even though size and description now match.
        w.windowWidth = glConfig.vidWidth;
        w.windowHeight = glConfig.vidHeight;
        w.windowContext = description;
        GLimp_DestroyWindow();
        if (!GLimp_CreateWindow(fullscreen, bordered, description)) {
            return false;
        }
        // A new window starts windowed with the flags it was made with.
        w.fullscreenApplied = fullscreen;
        // With both applied values equal to the request, the two adjustments below are skipped for
        // a window that was just created.
        w.borderedApplied = bordered;
    }
    if (fullscreen != w.fullscreenApplied) {
        // If SDL cannot switch the existing window, it is replaced by one created in the wanted
        // state, and the old context is lost with it.
        if (SDL_SetWindowFullscreen(w.window, fullscreen ? SDL_WINDOW_FULLSCREEN : 0) < 0) {
            GLimp_DestroyWindow();
            if (!GLimp_CreateWindow(fullscreen, bordered, description)) {
                return false;
            }
            logger.Debug("SDL window recreated as %s.", fullscreen ? "fullscreen" : "windowed");
        } else {
            logger.Debug("SDL window set as %s.", fullscreen ? "fullscreen" : "windowed");
        }
    }
    if (bordered != w.borderedApplied) {
        SDL_SetWindowBordered(w.window, bordered ? SDL_TRUE : SDL_FALSE);
        logger.Debug("SDL window set as %s.", bordered ? "bordered" : "borderless");
    }
    // Reached only with a usable window; the early returns above leave the old values next to a
    // null window.
    w.fullscreenApplied = fullscreen;
    w.borderedApplied = bordered;
    return true;
}

// Needs the window made by GLimp_SetWindowForContext for the same description. Version and profile
// come from the attributes set at window creation; the description passed here serves only the
// log.
bool GLimp_CreateContext(const GLContextDescription& description) {
    WindowState& w = Window();
    if (w.context) {
        SDL_GL_DeleteContext(w.context);
        w.context = nullptr;
    }
    w.context = SDL_GL_CreateContext(w.window);
    if (!w.context) {
        logger.Debug("Invalid context: %s", GLimp_ContextDescription(description));
        return false;
    }
    // Fetched through SDL because GLEW is not initialised at this point. A context that exists but
    // cannot name its version is treated as a fatal error, not as a failed attempt that moves on
    // to the next row.
    auto getString = reinterpret_cast<const GLubyte* (*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    if (!getString || !getString(GL_VERSION)) {
        Sys::Error(
            "SDL returned a broken OpenGL context.\n\nPlease report the bug and tell us what is your operating "
            "system,\nOpenGL driver, graphic card, and if you built the game yourself.\n\nSee: %s",
            KORVAN_BUG_REPORT_URL);
    }
    return true;
}

// One complete attempt: window first, then context. The label only tells the custom attempt from
// the preferred one in the log, and a failure is reported to the caller, which decides what to try
// next.
bool GLimp_TryContext(bool fullscreen, bool bordered, const char* label, const GLContextDescription& description) {
    if (!GLimp_SetWindowForContext(fullscreen, bordered, description)) {
        logger.Warn("Failed to create window for %s context - %s", label, GLimp_ContextDescription(description));
        return false;
    }
    if (!GLimp_CreateContext(description)) {
        logger.Warn("Failed to initialize %s context - %s", label, GLimp_ContextDescription(description));
        logger.Warn("SDL_GL_CreateContext failed: %s", SDL_GetError());
        return false;
    }
    logger.Notice("Using %s context - %s", label, GLimp_ContextDescription(description));
    return true;
}

// Starts with an UNSET profile, applies the user's cvars and fills each gap from the preferred
// context. With 3.2 core at 24 bits preferred and r_glMajorVersion 3, r_glMinorVersion 3 as the
// only settings, the result is 3.3 core at 24 bits. If nothing is set, the result equals the
// preferred context, and GLimp_SetMode then skips the custom attempt.
GLContextDescription GLimp_CustomContext(const GLContextDescription& preferred, bool glewCore) {
    GLContextDescription custom;
    const char* profileText = StringOf(Vars().r_glProfile);
    // r_glProfile counts only where it asks for the opposite of the preferred profile. In the
    // other cases the profile stays UNSET and is settled further down.
    if (preferred.profile == GLProfile::CORE && Str::EqualsIgnoreCase(profileText, "compat")) {
        logger.Debug("Compatibility profile is forced by r_glProfile");
        custom.profile = GLProfile::COMPATIBILITY;
    } else if (preferred.profile == GLProfile::COMPATIBILITY && Str::EqualsIgnoreCase(profileText, "core")) {
        if (!glewCore) {
            logger.Debug("Core profile is ignored from r_glProfile");
        } else {
            logger.Debug("Core profile is forced by r_glProfile");
            custom.profile = GLProfile::CORE;
        }
    }
    int major = IntOf(Vars().r_glMajorVersion);
    int minor = IntOf(Vars().r_glMinorVersion);
    // Zero or a negative major version means no wish, and the minor version is then ignored as
    // well.
    if (major <= 0) {
        custom.major = preferred.major;
        custom.minor = preferred.minor;
    } else if (major == 1) {
        logger.Warn("OpenGL %d.%d is not supported, trying %d.%d instead", major, minor, preferred.major,
                    preferred.minor);
        custom.major = preferred.major;
        custom.minor = preferred.minor;
    } else {
        custom.major = major;
        custom.minor = std::max(0, minor);
        // Core profiles begin with 3.2. A request for 3.1 or lower therefore becomes a
        // compatibility context, unless the profile has already been forced above.
        if (((major == 3 && minor <= 1) || major == 2) && custom.profile == GLProfile::UNSET) {
            custom.profile = GLProfile::COMPATIBILITY;
        }
        // A major version of 2 without a minor one ends up here too and becomes 2.1.
        if (major == 2 && minor <= 0) {
            logger.Warn("OpenGL 2.0 is not supported, trying 2.1 instead");
            custom.minor = 1;
        }
        logger.Debug("GL version %d.%d is forced by r_glMajorVersion and r_glMinorVersion", custom.major,
                     custom.minor);
    }
    // Has to come after the version rules, which use UNSET to see that the user forced no profile.
    if (custom.profile == GLProfile::UNSET) {
        custom.profile = preferred.profile;
    }
    int colorbits = IntOf(Vars().r_colorbits);
    // Zero or less keeps the bitness of the preferred context.
    if (colorbits > 0) {
        custom.colorBits = colorbits;
        if (colorbits != preferred.colorBits) {
            logger.Debug("Color framebuffer bitness %d is forced by r_colorbits", colorbits);
        }
    } else {
        custom.colorBits = preferred.colorBits;
    }
    return custom;
}

namespace {

// Finds and remembers the preferred (and, under extended validation, the
// highest) context. Returns 0, or the failure result of GLimp_SetMode.
int ValidateContexts(bool glewCore) {
    WindowState& w = Window();
    bool extended = IntOf(Vars().r_glExtendedValidation) != 0;
    // A search is expensive, so its result is reused for the rest of the process. Extended
    // validation needs the highest context, so switching it on later starts a new search even if
    // the preferred context is already known.
    if (extended && w.highestContext.major != 0) {
        logger.Debug("Previously best validated context: %s", GLimp_ContextDescription(w.highestContext));
    } else if (!extended && w.preferredContext.major != 0) {
        return 0;
    } else {
        logger.Debug("Validating best OpenGL context.");
        // True while the highest context is still wanted. With extended validation and a 4.6
        // driver, the 4.6 row is stored as highest, this turns false, the other rows that are not
        // preferred are skipped, and 3.2 core becomes the preferred context. Without it the search
        // visits preferred rows only.
        bool looking = extended;
        bool found = false;
        // The whole table is tried at 24 bits before any row is tried at 16, so colour depth takes
        // priority over a higher version.
        for (int colorBits : {24, 16}) {
            for (const ContextRow& row : contextRows) {
                // Without GLEW 2 the core rows are left out, which makes 2.1 the first preferred
                // candidate.
                if (row.profile == GLProfile::CORE && !glewCore) {
                    continue;
                }
                if (!looking && !row.preferred) {
                    continue;
                }
                GLContextDescription description{row.major, row.minor, row.profile, colorBits};
                // Probes run in a hidden window that is not fullscreen. A window that cannot be
                // created ends the search, whereas a context that cannot be created only moves it
                // to the next row.
                if (!GLimp_SetWindowForContext(false, false, description)) {
                    GLimp_DestroyWindow();
                    return 3;
                }
                if (!GLimp_CreateContext(description)) {
                    continue;
                }
                if (looking) {
                    w.highestContext = description;
                }
                // If the first working row is itself a preferred one, it has been stored as
                // highest just above and becomes the preferred context as well.
                looking = row.preferred;
                if (row.preferred) {
                    w.preferredContext = description;
                    found = true;
                    break;
                }
            }
            if (found) {
                break;
            }
        }
        if (!found) {
            GLimp_DestroyWindow();
            if (w.preferredContext.major != 0) {
                glConfig2.glMajor = w.preferredContext.major;
                glConfig2.glMinor = w.preferredContext.minor;
                return 5;
            }
            // No row worked at either colour depth; GLimp_Init turns this code into a fatal error.
            return 4;
        }
    }
    if (extended) {
        logger.Notice("Highest available context: %s", GLimp_ContextDescription(w.highestContext));
    }
    return 0;
}

// Copies the size in use into the custom size cvars, whichever mode it came from. The latch flag
// is lifted for the two writes so that they take effect at once, and is put back afterwards.
void SetCustomSize(int width, int height) {
    Cvar::ClearFlags("r_customwidth", Cvar::LEGACY_LATCH);
    Cvar::ClearFlags("r_customheight", Cvar::LEGACY_LATCH);
    Cvar_Set("r_customwidth", va("%d", width));
    Cvar_Set("r_customheight", va("%d", height));
    Cvar::AddFlags("r_customwidth", Cvar::LEGACY_LATCH);
    Cvar::AddFlags("r_customheight", Cvar::LEGACY_LATCH);
}

}  // namespace

// Expects SDL video to be running and glConfig.displayIndex to be set, both of which GLimp_Init
// does. The order of the steps matters: the size must be known before a window is made, a context
// must exist before anything is queried, and GLEW comes last because it needs a current context.
int GLimp_SetMode(int mode, bool fullscreen, bool bordered) {
    WindowState& w = Window();
    logger.Notice("Initializing OpenGL display");
    const char* glewVersion = reinterpret_cast<const char*>(glewGetString(GLEW_VERSION));
    logger.Notice("Using GLEW version %s", glewVersion);
    int glewMajor = 0, glewMinor = 0, glewPatch = 0;
    // For "2.1.0" this reads 2, 1 and 0. Only the major number is used afterwards; if nothing can
    // be parsed it stays 0 and core profiles are ruled out.
    std::sscanf(glewVersion, "%d.%d.%d", &glewMajor, &glewMinor, &glewPatch);
    bool glewCore = glewMajor >= 2;
    if (!glewCore) {
        logger.Warn("GLEW version < 2.0.0 doesn't support OpenGL core profiles.");
    }

    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(glConfig.displayIndex, &desktop) < 0) {
        glConfig.displayAspect = 1.333f;
        logger.Warn("Cannot determine display aspect, assuming %.3f: %s", glConfig.displayAspect, SDL_GetError());
        // A size of 0 marks the desktop as unknown, and the test for mode -2 below relies on it.
        desktop.w = desktop.h = 0;
    } else {
        glConfig.displayAspect = static_cast<float>(desktop.w) / static_cast<float>(desktop.h);
        logger.Notice("Display aspect: %.3f", glConfig.displayAspect);
    }
    glConfig.displayWidth = desktop.w;
    glConfig.displayHeight = desktop.h;

    // Mode -2 takes the desktop size, -1 the custom size cvars, and 0 to 19 a row of the mode
    // table. Any other number returns 3 before a window is touched.
    if (mode == -2) {
        if (desktop.h > 0) {
            glConfig.vidWidth = desktop.w;
            glConfig.vidHeight = desktop.h;
        } else {
            glConfig.vidWidth = 640;
            glConfig.vidHeight = 480;
            logger.Warn("Cannot determine display resolution, assuming %dx%d", 640, 480);
        }
        logger.Notice("Display resolution: %dx%d", glConfig.vidWidth, glConfig.vidHeight);
    } else if (mode == -1) {
        glConfig.vidWidth = IntOf(Vars().r_customwidth);
        glConfig.vidHeight = IntOf(Vars().r_customheight);
    } else if (!GLimp_GetModeInfo(mode, glConfig.vidWidth, glConfig.vidHeight)) {
        logger.Notice("Invalid mode %d", mode);
        return 3;
    }
    logger.Notice("...setting mode %d: %d×%d", mode, glConfig.vidWidth, glConfig.vidHeight);
    SetCustomSize(glConfig.vidWidth, glConfig.vidHeight);

    // Must come before GLimp_CustomContext, which builds on the preferred context found here.
    if (int result = ValidateContexts(glewCore); result != 0) {
        return result;
    }

    GLContextDescription custom = GLimp_CustomContext(w.preferredContext, glewCore);
    GLContextDescription chosen;
    bool haveChosen = false;
    // A custom context that fails is not an error: the preferred context, already seen to work, is
    // tried next. Only if that fails too does the function give up.
    if (!(custom == w.preferredContext) && GLimp_TryContext(fullscreen, bordered, "custom", custom)) {
        chosen = custom;
        haveChosen = true;
    }
    if (!haveChosen) {
        if (!GLimp_TryContext(fullscreen, bordered, "preferred", w.preferredContext)) {
            GLimp_DestroyWindow();
            return 3;
        }
        chosen = w.preferredContext;
    }
    // Kept for the comparison further down, where glMajor and glMinor hold what the driver
    // reports.
    glConfig2.glRequestedMajor = chosen.major;
    glConfig2.glRequestedMinor = chosen.minor;
    glConfig2.glHighestMajor = w.highestContext.major;
    glConfig2.glHighestMinor = w.highestContext.minor;

    // Needs a current context, which SDL_GL_CreateContext has just provided.
    GLimp_SetSwapInterval(r_swapInterval.Get());
    // The returned value is dropped on purpose: the call marks the setting as handled, since it
    // has just been applied.
    r_swapInterval.GetModifiedValue();
    if (!glConfig.smpActive) {
        GL_CheckErrors();
    }

    // GLEW is not initialised yet: the few queries go through SDL's loader.
    auto getIntegerv = reinterpret_cast<void (*)(GLenum, GLint*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
    auto getError = reinterpret_cast<GLenum (*)()>(SDL_GL_GetProcAddress("glGetError"));
    auto getString = reinterpret_cast<const GLubyte* (*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"));

    // Clears old errors, so that the error check after the next query speaks for that query alone.
    while (getError() != GL_NO_ERROR) {
    }
    GLint profileMask = 0;
    getIntegerv(GL_CONTEXT_PROFILE_MASK, &profileMask);
    // The profile mask exists only from OpenGL 3.2 on. An older context raises an error for the
    // query, and that error is read as a compatibility profile.
    GLProfile provided = getError() != GL_NO_ERROR ? GLProfile::COMPATIBILITY
                         : profileMask == GL_CONTEXT_CORE_PROFILE_BIT ? GLProfile::CORE
                                                                       : GLProfile::COMPATIBILITY;
    glConfig2.glCoreProfile = provided == GLProfile::CORE;
    if (provided == chosen.profile) {
        logger.Debug("Provided OpenGL context uses %s profile.", ProfileName(provided));
    } else {
        logger.Warn("Provided OpenGL %s profile is not the same as requested %s profile.", ProfileName(provided),
                    ProfileName(chosen.profile));
    }

    // The requested size was only a minimum, so the real one is read back. Red stands for all
    // channels: 8 bits count as 24-bit colour, anything else as 16-bit.
    int red = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    glConfig.colorBits = red == 8 ? 24 : 16;
    if (glConfig.colorBits == chosen.colorBits) {
        logger.Debug("Provided OpenGL context uses %d-bit channel depth.", glConfig.colorBits);
    } else {
        logger.Warn("Provided OpenGL %d-bit channel depth is not the same as requested %d-bit depth.",
                    glConfig.colorBits, chosen.colorBits);
    }

    if (chosen.profile == GLProfile::CORE) {
        GLint contextFlags = 0;
        getIntegerv(GL_CONTEXT_FLAGS, &contextFlags);
        glConfig2.glForwardCompatibleContext = (contextFlags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) != 0;
        logger.Debug(glConfig2.glForwardCompatibleContext ? "Provided OpenGL core context is forward compatible."
                                                          : "Provided OpenGL core context is not forward compatible.");
    } else {
        glConfig2.glForwardCompatibleContext = false;
    }

    const char* version = reinterpret_cast<const char*>(getString(GL_VERSION));
    const char* vendor = reinterpret_cast<const char*>(getString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(getString(GL_RENDERER));
    // The driver may return a higher version than the one requested, and this stores the real one.
    // A missing string gives 0.0, which is rejected by the version test below.
    GLimp_ParseVersion(version, glConfig2.glMajor, glConfig2.glMinor);
    Q_strncpyz(glConfig.vendor_string, vendor ? vendor : "", sizeof(glConfig.vendor_string));
    Q_strncpyz(glConfig.renderer_string, renderer ? renderer : "", sizeof(glConfig.renderer_string));
    size_t rendererLength = std::strlen(glConfig.renderer_string);
    // Removes a single trailing newline, which would otherwise end up in log lines and in the
    // renderer matching.
    if (rendererLength > 0 && glConfig.renderer_string[rendererLength - 1] == '\n') {
        glConfig.renderer_string[rendererLength - 1] = '\0';
    }
    Q_strncpyz(glConfig.version_string, version ? version : "", sizeof(glConfig.version_string));
    logger.Notice("OpenGL vendor: %s", glConfig.vendor_string);
    logger.Notice("OpenGL renderer: %s", glConfig.renderer_string);
    logger.Notice("OpenGL version: %s", glConfig.version_string);

    // A value that the user has put into R600_HYPERZ wins. Once the variable is set below, getenv
    // finds it, so a second call after the return of 1 passes this block and does not loop.
    if (R_Workaround(Workaround::MESA_ATI_RV600_DISABLE_HYPERZ) && !getenv("R600_HYPERZ") &&
        glConfig2.driverVendor == static_cast<int>(GLDriverVendor::MESA) &&
        glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::ATI)) {
        for (const char* chip : {"R600", "RV610", "RV630", "RV620", "RV635", "RV670"}) {
            std::string name = std::string("AMD ") + chip;
            if (Q_StrCaseFind(glConfig.renderer_string, name.c_str())) {
                logger.Warn("Found buggy Mesa driver with %s card, disabling Hyper-Z.", name);
                Sys::SetEnvironmentVariable("R600_HYPERZ", "false");
                // The driver has already started without the new variable, so window and context
                // are dropped and the caller receives 1 in place of a usable display.
                GLimp_DestroyWindow();
                return 1;
            }
        }
    }

    // The window stayed hidden up to here. It is cleared and swapped at once so that a plain dark
    // frame appears, not undefined buffer contents.
    SDL_ShowWindow(w.window);
    clearColor(0.08f, 0.08f, 0.08f, 1.0f);
    clear(GL_COLOR_BUFFER_BIT);
    GLimp_SwapWindow();

    if (glConfig2.glMajor == glConfig2.glRequestedMajor && glConfig2.glMinor == glConfig2.glRequestedMinor) {
        logger.Debug("Provided OpenGL %d.%d version.", glConfig2.glMajor, glConfig2.glMinor);
    } else {
        logger.Warn("Provided OpenGL %d.%d is not the same as requested %d.%d version", glConfig2.glMajor,
                    glConfig2.glMinor, glConfig2.glRequestedMajor, glConfig2.glRequestedMinor);
    }

    // Joins the version into one number, so 2.1 becomes 21 and 3.2 becomes 32. Everything in 1.x,
    // an unparsed 0.0 and exactly 2.0 are refused; 2.1 is the lowest version accepted.
    int v = glConfig2.glMajor * 10 + glConfig2.glMinor;
    if (glConfig2.glMajor < 2 || v == 20) {
        GLimp_DestroyWindow();
        return 5;
    }
    if (v < 32) {
        logger.Notice("Using GL3 Renderer in OpenGL 2.x mode...");
    } else {
        logger.Notice("Using GL3 Renderer in OpenGL 3.x mode...");
        // Driver type 2 is the "OpenGL 3+" class and also affects how GLimp_ClassifyAndForce
        // classes ATI hardware. Versions 2.1 to 3.1 leave the type unchanged.
        glConfig.driverType = 2;
    }

    glewExperimental = GL_FALSE;
    GLenum glewResult = glewInit();
    // GLEW reports a missing GLX display where no X server is in use, such as under Wayland. The
    // GL functions themselves are loaded by then, so this result is accepted.
    if (glewResult != GLEW_OK && glewResult != GLEW_ERROR_NO_GLX_DISPLAY) {
        GLimp_DestroyWindow();
        Sys::Error("GLEW initialization failed: %s.\n\nEngine successfully created\n%s context,\nThis is a GLEW issue.",
                   reinterpret_cast<const char*>(glewGetErrorString(glewResult)), GLimp_ContextDescription(chosen));
    }
    // GLEW's own probing may leave a GL error behind in a core context.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLimp_DetectAvailableModes();
    return 0;
}

int GLimp_Init(int mode, bool fullscreen, bool bordered) {
    // SDL video is started only once; a later call goes straight on to the display and the mode.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_version version;
        SDL_GetVersion(&version);
        logger.Notice("SDL_Init( SDL_INIT_VIDEO )... ");
        logger.Notice("Using SDL version %u.%u.%u", version.major, version.minor, version.patch);
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            Sys::Error("SDL_Init( SDL_INIT_VIDEO ) failed: %s", SDL_GetError());
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver) {
            Sys::Error("No video driver initialized\n");
        }
        logger.Notice("SDL using driver \"%s\"", driver);
        Cvar_Set("r_sdlDriver", driver);
    }
    int displays = SDL_GetNumVideoDisplays();
    if (displays < 1) {
        Sys::Error("SDL_GetNumVideoDisplays failed: %s\n", SDL_GetError());
    }
    logger.Notice("Using OpenGL ABI \"%s\"", "LEGACY");
    // The index is checked against the displays present now, before it is read. With two displays
    // the valid range is 0 to 1.
    R_CheckRangeCvar(Vars().r_displayIndex, 0, static_cast<float>(displays - 1), true);
    glConfig.displayIndex = IntOf(Vars().r_displayIndex);

    int result = GLimp_SetMode(mode, fullscreen, bordered);
    switch (result) {
        // Both codes go back to the caller, which has to tell them apart: after 1 there is no
        // window.
        case 0:
        case 1:
            return result;
        case 3:
            logger.Warn("GLimp: Could not set mode %d", mode);
            return 3;
        // This case and the next have no return of their own and depend on Sys::Error not coming
        // back.
        case 4:
            Sys::Error(
                "OpenGL is not available.\n\nYou need a graphic card with drivers supporting\nat least OpenGL 3.2 or "
                "OpenGL 2.1 with\nARB_half_float_vertex and EXT_framebuffer_object.");
        case 5:
            Sys::Error(
                "OpenGL %d.%d is too old.\n\nYou need a graphic card with drivers supporting\nat least OpenGL 3.2 or "
                "OpenGL 2.1 with\nARB_half_float_vertex and EXT_framebuffer_object.",
                glConfig2.glMajor, glConfig2.glMinor);
        default:
            logger.Warn("GLimp: Unknown error for mode %d", mode);
            return result;
    }
}

// Reads the leading numbers, so "4.6 (Core Profile)" gives 4 and 6. Null, or text that does not
// start with two numbers, gives 0.0; a half-parsed result is reset so that no major version stands
// alone.
void GLimp_ParseVersion(const char* text, int& major, int& minor) {
    major = 0;
    minor = 0;
    if (text && std::sscanf(text, "%d.%d", &major, &minor) != 2) {
        major = 0;
        minor = 0;
    }
}

// Display modes, swap, swap interval and debug output.

void GLimp_SwapWindow() {
    // When drawing goes directly to the front buffer, there is no finished back buffer to bring
    // forward.
    if (Str::EqualsIgnoreCase(StringOf(Vars().r_drawBuffer), "GL_FRONT")) {
        return;
    }
    if (Window().window) {
        SDL_GL_SwapWindow(Window().window);
    }
}

void GLimp_Minimize() {
    if (Window().window) {
        SDL_MinimizeWindow(Window().window);
    }
}

void GLimp_SetSwapInterval(int n) {
    // SDL sets the interval of the context current on the calling thread:
    // with the render thread, the main thread has to take it back first.
    R_SyncIfRegistered();
    // Sign and size are kept apart so that each fallback changes just one of them. If all attempts
    // fail, -3 is followed by 3, then 1, then 0, and then the loop gives up; each step is weaker
    // than the last, so it always ends.
    int sign = n < 0 ? -1 : 1;
    int interval = std::abs(n);
    while (SDL_GL_SetSwapInterval(sign * interval) != 0) {
        const char* error = SDL_GetError();
        if (sign == -1) {
            logger.Warn("Adaptive sync is unsupported, fallback to generic sync: %s", error);
            sign = 1;
        } else if (interval > 1) {
            logger.Warn("Sync interval %d is unsupported, fallback to 1: %s", interval, error);
            interval = 1;
        } else if (interval == 1) {
            logger.Warn("Sync is unsupported, disabling sync: %s", error);
            interval = 0;
        } else {
            logger.Warn("Can't disable sync, something is wrong: %s", error);
            break;
        }
    }
}

// Negative puts the first mode in front, as in qsort. The mode whose aspect is closer to the
// display wins; on a 16:9 display 1920x1080 comes before 1600x1200 although it has more pixels.
// Within 0.001 the aspects count as equal and the smaller area comes first. Heights must not be
// zero.
int GLimp_CompareModes(int wa, int ha, int wb, int hb, float displayAspect) {
    float d = std::fabs(static_cast<float>(wa) / static_cast<float>(ha) - displayAspect) -
              std::fabs(static_cast<float>(wb) / static_cast<float>(hb) - displayAspect);
    if (d > 0.001f) {
        return 1;
    }
    if (d < -0.001f) {
        return -1;
    }
    return wa * ha - wb * hb;
}

std::string GLimp_BuildModeList(std::vector<std::pair<int, int>> sizes, float displayAspect) {
    if (sizes.size() > 1) {
        // Stable, so modes that compare as equal keep the order in which SDL listed them.
        std::stable_sort(sizes.begin(), sizes.end(), [displayAspect](const auto& a, const auto& b) {
            return GLimp_CompareModes(a.first, a.second, b.first, b.second, displayAspect) < 0;
        });
    }
    std::string text;
    for (const auto& [width, height] : sizes) {
        std::string entry = fmt::sprintf("%ux%u ", width, height);
        // Keeps the text below 1024 characters, so the subtraction cannot wrap. A mode that does
        // not fit is skipped and the loop goes on, so a shorter entry later may still go in.
        if (entry.size() < 1024 - text.size()) {
            text += entry;
        } else {
            logger.Warn("Mode %ux%u doesn't fit in the 1024-character list of available modes", width, height);
        }
    }
    return text;
}

// Returns true on every path, so the result does not tell whether a list was found. It uses the
// existing window to choose the display and the mode to compare with, and so comes after window
// creation.
bool GLimp_DetectAvailableModes() {
    SDL_Window* window = Window().window;
    int display = SDL_GetWindowDisplayIndex(window);
    SDL_DisplayMode windowMode;
    if (SDL_GetWindowDisplayMode(window, &windowMode) < 0) {
        logger.Warn("Couldn't get window display mode: %s", SDL_GetError());
        return true;
    }
    std::vector<std::pair<int, int>> sizes;
    int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; i++) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) < 0) {
            continue;
        }
        // A zero size stands for a display without fixed modes. No list is written then, and the
        // zero is kept away from the aspect division in GLimp_CompareModes.
        if (mode.w == 0 || mode.h == 0) {
            logger.Notice("Display supports any resolution");
            return true;
        }
        // Keeps only modes with the window's pixel format and refresh rate, which also avoids
        // listing one resolution again for each rate.
        if (mode.format != windowMode.format || mode.refresh_rate != windowMode.refresh_rate) {
            continue;
        }
        // At most 128 modes are collected; further ones are passed over without a message.
        if (sizes.size() < 128) {
            sizes.emplace_back(mode.w, mode.h);
        }
    }
    std::string text = GLimp_BuildModeList(std::move(sizes), glConfig.displayAspect);
    // With an empty list the cvar keeps its former value. It is read-only, hence the forced write.
    if (!text.empty()) {
        logger.Notice("Available modes: '%s'", text);
        Cvar::SetValueForce("r_availableModes", text);
    }
    return true;
}

// Decides whether a driver message is logged, and formats it if so. A mode of 0 or less rejects
// everything, 1 to 6 let a single type through, and higher values accept all types. The line may
// be null when only the decision is wanted, and the message is then not used.
bool GLimp_DebugMessageAccepted(GLenum type, GLenum severity, int mode, int minimumSeverity, std::string* line,
                                const char* message) {
    if (mode <= 0) {
        return false;
    }
    static constexpr GLenum modeTypes[] = {GL_DEBUG_TYPE_ERROR,       GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR,
                                           GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_TYPE_PORTABILITY,
                                           GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_TYPE_OTHER};
    // Mode 1 is the first entry, errors, and mode 5 is performance. Marker messages are not in the
    // list, so they pass only with a mode above 6.
    if (mode <= 6 && type != modeTypes[mode - 1]) {
        return false;
    }
    const char* typeText;
    switch (type) {
        case GL_DEBUG_TYPE_ERROR: typeText = "DEBUG_TYPE_ERROR"; break;
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: typeText = "DEBUG_TYPE_DEPRECATED_BEHAVIOR"; break;
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: typeText = "DEBUG_TYPE_UNDEFINED_BEHAVIOR"; break;
        case GL_DEBUG_TYPE_PORTABILITY: typeText = "DEBUG_TYPE_PORTABILITY"; break;
        case GL_DEBUG_TYPE_PERFORMANCE: typeText = "DEBUG_TYPE_PERFORMANCE"; break;
        case GL_DEBUG_TYPE_OTHER: typeText = "DEBUG_TYPE_OTHER"; break;
        case GL_DEBUG_TYPE_MARKER: typeText = "DEBUG_TYPE_MARKER"; break;
        default: typeText = "DEBUG_TYPE_UNKNOWN"; break;
    }
    const char* severityText;
    // Uses the same scale as r_glDebugSeverity, from 1 for notifications to 4 for high. An unknown
    // severity counts as low, so it passes at the default minimum of 2.
    int rank;
    switch (severity) {
        case GL_DEBUG_SEVERITY_HIGH: severityText = "high", rank = 4; break;
        case GL_DEBUG_SEVERITY_MEDIUM: severityText = "med", rank = 3; break;
        case GL_DEBUG_SEVERITY_LOW: severityText = "low", rank = 2; break;
        case GL_DEBUG_SEVERITY_NOTIFICATION: severityText = "notification", rank = 1; break;
        default: severityText = "none", rank = 2; break;
    }
    // With a minimum of 3, medium and high messages pass while low ones, notifications and unknown
    // severities are dropped.
    if (rank < minimumSeverity) {
        return false;
    }
    if (line) {
        *line = fmt::sprintf("%s: severity: %s msg: %s", typeText, severityText, message);
    }
    return true;
}

// GLAPIENTRY gives the function the calling convention that the driver uses. The cvars are read
// anew for each message, so a changed filter applies from the next message on without registering
// the callback again.
void GLAPIENTRY GLimp_DebugCallback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                                    const void*) {
    std::string line;
    if (GLimp_DebugMessageAccepted(type, severity, r_glDebugMode.Get(), r_glDebugSeverity.Get(), &line, message)) {
        Log::Warn(line);
    }
}
