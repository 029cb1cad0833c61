// Driver detection, context choice, mode list and debug filter: pure
// functions over GL strings and settings, no display needed.

#include <gtest/gtest.h>

#include "PlatformTestSupport.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/Vars.h"

using namespace PlatformTest;

namespace {

// Runs the renderer's GL detection and settings functions on tables of literal input and compares
// what they return, store or log with the answers in the same row. Rows differ in small ways on
// purpose, so the one that fails tells which rule moved. Two of the tests go through process-wide
// state, the settings and the glConfig structs, and therefore put neutral values back once their
// loop is done. The others pass everything as arguments and need no setup.
struct VendorCase {
    const char* vendor;
    const char* renderer;
    const char* version;
    const char* driver;
    const char* hardware;
};

// Neighbouring rows pin down how exact the matching is. "NVIDIA Corporation" is known while the
// same name in lower case is not. For a Microsoft vendor with a zink renderer, "Mesa 23" in the
// version counts but "Mesa-23" does not. For Intel, the version text decides between the Mesa
// driver and Intel's own. Driver and hardware are judged separately, so one can be Unknown while
// the other is found.
const VendorCase vendorCases[] = {
    {"Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 (Core Profile) Mesa 22.3.6", "Mesa", "Software rasterizer"},
    {"Mesa", "llvmpipe", "4.5", "Mesa", "Software rasterizer"},
    {"Mesa", "NV134", "4.5", "Mesa", "Nvidia"},
    {"AMD", "AMD Radeon", "4.6", "Mesa", "AMD/ATI"},
    {"Intel Corporation", "SWR (LLVM)", "3.3", "Unknown", "Software rasterizer"},
    {"Intel Corporation", "Mesa Intel(R) UHD", "4.6", "Mesa", "Intel"},
    {"Intel", "something", "4.6 (Core Profile) Mesa 23.0", "Mesa", "Intel"},
    {"Intel", "something", "4.6.0 - Build 31", "Intel", "Intel"},
    {"nvidia corporation", "GeForce", "4.6.0 NVIDIA 535", "Unknown", "Unknown"},
    {"NVIDIA Corporation", "GeForce", "4.6.0 NVIDIA 535", "Nvidia", "Nvidia"},
    {"Microsoft Corporation", "DRD12 (NVIDIA)", "4.2", "Mesa", "API Translator"},
    {"Microsoft Corporation", "zink something", "4.6 Mesa-23", "Unknown", "Unknown"},
    {"Microsoft Corporation", "zink something", "4.6 (Core) Mesa 23", "Mesa", "API Translator"},
    {"X.Org", "Mesa DRI nv50", "3.3", "Mesa", "Nvidia"},
    {"VMware, Inc.", "SVGA3D; build", "4.1", "Mesa", "API Translator"},
    {"Collabora Ltd", "Mali-G52", "3.1", "Mesa", "Arm"},
    {"Panfrost", "whatever", "3.1", "Mesa", "Arm"},
    {"Broadcom", "VC4 V3D 2.1", "2.1", "Mesa", "Broadcom"},
};

}  // namespace

TEST(Detection, VendorsFromTheGLStrings) {
    for (const VendorCase& c : vendorCases) {
        // Both start at -1, whose name is "OutOfRange". No row expects that text, so an output
        // that the call leaves unwritten fails the comparison.
        int driver = -1, hardware = -1;
        R_DetectGLVendors(c.vendor, c.renderer, c.version, driver, hardware);
        EXPECT_STREQ(GL_DriverVendorName(driver), c.driver) << c.vendor << " / " << c.renderer;
        EXPECT_STREQ(GL_HardwareVendorName(hardware), c.hardware) << c.vendor << " / " << c.renderer;
    }
    // The name lookups have to check both ends of their range: -1 lies below it, and 5 for drivers
    // and 8 for hardware lie above it. Each gives a fixed text instead of an index outside the
    // names.
    EXPECT_STREQ(GL_DriverVendorName(-1), "OutOfRange");
    EXPECT_STREQ(GL_DriverVendorName(5), "OutOfRange");
    EXPECT_STREQ(GL_HardwareVendorName(8), "OutOfRange");
}

