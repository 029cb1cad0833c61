#pragma once

// The window layer, GL driver detection and the extension probes, private
// to gl/ and the renderer's start-up.

#include <string>
#include <utility>
#include <vector>

#include "renderer/gl/gl.h"

// Where users are sent to report a context without a version text.
#define KORVAN_BUG_REPORT_URL "https://korvan.invalid/bugs/broken-gl-context"

enum class GLProfile : int { UNSET = 0, COMPATIBILITY = 1, CORE = 2 };

struct GLContextDescription {
    int major = 0;
    int minor = 0;
    GLProfile profile = GLProfile::UNSET;
    int colorBits = 0;
    friend bool operator==(const GLContextDescription&, const GLContextDescription&) = default;
};

enum class GLDriverVendor : int { UNKNOWN = 0, ATI = 1, INTEL = 2, MESA = 3, NVIDIA = 4 };
enum class GLHardwareVendor : int {
    UNKNOWN = 0,
    SOFTWARE = 1,
    TRANSLATION = 2,
    ARM = 3,
    ATI = 4,
    BROADCOM = 5,
    INTEL = 6,
    NVIDIA = 7,
};

std::string GLimp_ContextDescription(const GLContextDescription& description);
int GLimp_Init(int mode, bool fullscreen, bool bordered);
int GLimp_SetMode(int mode, bool fullscreen, bool bordered);
bool GLimp_SetWindowForContext(bool fullscreen, bool bordered, const GLContextDescription& description);
bool GLimp_CreateWindow(bool fullscreen, bool bordered, const GLContextDescription& description);
bool GLimp_TryContext(bool fullscreen, bool bordered, const char* label, const GLContextDescription& description);
bool GLimp_CreateContext(const GLContextDescription& description);
void GLimp_DestroyWindow();
// The custom description from r_glProfile, r_glMajorVersion,
// r_glMinorVersion and r_colorbits against the preferred one.
GLContextDescription GLimp_CustomContext(const GLContextDescription& preferred, bool glewCore);
void GLimp_ParseVersion(const char* text, int& major, int& minor);
int GLimp_ModeCount();
const char* GLimp_ModeLabel(int mode);
bool GLimp_GetModeInfo(int mode, int& width, int& height);

void GLimp_Minimize();
bool GLimp_DetectAvailableModes();
int GLimp_CompareModes(int wa, int ha, int wb, int hb, float displayAspect);
// The text of r_availableModes for these sizes, sorted.
std::string GLimp_BuildModeList(std::vector<std::pair<int, int>> sizes, float displayAspect);
// Whether the debug message passes r_glDebugMode and r_glDebugSeverity; the
// log line is stored when it does.
bool GLimp_DebugMessageAccepted(GLenum type, GLenum severity, int mode, int minimumSeverity, std::string* line,
                                const char* message);
void GLAPIENTRY GLimp_DebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                    const GLchar* message, const void* user);

// Driver and hardware detection.
const char* GL_DriverVendorName(int vendor);
const char* GL_HardwareVendorName(int vendor);
void R_DetectGLVendors(const char* vendor, const char* renderer, const char* version, int& driverVendor,
                       int& hardwareVendor);
void R_DetectGLVendors();
void GLimp_LogDriverClass(bool forced);
void GLimp_LogHardwareClass(bool forced);
// The class step: R300 class for AMD below OpenGL 3+, then the forcing.
void GLimp_ClassifyAndForce();
void GLimp_LatchWorkarounds();

// The extension list and the probes.
void GLimp_ReadExtensionList();
bool GLimp_CheckExtension(int flags, bool available, const char* name, bool enabled);
void GLimp_InitExtensions();
void R_GfxInfo_f();
// Whether a Mesa 24.1.0-24.1.6 or 24.2.0 version text is named; the matched
// text ("Mesa 24.", entry prefix, digit) is stored.
bool GLimp_MesaBindlessVeto(const char* version, std::string* matched);

constexpr int EXT_REQUIRED = 2;
constexpr int EXT_CORE = 4;
