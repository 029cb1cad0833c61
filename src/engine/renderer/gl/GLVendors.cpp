/*
 * Works out which driver and which hardware vendor stand behind an OpenGL context, and keeps the
 * switches for driver workarounds. Detection compares the vendor, renderer and version strings
 * with ordered tables and stores both results in glConfig2 as plain integers.
 * GLimp_ClassifyAndForce then derives the hardware class from that result, so detection has to run
 * before it, and lets two cvars override the driver and hardware classes. The workaround switches
 * are built from one table during static initialisation and are looked up by enum value through
 * R_Workaround.
 */
#include <cstring>
#include <iterator>
#include <memory>

#include "renderer/gl/GLimp.h"
#include "renderer/gl/Vars.h"

namespace Renderer {

Cvar::Cvar<std::string> r_glForceDriver("r_glForceDriver",
                                        "treat the OpenGL driver type as: 'icd' 'standalone' or 'opengl3'", 0, "");
Cvar::Cvar<std::string> r_glForceHardware("r_glForceHardware", "treat the GPU type as: 'r300' or 'generic'", 0,
                                          "");

}  // namespace Renderer

using namespace Renderer;

namespace {

struct WorkaroundRow {
    const char* name;
    const char* description;
};

// The position of a row is its meaning: R_Workaround uses the enum value as an index into the
// switches built from this table. A new row must go in at the same place as its enumerator,
// because the assertion further down compares only the counts, not the order.
constexpr WorkaroundRow workarounds[] = {
    {"workaround.glDriver.amd.adrenalin.disableBindlessTexture", "Disable ARB_bindless_texture on AMD Adrenalin driver"},
    {"workaround.glDriver.amd.oglp.disableBindlessTexture", "Disable ARB_bindless_texture on AMD OGLP driver"},
    {"workaround.glDriver.mesa.ati.rv300.disableRgba16Blend",
     "Disable misdetected RGBA16 on Mesa driver on RV300 hardware"},
    {"workaround.glDriver.mesa.ati.rv300.useFloatVertex",
     "Use float vertex instead of supported-but-slower half-float vertex on Mesa driver on ATI RV300 hardware"},
    {"workaround.glDriver.mesa.ati.rv600.disableHyperZ", "Disable Hyper-Z on Mesa driver on RV600 hardware"},
    {"workaround.glDriver.mesa.broadcom.vc4.useFloatVertex",
     "Use float vertex instead of supported-but-slower half-float vertex on Mesa driver on Broadcom VC4 hardware"},
    {"workaround.glDriver.mesa.forceS3tc", "Enable S3TC on Mesa even when libtxc-dxtn is not available"},
    {"workaround.glDriver.mesa.intel.gma3.forceFragmentShader", "Force fragment shader on Intel GMA Gen 3 hardware"},
    {"workaround.glDriver.mesa.intel.gma3.stubOcclusionQuery", "stub out occlusion query on Intel GMA Gen 3 hardware"},
    {"workaround.glDriver.mesa.v241.disableBindlessTexture", "Disable ARB_bindless_texture on Mesa 24.1 driver"},
    {"workaround.glDriver.nvidia.v340.disableTextureGather", "Disable ARB_texture_gather on Nvidia 340 driver"},
    {"workaround.glExtension.missingArbFbo.useExtFbo",
     "Use EXT_framebuffer_object and EXT_framebuffer_blit when ARB_framebuffer_object is not available"},
    {"workaround.glHardware.intel.useFirstProvokinVertex",
     "Use first provoking vertex on Intel hardware supporting ARB_provoking_vertex"},
};

struct WorkaroundSwitches {
    // Each cvar is allocated on its own so that its address stays the same when the vector grows.
    std::vector<std::unique_ptr<Cvar::Cvar<bool>>> switches;
    WorkaroundSwitches() {
        for (const WorkaroundRow& w : workarounds) {
            // The default is true, so a workaround is enabled until the user turns its cvar off.
            switches.push_back(std::make_unique<Cvar::Cvar<bool>>(w.name, w.description, 0, true));
        }
    }
};

WorkaroundSwitches workaroundSwitches;

// Counts the enumerators by taking this one as the last. An enumerator added after it has to be
// named here instead, or the check would go on passing without a row for the new value.
static_assert(std::size(workarounds) == static_cast<size_t>(Renderer::Workaround::INTEL_USE_FIRST_PROVOKING_VERTEX) + 1,
              "one switch per workaround");

struct VendorRow {
    const char* vendor;
    GLDriverVendor driver;
    GLHardwareVendor hardware;
};

// Vendor strings that settle both answers without a look at the renderer. They are compared whole
// and with case, so "AMD" and "AMD inc." need a row each.
constexpr VendorRow vendorTable[] = {
    {"AMD", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"AMD inc.", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"X.Org R300 Project", GLDriverVendor::MESA, GLHardwareVendor::ATI},
    {"ATI Technologies Inc.", GLDriverVendor::ATI, GLHardwareVendor::ATI},
    {"Intel Inc.", GLDriverVendor::INTEL, GLHardwareVendor::INTEL},
    {"Intel Open Source Technology Center", GLDriverVendor::MESA, GLHardwareVendor::INTEL},
    {"Tungsten Graphics, Inc", GLDriverVendor::MESA, GLHardwareVendor::INTEL},
    {"Broadcom", GLDriverVendor::MESA, GLHardwareVendor::BROADCOM},
    {"Panfrost", GLDriverVendor::MESA, GLHardwareVendor::ARM},
    {"nouveau", GLDriverVendor::MESA, GLHardwareVendor::NVIDIA},
    {"NVIDIA Corporation", GLDriverVendor::NVIDIA, GLHardwareVendor::NVIDIA},
};

struct NameRow {
    const char* text;
    GLHardwareVendor hardware;
};

// Tested against the renderer string whatever the vendor string says, before the general Mesa
// rules.
constexpr NameRow mesaRendererPrefixes[] = {
    {"Mesa DRI nv", GLHardwareVendor::NVIDIA},
    {"Mesa DRI Intel(R)", GLHardwareVendor::INTEL},
};

// These names give away only the driver. The hardware has to be found in the renderer string
// afterwards.
constexpr const char* mesaVendors[] = {"Mesa",    "Mesa Project", "Mesa/X.org",  "X.Org",
                                       "Collabora Ltd", "Red Hat", "VMware, Inc."};

// The blank at the end of entries such as "ATI " is part of the match and keeps longer words with
// the same beginning out.
constexpr NameRow rendererPrefixes[] = {
    {"ATI ", GLHardwareVendor::ATI},  {"AMD ", GLHardwareVendor::ATI},    {"i915 ", GLHardwareVendor::INTEL},
    {"NV", GLHardwareVendor::NVIDIA}, {"Mali-", GLHardwareVendor::ARM},   {"zink ", GLHardwareVendor::TRANSLATION},
    {"virgl", GLHardwareVendor::TRANSLATION},
};

// Searched for anywhere in the renderer string, and only after the prefixes above have failed.
constexpr NameRow rendererSubstrings[] = {
    {"Panfrost", GLHardwareVendor::ARM},
    {"llvmpipe", GLHardwareVendor::SOFTWARE},
    {"softpipe", GLHardwareVendor::SOFTWARE},
    {"SVGA3D", GLHardwareVendor::TRANSLATION},
};

bool StartsWith(const char* text, const char* prefix) {
    // Comparing just the length of the prefix is enough: a shorter text differs at its terminator,
    // and an empty prefix matches any text.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Indexed by glConfig.driverType. The bounds 0 to 3 in GLimp_LogDriverClass must change together
// with this list.
const char* const driverClassNames[] = {"integrated", "stand-alone", "OpenGL 3+", "Mesa"};
const char* const hardwareClassNames[] = {"generic", "ATI R300"};

}  // namespace

const char* GL_DriverVendorName(int vendor) {
    static const char* const names[] = {"Unknown", "AMD/ATI", "Intel", "Mesa", "Nvidia"};
    // The cast turns a negative number into a very large one, so the single comparison below
    // covers both ends: -1 gives "OutOfRange", just as 5 does.
    unsigned index = static_cast<unsigned>(vendor);
    return index < std::size(names) ? names[index] : "OutOfRange";
}

const char* GL_HardwareVendorName(int vendor) {
    static const char* const names[] = {"Unknown", "Software rasterizer", "API Translator", "Arm",
                                        "AMD/ATI", "Broadcom",            "Intel",          "Nvidia"};
    // With eight names, 0 to 7 are valid; negative values wrap to large ones and fail the same
    // comparison.
    unsigned index = static_cast<unsigned>(vendor);
    return index < std::size(names) ? names[index] : "OutOfRange";
}

// Goes through the rules from the most specific to the most general and stops at the first match,
// so moving a rule can change the result for strings that fit several. Both outputs are written on
// every path, with UNKNOWN for what was not recognised. The three strings go straight to the C
// string functions and must not be null.
void R_DetectGLVendors(const char* v, const char* r, const char* w, int& driverVendor, int& hardwareVendor) {
    GLDriverVendor driver = GLDriverVendor::UNKNOWN;
    GLHardwareVendor hardware = GLHardwareVendor::UNKNOWN;
    // Captures by reference, so it stores the values that driver and hardware have when it is
    // called, not those from here.
    auto done = [&] {
        driverVendor = static_cast<int>(driver);
        hardwareVendor = static_cast<int>(hardware);
    };
    for (const VendorRow& row : vendorTable) {
        if (std::strcmp(v, row.vendor) == 0) {
            driver = row.driver;
            hardware = row.hardware;
            return done();
        }
    }
    // One vendor text stands for two cases. A renderer starting with "SWR " is a software
    // rasterizer and leaves the driver UNKNOWN; anything else is taken as Mesa on Intel hardware.
    if (std::strcmp(v, "Intel Corporation") == 0) {
        if (StartsWith(r, "SWR ")) {
            hardware = GLHardwareVendor::SOFTWARE;
        } else {
            driver = GLDriverVendor::MESA;
            hardware = GLHardwareVendor::INTEL;
        }
        return done();
    }
    if (std::strcmp(v, "Microsoft Corporation") == 0 && StartsWith(r, "DRD12 ")) {
        driver = GLDriverVendor::MESA;
        hardware = GLHardwareVendor::TRANSLATION;
        return done();
    }
    for (const NameRow& row : mesaRendererPrefixes) {
        if (StartsWith(r, row.text)) {
            driver = GLDriverVendor::MESA;
            hardware = row.hardware;
            return done();
        }
    }
    bool mesaVendor = false;
    for (const char* name : mesaVendors) {
        mesaVendor = mesaVendor || std::strcmp(v, name) == 0;
    }
    // The version string catches Mesa behind a vendor name that is not listed: "4.6 (Core Profile)
    // Mesa 23.1" contains " Mesa ". The blanks on both sides require it to be a word of its own.
    if (mesaVendor || std::strstr(w, " Mesa ")) {
        driver = GLDriverVendor::MESA;
        // The vendor text "Intel" is decided here only if Mesa was recognised. Without that it
        // falls through to the last rule, which names Intel as the driver too.
        if (std::strcmp(v, "Intel") == 0) {
            hardware = GLHardwareVendor::INTEL;
            return done();
        }
        for (const NameRow& row : rendererPrefixes) {
            if (StartsWith(r, row.text)) {
                hardware = row.hardware;
                return done();
            }
        }
        for (const NameRow& row : rendererSubstrings) {
            if (std::strstr(r, row.text)) {
                hardware = row.hardware;
                return done();
            }
        }
        // The driver is known to be Mesa but no renderer name matched, so the hardware stays
        // UNKNOWN.
        return done();
    }
    if (std::strcmp(v, "Intel") == 0) {
        driver = GLDriverVendor::INTEL;
        hardware = GLHardwareVendor::INTEL;
    }
    done();
}

void R_DetectGLVendors() {
    // Reads the strings that GLimp_SetMode copied from the context, so a context must have been
    // set up first.
    R_DetectGLVendors(glConfig.vendor_string, glConfig.renderer_string, glConfig.version_string,
                      glConfig2.driverVendor, glConfig2.hardwareVendor);
    Log::Debug("Detected OpenGL hardware vendor: %s", GL_HardwareVendorName(glConfig2.hardwareVendor));
    Log::Debug("Detected OpenGL driver vendor: %s", GL_DriverVendorName(glConfig2.driverVendor));
}

void GLimp_LogDriverClass(bool forced) {
    if (glConfig.driverType >= 0 && glConfig.driverType <= 3) {
        GLConfigLogger().Notice("%s graphics driver class '%s'", forced ? "User has forced" : "Detected",
                                driverClassNames[glConfig.driverType]);
    }
}

void GLimp_LogHardwareClass(bool forced) {
    // Any other value would index past the two names, so it is left out of the log.
    if (glConfig.hardwareType == 0 || glConfig.hardwareType == 1) {
        GLConfigLogger().Notice("%s graphics hardware class '%s'", forced ? "User has forced" : "Detected",
                                hardwareClassNames[glConfig.hardwareType]);
    }
}

void GLimp_ClassifyAndForce() {
    // Driver type 2 is the "OpenGL 3+" class, which GLimp_SetMode sets from version 3.2 on. ATI
    // hardware gets the R300 class only below that.
    if (glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::ATI) && glConfig.driverType != 2) {
        glConfig.hardwareType = 1;
    }
    GLimp_LogDriverClass(false);
    GLimp_LogHardwareClass(false);
    Cvar::Latch(r_glForceDriver);
    Cvar::Latch(r_glForceHardware);
    // -1 means that nothing is forced, since 0 is a real choice ("icd" or "generic"). Empty or
    // unrecognised text leaves it at -1 and the detected class stands.
    int forcedDriver = -1, forcedHardware = -1;
    const std::string driver = r_glForceDriver.Get();
    const std::string hardware = r_glForceHardware.Get();
    if (Str::EqualsIgnoreCase(driver, "icd")) {
        forcedDriver = 0;
    } else if (Str::EqualsIgnoreCase(driver, "standalone")) {
        forcedDriver = 1;
    } else if (Str::EqualsIgnoreCase(driver, "opengl3")) {
        forcedDriver = 2;
    }
    if (Str::EqualsIgnoreCase(hardware, "generic")) {
        forcedHardware = 0;
    } else if (Str::EqualsIgnoreCase(hardware, "r300")) {
        forcedHardware = 1;
    }
    // Forced values are written after the detected ones were logged, so the log shows both.
    if (forcedDriver >= 0) {
        glConfig.driverType = forcedDriver;
        GLimp_LogDriverClass(true);
    }
    if (forcedHardware >= 0) {
        glConfig.hardwareType = forcedHardware;
        GLimp_LogHardwareClass(true);
    }
}

void GLimp_LatchWorkarounds() {
    for (auto& s : workaroundSwitches.switches) {
        Cvar::Latch(*s);
    }
}

bool Renderer::R_Workaround(Workaround which) {
    // The index is not checked, so the argument must be a real enumerator; value 0 reads the first
    // row of the workaround table.
    return workaroundSwitches.switches[static_cast<size_t>(which)]->Get();
}