// Shows how a forced class overrides the detected one. The words are matched without regard to
// case ("OPENGL3"), and "standalone" turns driver type 2 into 1. An unknown word such as "open
// gl3" changes nothing: type 0 stays and the log speaks of detection, not of forcing. Hardware
// vendor 4 gives hardware class 1 with driver type 0 but class 0 with driver type 2, whereas a
// forced "r300" gives class 1 even with driver type 2.
TEST(Detection, ClassesAndForcing) {
    struct Case {
        int hardwareVendor;
        int driverType;
        const char* forceDriver;
        const char* forceHardware;
        int driverTypeAfter;
        int hardwareTypeAfter;
        const char* line;
    };
    const Case cases[] = {
        {4, 0, "", "", 0, 1, "Detected graphics hardware class 'ATI R300'"},
        {4, 2, "", "", 2, 0, "Detected graphics hardware class 'generic'"},
        {1, 2, "OPENGL3", "", 2, 0, "User has forced graphics driver class 'OpenGL 3+'"},
        {1, 0, "open gl3", "", 0, 0, "Detected graphics driver class 'integrated'"},
        {1, 2, "", "r300", 2, 1, "User has forced graphics hardware class 'ATI R300'"},
        {1, 2, "standalone", "", 1, 0, "User has forced graphics driver class 'stand-alone'"},
    };
    for (const Case& c : cases) {
        Cvar::SetValue("r_glForceDriver", c.forceDriver);
        Cvar::SetValue("r_glForceHardware", c.forceHardware);
        glConfig2.hardwareVendor = c.hardwareVendor;
        glConfig.driverType = c.driverType;
        // Cleared for each row, because the first row leaves 1 here and the second expects 0.
        glConfig.hardwareType = 0;
        // Created inside the loop and before the call, so that a line logged for an earlier row
        // cannot satisfy this one.
        LogCapture capture;
        GLimp_ClassifyAndForce();
        EXPECT_EQ(glConfig.driverType, c.driverTypeAfter) << c.forceDriver;
        EXPECT_EQ(glConfig.hardwareType, c.hardwareTypeAfter) << c.forceHardware;
        EXPECT_TRUE(capture.Has(c.line)) << c.line;
    }
    // The settings and both config structs outlive this test. Without the reset, later tests in
    // the process would start from the last row's forced driver and vendor number.
    Cvar::SetValue("r_glForceDriver", "");
    Cvar::SetValue("r_glForceHardware", "");
    glConfig = GLConfig{};
    glConfig2 = GLCapabilities{};
}

TEST(Detection, MesaBindlessVeto) {
    struct Case {
        const char* version;
        bool vetoed;
    };
    const Case cases[] = {
        {"4.5 (Core Profile) Mesa 24.1.3", true}, {"4.5 (Core Profile) Mesa 24.2.1", false},
        {"4.5 (Core Profile) Mesa 24.1.10", true}, {"4.5 (Core Profile) Mesa 24.2.0", true},
        {"4.5 (Core Profile) Mesa 24.1.7", false}, {"4.5 (Core Profile) Mesa 22.3.6", false},
        {"4.5 (Core Profile) mesa 24.1.0-devel", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLimp_MesaBindlessVeto(c.version, nullptr), c.vetoed) << c.version;
    }
}

// The text carries all four fields of a description: bits, major, minor and profile. The next test
// relies on this when it compares two descriptions by their text.
TEST(Detection, ContextDescriptionText) {
    EXPECT_EQ(GLimp_ContextDescription({3, 2, GLProfile::CORE, 24}), "24-bit OpenGL 3.2 core");
    EXPECT_EQ(GLimp_ContextDescription({2, 1, GLProfile::COMPATIBILITY, 16}), "16-bit OpenGL 2.1 compatibility");
}

TEST(Detection, CustomContextFromTheSettings) {
    struct Case {
        const char* major;
        const char* minor;
        const char* profile;
        const char* colorbits;
        bool glewCore;
        GLContextDescription expected;
        const char* line;
    };
    const GLContextDescription preferred{3, 2, GLProfile::CORE, 24};
    // A second preference with the other profile, so that forcing core visibly changes something;
    // with the first one the result would be core anyway.
    const GLContextDescription compatPreferred{2, 1, GLProfile::COMPATIBILITY, 24};
    struct Row {
        Case c;
        GLContextDescription pref;
    };
    // A version below 1.5's replacement limit is never used as given: 1.5 falls back to the
    // preferred 3.2, while "2" with an empty minor is read as 2.0 and raised to 2.1. A forced
    // version also picks the profile, compatibility for 2.1 and 3.1 and core for 4.5, unless
    // r_glProfile names one. Forcing core needs the GLEW flag; without it the preferred profile
    // stays. Color bits of "0" keep the preferred 24.
    const Row rows[] = {
        {{"", "", "", "0", true, {3, 2, GLProfile::CORE, 24}, nullptr}, preferred},
        {{"1", "5", "", "0", true, {3, 2, GLProfile::CORE, 24}, "OpenGL 1.5 is not supported, trying 3.2 instead"},
         preferred},
        {{"2", "", "", "0", true, {2, 1, GLProfile::COMPATIBILITY, 24}, "OpenGL 2.0 is not supported, trying 2.1 instead"},
         preferred},
        {{"4", "5", "", "0", true, {4, 5, GLProfile::CORE, 24}, "GL version 4.5 is forced"}, preferred},
        {{"3", "1", "", "0", true, {3, 1, GLProfile::COMPATIBILITY, 24}, nullptr}, preferred},
        {{"", "", "compat", "0", true, {3, 2, GLProfile::COMPATIBILITY, 24}, "Compatibility profile is forced"},
         preferred},
        {{"", "", "CORE", "0", true, {2, 1, GLProfile::CORE, 24}, "Core profile is forced by r_glProfile"},
         compatPreferred},
        {{"", "", "core", "0", false, {2, 1, GLProfile::COMPATIBILITY, 24}, "Core profile is ignored from r_glProfile"},
         compatPreferred},
        {{"", "", "", "32", true, {3, 2, GLProfile::CORE, 32}, "Color framebuffer bitness 32 is forced"}, preferred},
    };
    // Lowered for the loop so that messages logged at debug level can reach the capture as well;
    // set to notice again afterwards.
    Cvar::SetValue("logs.level.glconfig", "debug");
    for (const Row& row : rows) {
        const Case& c = row.c;
        // Registered before the values are set, so that each name already has a record when
        // Cvar_Set reaches it.
        for (const char* name : {"r_glMajorVersion", "r_glMinorVersion", "r_glProfile", "r_colorbits"}) {
            Cvar_GetOrCreate(name, "", 0);
        }
        Cvar_Set("r_glMajorVersion", c.major);
        Cvar_Set("r_glMinorVersion", c.minor);
        Cvar_Set("r_glProfile", c.profile);
        Cvar_Set("r_colorbits", c.colorbits);
        // Registered again, as a renderer start does: once a renderer of
        // this process registered them latched, a change waits for that.
        for (const char* name : {"r_glMajorVersion", "r_glMinorVersion", "r_glProfile", "r_colorbits"}) {
            Cvar_GetOrCreate(name, "", 0);
        }
        // GLimp_CustomContext is given only the preference and the GLEW flag, so the settings have
        // to reach it through these shared pointers. They are looked up after the second
        // registration, when the new values are in force.
        Renderer::Vars().r_glMajorVersion = Cvar_FindRecord("r_glMajorVersion");
        Renderer::Vars().r_glMinorVersion = Cvar_FindRecord("r_glMinorVersion");
        Renderer::Vars().r_glProfile = Cvar_FindRecord("r_glProfile");
        Renderer::Vars().r_colorbits = Cvar_FindRecord("r_colorbits");
        LogCapture capture;
        GLContextDescription got = GLimp_CustomContext(row.pref, c.glewCore);
        EXPECT_EQ(GLimp_ContextDescription(got), GLimp_ContextDescription(c.expected))
            << c.major << "." << c.minor << " " << c.profile;
        // A null line means that the row makes no claim about the log, not that the log must be
        // empty.
        if (c.line) {
            EXPECT_TRUE(capture.Has(c.line)) << c.line;
        }
    }
    Cvar::SetValue("logs.level.glconfig", "notice");
    for (const char* name : {"r_glMajorVersion", "r_glMinorVersion", "r_glProfile"}) {
        Cvar_Set(name, "");
    }
    // "0" is the neutral value here, not the empty string used for the other three: it leaves the
    // preferred bit count alone.
    Cvar_Set("r_colorbits", "0");
}

TEST(Detection, ModeTable) {
    int w = 0, h = 0;
    EXPECT_TRUE(GLimp_GetModeInfo(0, w, h));
    EXPECT_EQ(w, 320);
    EXPECT_TRUE(GLimp_GetModeInfo(19, w, h));
    EXPECT_EQ(w, 2560);
    EXPECT_EQ(h, 1600);
    // Index 19 is the last entry, so 20 is the first one past the table. Negative numbers are
    // refused as well.
    EXPECT_FALSE(GLimp_GetModeInfo(20, w, h));
    EXPECT_FALSE(GLimp_GetModeInfo(-3, w, h));
    EXPECT_STREQ(GLimp_ModeLabel(12), "1360x768  (16:9)");
}

TEST(Detection, AvailableModesSortByAspectThenArea) {
    const float wide = 16.0f / 9.0f;
    // A negative result puts the first mode ahead. 1920x1080 matches 16:9 exactly while 1280x1024
    // has a ratio of 1.25, so the nearer shape wins although its area is larger. With equal shapes
    // the smaller area comes first.
    EXPECT_LT(GLimp_CompareModes(1920, 1080, 1280, 1024, wide), 0);
    EXPECT_GT(GLimp_CompareModes(1920, 1080, 1280, 720, wide), 0);
    EXPECT_EQ(GLimp_BuildModeList({{1280, 1024}, {1920, 1080}, {1280, 720}}, wide), "1280x720 1920x1080 1280x1024 ");
    EXPECT_EQ(GLimp_BuildModeList({}, wide), "");
    // The list text holds at most 1023 characters; what does not fit is left out.
    std::vector<std::pair<int, int>> many(128, {10000, 10000});
    std::string text = GLimp_BuildModeList(many, 1.0f);
    EXPECT_LT(text.size(), 1024u);
    // One entry, "10000x10000 ", is 12 characters with its trailing space, so 128 of them would
    // need 1536. At most 85 fit, which makes 1020 characters. A remainder of zero shows that no
    // entry was cut in the middle.
    EXPECT_EQ(text.size() % 12, 0u);
}

// A message has to pass both the mode and the minimum severity. Mode 0 stops even a high error;
// mode 1 lets it through but stops a performance message, which passes with mode 5. A notification
// fails a minimum of 2 and passes 1. Unknown type and severity values are still reported, under
// fallback names, and rank high enough for a minimum of 2 but not 3.
TEST(Detection, DebugMessagesFilteredByModeAndSeverity) {
    struct Case {
        GLenum type;
        GLenum severity;
        int mode;
        int minimum;
        bool accepted;
        const char* line;
    };
    const Case cases[] = {
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, 0, 2, false, nullptr},
        {GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, 1, 2, true, "DEBUG_TYPE_ERROR: severity: high msg: m"},
        {GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_HIGH, 1, 2, false, nullptr},
        {GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM, 5, 2, true, "DEBUG_TYPE_PERFORMANCE: severity: med msg: m"},
        {GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION, 7, 2, false, nullptr},
        {GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION, 7, 1, true,
         "DEBUG_TYPE_MARKER: severity: notification msg: m"},
        {0x1234, 0x4321, 7, 2, true, "DEBUG_TYPE_UNKNOWN: severity: none msg: m"},
        {0x1234, 0x4321, 7, 3, false, nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(GLimp_DebugMessageAccepted(c.type, c.severity, c.mode, c.minimum, &line, "m"), c.accepted);
        // Rejected rows carry no text, so whatever the call leaves in the string is not checked
        // for them.
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
    }
}
