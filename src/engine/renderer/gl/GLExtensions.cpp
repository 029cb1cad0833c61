/*
 * Settles which OpenGL extensions and limits the renderer works with. Console switches, driver
 * workarounds and what the driver offers meet in GLimp_CheckExtension, whose answers go into the
 * capability fields of glConfig2 and into its lists of enabled and missing names.
 * GLimp_InitExtensions runs the whole probe in a fixed order, since later decisions build on
 * earlier answers. GLimp_ReadExtensionList has to run before it, because one extension is looked
 * up in the text it gathers. R_GfxInfo_f later prints the stored results.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "renderer/gl/GLimp.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

const Log::Logger& logger = GLConfigLogger();

// Each entry becomes a variable named "r_" plus the entry, and its position here is its position
// in Switches::flags. A switch need not carry the name of the extension it governs:
// ext_texture_float controls ARB_texture_float, and khr_debug controls ARB_debug_output.
constexpr const char* switchNames[] = {
    "arb_bindless_texture", "arb_buffer_storage", "arb_compute_shader", "arb_depth_clamp",
    "arb_framebuffer_object", "arb_explicit_uniform_location", "arb_gpu_shader5", "arb_half_float_pixel",
    "arb_half_float_vertex", "arb_indirect_parameters", "arb_internalformat_query2", "arb_map_buffer_range",
    "arb_multi_draw_indirect", "arb_shader_draw_parameters", "arb_shader_atomic_counters",
    "arb_shader_atomic_counter_ops", "arb_shader_image_load_store", "arb_shader_storage_buffer_object",
    "arb_shading_language_420pack", "arb_sync", "arb_texture_gather", "arb_uniform_buffer_object",
    "ext_draw_buffers", "ext_gpu_shader4", "ext_texture_float", "ext_texture_integer", "ext_texture_rg",
    "khr_debug", "khr_shader_subgroup",
};

std::string ExtensionName(const char* switchName) {
    // "arb_sync" names GL_ARB_sync: the vendor prefix in capitals.
    std::string name = switchName;
    for (size_t i = 0; i < name.size() && name[i] != '_'; i++) {
        // toupper is undefined for negative values other than EOF, hence the detour through
        // unsigned char.
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
    return name;
}

// Owns the console variables behind the extension checks. They are held by pointer, so a growing
// vector does not move them, and flags[i] belongs to switchNames[i].
struct Switches {
    std::vector<std::unique_ptr<Cvar::Cvar<bool>>> flags;
    std::unique_ptr<Cvar::Range<Cvar::Cvar<float>>> anisotropic;
    Switches() {
        for (const char* name : switchNames) {
            flags.push_back(std::make_unique<Cvar::Cvar<bool>>(
                std::string("r_") + name, "Use GL_" + ExtensionName(name) + " if available", 0, true));
            // The anisotropy variable is created right after this entry, which fixes its place in
            // the order of creation. If the entry left the list, the pointer would stay null and
            // Latch would dereference it.
            if (std::strcmp(name, "ext_gpu_shader4") == 0) {
                anisotropic = std::make_unique<Cvar::Range<Cvar::Cvar<float>>>(
                    "r_ext_texture_filter_anisotropic",
                    "Use GL_EXT_texture_filter_anisotropic if available: anisotropy value", 0, 4.0f, 0.0f, 16.0f);
            }
        }
    }
    // Looks the name up by exact text. An unknown name yields false, so a misspelt switch quietly
    // turns its extension off instead of failing.
    bool On(const char* name) const {
        for (size_t i = 0; i < std::size(switchNames); i++) {
            if (std::strcmp(switchNames[i], name) == 0) {
                return flags[i]->Get();
            }
        }
        return false;
    }
    // GLimp_InitExtensions calls this before it reads any switch, so the whole probe works from
    // the freshly latched values.
    void Latch() {
        for (auto& f : flags) {
            Cvar::Latch(*f);
        }
        Cvar::Latch(*anisotropic);
    }
};

// Built during static initialisation. That works regardless of order with respect to switchNames,
// which is a compile-time constant.
Switches switches;

// Puts a blank between names and none at either end: "ARB_sync" on an empty list gives
// "GL_ARB_sync", and a second name follows after one blank.
void AppendName(std::string& list, const char* name) {
    if (!list.empty()) {
        list += ' ';
    }
    list += "GL_";
    list += name;
}

bool IsMesa() {
    return glConfig2.driverVendor == static_cast<int>(GLDriverVendor::MESA);
}

}  // namespace

// Returns true only for an extension that is both present and enabled. A present but disabled one
// is logged as ignored and enters neither list; an absent one enters the missing list even if it
// was disabled. The name is passed without its "GL_" prefix. Callers store the answer, so each
// call also decides what R_GfxInfo_f shows.
bool GLimp_CheckExtension(int flags, bool available, const char* name, bool enabled) {
    // With EXT_CORE, a core profile counts as proof by itself, because drivers need not list an
    // extension whose features are already part of core. With available false, EXT_CORE set and a
    // core profile active, present is true.
    bool present = available || ((flags & EXT_CORE) && glConfig2.glCoreProfile);
    // This comes before the EXT_REQUIRED test, so a required extension passed with enabled false
    // would be ignored as well. The callers here pass true for required ones.
    if (present && !enabled) {
        logger.Notice("...ignoring optional extension GL_%s.", name);
        return false;
    }
    if (present) {
        logger.Notice((flags & EXT_REQUIRED) ? "...using required extension GL_%s." : "...using optional extension GL_%s.",
                      name);
        AppendName(glConfig2.glEnabledExtensionsString, name);
        return true;
    }
    // Reached only when the extension is absent, and then fatal whatever enabled says.
    if (flags & EXT_REQUIRED) {
        Sys::Error("Missing required extension GL_%s.", name);
    }
    logger.Notice("...missing optional extension GL_%s.", name);
    AppendName(glConfig2.glMissingExtensionsString, name);
    return false;
}

// Leaves the names in glConfig2.glExtensionsString, separated by blanks, whichever query was used.
// If the single-string query fails, the string stays empty. GLimp_InitExtensions searches this
// text for GL_KHR_shader_subgroup.
void GLimp_ReadExtensionList() {
    glConfig2.glExtensionsString.clear();
    // Type 2 is what R_GfxInfo_f reports as an OpenGL 3.x context. Core profiles dropped the
    // single GL_EXTENSIONS string, so names are fetched there one by one.
    if (glConfig.driverType == 2) {
        GLint count = 0;
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        logger.Debug("Found %d OpenGL extensions.", count);
        for (GLint i = 0; i < count; i++) {
            const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
            if (!name) {
                logger.Warn("Error when fetching OpenGL extension list.");
                // One failed name does not end the loop; the remaining ones are still collected.
                continue;
            }
            if (i > 0) {
                glConfig2.glExtensionsString += ' ';
            }
            glConfig2.glExtensionsString += name;
        }
        logger.Debug("OpenGL extensions found: %s", glConfig2.glExtensionsString);
    } else {
        const char* text = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        if (!text) {
            logger.Warn("Error when fetching OpenGL extension list.");
            return;
        }
        int blanks = 0;
        for (const char* p = text; *p; p++) {
            blanks += *p == ' ';
        }
        logger.Debug("Found %d OpenGL extensions.", blanks);
        logger.Debug("OpenGL extensions found: %s", text);
        glConfig2.glExtensionsString = text;
    }
}

// True for version texts with Mesa 24.1.0 to 24.1.6 or 24.2.0. For "4.6 Mesa 24.1.3", rest is
// "1.3": the prefix "1." fits, '3' is among its digits, and matched becomes "Mesa 24.1.3". For
// "Mesa 24.2.1" the second entry fits but '1' is not in "0", so the answer is false. matched may
// be null and is left untouched when the answer is false.
bool GLimp_MesaBindlessVeto(const char* version, std::string* matched) {
    const char* at = Q_StrCaseFind(version, "Mesa 24.");
    if (!at) {
        return false;
    }
    const char* rest = at + std::strlen("Mesa 24.");
    struct Entry {
        const char* prefix;
        const char* digits;
    };
    for (const Entry& e : {Entry{"1.", "0123456"}, Entry{"2.", "0"}}) {
        // A match also proves that rest has two characters before its end, so reading rest[2]
        // below stays within the string, at worst on the terminator.
        if (std::strncmp(rest, e.prefix, 2) != 0) {
            continue;
        }
        char digit = rest[2];
        // strchr also finds the terminating zero, so without the test on digit a text ending in
        // "24.1." would count as a match.
        if (digit && std::strchr(e.digits, digit)) {
            if (matched) {
                *matched = fmt::sprintf("%s%s%c", "Mesa 24.", e.prefix, digit);
            }
            return true;
        }
    }
    return false;
}

// Needs a current context, and the vendor, driver, version and profile fields of glConfig and
// glConfig2 already filled in, because the workarounds and core checks read them. Limits are
// queried first, since later choices use them.
void GLimp_InitExtensions() {
    logger.Notice("Initializing OpenGL extensions");
    switches.Latch();
    GLCapabilities& c = glConfig2;
    // GLimp_CheckExtension only appends, so without clearing, a second initialisation would list
    // names twice.
    c.glEnabledExtensionsString.clear();
    c.glMissingExtensionsString.clear();

    // Debug output needs the khr_debug switch and r_glDebugProfile both on.
    if (GLimp_CheckExtension(0, GLEW_ARB_debug_output, "ARB_debug_output",
                             switches.On("khr_debug") && r_glDebugProfile.Get())) {
        glDebugMessageCallbackARB(GLimp_DebugCallback, nullptr);
        // Synchronous output makes the callback run inside the GL call that caused the message, so
        // a breakpoint there shows the culprit on the stack.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_ARB);
    }

    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &c.maxVertexUniforms);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &c.maxVertexAttribs);
    // 360 components are held back and each bone takes 16. With 4096 components, 3736 / 16 gives
    // 233 bones; with 1024, 664 / 16 gives 41. Fewer than 360 would go negative and is clamped to
    // 0, and from 4456 components on the cap of 256 applies.
    c.maxVertexSkinningBones = std::clamp((c.maxVertexUniforms - 360) / 16, 0, 256);
    // At least 192 components must remain, which is 12 bones, so 552 is the smallest limit that
    // passes. R_GfxInfo_f reports skinning as missing below that.
    c.vboVertexSkinningAvailable = IntOf(Vars().r_vboVertexSkinning) != 0 && c.maxVertexUniforms - 360 > 191;

    // Core profiles have no ARB assembly programs, so these limits are queried only outside them.
    // maxAluInstructions is used again below to recognise a chip.
    if (!c.glCoreProfile) {
        GLimp_CheckExtension(EXT_REQUIRED, GLEW_ARB_fragment_program, "ARB_fragment_program", true);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB, &c.maxAluInstructions);
        glGetProgramivARB(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB, &c.maxTexIndirections);
    }

    const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    // A null answer becomes an empty string, which then fails the parse, warns and gives version
    // 0.
    Q_strncpyz(c.shadingLanguageVersionString, glsl ? glsl : "", sizeof(c.shadingLanguageVersionString));
    int major = 0, minor = 0;
    if (std::sscanf(c.shadingLanguageVersionString, "%i.%i", &major, &minor) != 2) {
        logger.Warn("unrecognized shading language version string format");
    }
    // "4.60" followed by vendor text gives 460, and "1.20" gives 120. Text after the two numbers
    // is ignored.
    c.shadingLanguageVersion = major * 100 + minor;
    logger.Notice("...using shading language version %i", c.shadingLanguageVersion);

    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &c.maxTextureUnits);
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glConfig.maxTextureSize);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &c.max3DTextureSize);
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &c.maxCubeMapTextureSize);
    struct Limit {
        int* value;
        const char* text;
    };
    // Each entry pairs the address of a limit with its warning, so a negative answer is corrected
    // in the configuration itself. The loop must precede the messages below and anything else that
    // uses these limits.
    for (const Limit& l : {Limit{&c.maxTextureUnits, "Bad GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS value: %d"},
                           Limit{&glConfig.maxTextureSize, "Bad GL_MAX_TEXTURE_SIZE value: %d"},
                           Limit{&c.max3DTextureSize, "Bad GL_MAX_3D_TEXTURE_SIZE value: %d"},
                           Limit{&c.maxCubeMapTextureSize, "Bad GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB value: %d"}}) {
        if (*l.value < 0) {
            Log::Warn(l.text, *l.value);
            *l.value = 0;
        }
    }
    logger.Notice("...using up to %d texture size.", glConfig.maxTextureSize);
    logger.Notice("...using up to %d 3D texture size.", c.max3DTextureSize);
    logger.Notice("...using up to %d cube map texture size.", c.maxCubeMapTextureSize);
    logger.Notice("...using up to %d texture units.", c.maxTextureUnits);

    // EXT_CORE marks features that a core profile brings along, so they pass even if the driver
    // does not list them. The checks without it rely on what the driver reports.
    c.textureHalfFloatAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_half_float_pixel, "ARB_half_float_pixel", switches.On("arb_half_float_pixel"));
    c.textureFloatAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_texture_float, "ARB_texture_float", switches.On("ext_texture_float"));
    c.internalFormatQuery2Available = GLimp_CheckExtension(0, GLEW_ARB_internalformat_query2, "ARB_internalformat_query2",
                                                           switches.On("arb_internalformat_query2"));
    // Three states come out of this: 1 for supported, 0 for not or only with a caveat, and -1 when
    // the driver cannot be asked. R_GfxInfo_f shows -1 as assumed to be available.
    if (c.internalFormatQuery2Available) {
        GLint64 answer = 0;
        glGetInternalformati64v(GL_TEXTURE_2D, GL_RGBA16, GL_FRAMEBUFFER_BLEND, 1, &answer);
        // The answer is accepted as a support enum or as a plain 0 or 1. Any other value leaves
        // the field as it was.
        if (answer == GL_FULL_SUPPORT || answer == 1) {
            c.textureRGBA16BlendAvailable = 1;
        } else if (answer == 0 || answer == GL_CAVEAT_SUPPORT) {
            c.textureRGBA16BlendAvailable = 0;
        }
    } else {
        c.textureRGBA16BlendAvailable = -1;
    }
    // Runs after the query so that it can override both 1 and -1. Hardware type 1 is what
    // R_GfxInfo_f calls ATI R300.
    if (R_Workaround(Workaround::MESA_ATI_RV300_DISABLE_RGBA16_BLEND) && c.textureRGBA16BlendAvailable != 0 &&
        glConfig.hardwareType == 1) {
        c.textureRGBA16BlendAvailable = 0;
    }
    c.gpuShader4Available =
        GLimp_CheckExtension(EXT_CORE, GLEW_EXT_gpu_shader4, "EXT_gpu_shader4", switches.On("ext_gpu_shader4"));
    c.gpuShader5Available =
        GLimp_CheckExtension(0, GLEW_ARB_gpu_shader5, "ARB_gpu_shader5", switches.On("arb_gpu_shader5"));
    // The check stands before the && so that it always runs and the extension is logged and
    // listed, even when gpuShader4Available is false. That field has to be set first.
    c.textureIntegerAvailable = GLimp_CheckExtension(EXT_CORE, GLEW_EXT_texture_integer, "EXT_texture_integer",
                                                     switches.On("ext_texture_integer")) &&
                                c.gpuShader4Available;
    c.textureRGAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_texture_rg, "ARB_texture_rg", switches.On("ext_texture_rg"));

    // The workaround clears the local flag rather than skipping the check, so a driver that does
    // offer the extension is still logged as ignoring it.
    bool gather = switches.On("arb_texture_gather");
    if (R_Workaround(Workaround::NVIDIA_V340_DISABLE_TEXTURE_GATHER) &&
        glConfig2.driverVendor == static_cast<int>(GLDriverVendor::NVIDIA) &&
        Q_StrCaseFind(glConfig.version_string, " NVIDIA 340.")) {
        logger.Warn("Found buggy Nvidia 340 driver, disabling ARB_texture_gather. ");
        gather = false;
    }
    c.textureGatherAvailable = GLimp_CheckExtension(0, GLEW_ARB_texture_gather, "ARB_texture_gather", gather);

    // OpenGL takes flat-shaded values from the last vertex by default. This switches the whole
    // context to the first one, so it affects every later draw with flat inputs.
    if (R_Workaround(Workaround::INTEL_USE_FIRST_PROVOKING_VERTEX) &&
        glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::INTEL)) {
        if (GLimp_CheckExtension(0, GLEW_ARB_provoking_vertex, "ARB_provoking_vertex", true)) {
            logger.Warn("Found Intel hardware and driver with ARB_provoking_vertex, using first vertex convention.");
            glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
        }
    }

    glConfig.textureCompression = 0;
    if (GLimp_CheckExtension(EXT_REQUIRED, GLEW_EXT_texture_compression_s3tc, "EXT_texture_compression_s3tc", true)) {
        glConfig.textureCompression = 1;
    }
    c.textureCompressionRGTCAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_texture_compression_rgtc, "ARB_texture_compression_rgtc", true);

    // Cleared first, so that a failed check does not leave values from an earlier initialisation.
    c.textureAnisotropyAvailable = false;
    c.textureAnisotropy = 0.0f;
    float anisotropy = switches.anisotropic->Get();
    if (GLimp_CheckExtension(0, GLEW_EXT_texture_filter_anisotropic, "EXT_texture_filter_anisotropic",
                             anisotropy > 0.0f)) {
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &c.maxTextureAnisotropy);
        // The wish is limited by the driver's maximum and then raised to at least 1. A wish of 4
        // gives 4 where the driver allows 16 and 2 where it allows 2, while 0.5 gives 1. A wish of
        // 0 never gets here, because it disables the extension.
        c.textureAnisotropy = std::max(1.0f, std::min(c.maxTextureAnisotropy, anisotropy));
        c.textureAnisotropyAvailable = true;
    }

    bool halfFloatVertex = switches.On("arb_half_float_vertex");
    // vetoed starts from the user's switch and may then be set by a workaround. The hardware tests
    // run only if the switch is on and the driver is Mesa.
    bool vetoed = !halfFloatVertex;
    if (halfFloatVertex && IsMesa()) {
        if (glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::ATI)) {
            std::string chip;
            for (const char* name : {"R300", "R350", "R360", "RV350", "RV360", "RV370", "RV380"}) {
                // The prefix is the first argument: a renderer string starting with "ATI RV350"
                // selects RV350. The first match ends the search.
                if (Str::StartsWith(fmt::sprintf("ATI %s", name), glConfig.renderer_string)) {
                    chip = name;
                    break;
                }
            }
            // Catches chips of the same family whose renderer string is not in the list. It
            // depends on the instruction limit read earlier, which is queried only outside a core
            // profile.
            if (chip.empty() && glConfig.hardwareType == 1 && c.maxAluInstructions == 64) {
                chip = "unknown ATI RV3xx";
            }
            if (!chip.empty() && R_Workaround(Workaround::MESA_ATI_RV300_USE_FLOAT_VERTEX)) {
                logger.Notice("Found slow Mesa half-float vertex implementation with %s hardware, disabling "
                              "ARB_half_float_vertex.",
                              chip);
                vetoed = true;
            }
        } else if (glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::BROADCOM) &&
                   Str::StartsWith("VC4 ", glConfig.renderer_string) &&
                   R_Workaround(Workaround::MESA_BROADCOM_VC4_USE_FLOAT_VERTEX)) {
            logger.Notice("Found slow Mesa half-float vertex implementation with Broadcom VC4 hardware, disabling "
                          "ARB_half_float_vertex.");
            vetoed = true;
        }
    }
    // Passing the veto as enabled matters under a core profile: EXT_CORE alone would make the
    // extension present, and only this flag turns it down.
    c.halfFloatVertexAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_half_float_vertex, "ARB_half_float_vertex", !vetoed);
    if (vetoed) {
        logger.Notice("Missing half-float vertex, using float vertex instead.");
    }

    // Without the workaround, ARB_framebuffer_object is mandatory and its switch is not consulted.
    // With it, an absent or switched-off ARB version falls back to the two EXT extensions, which
    // are then mandatory themselves. Two are needed because blitting is part of the ARB extension
    // but separate in the EXT family.
    if (!R_Workaround(Workaround::MISSING_ARB_FBO_USE_EXT_FBO)) {
        GLimp_CheckExtension(EXT_REQUIRED | EXT_CORE, GLEW_ARB_framebuffer_object, "ARB_framebuffer_object", true);
    } else if (!GLimp_CheckExtension(EXT_CORE, GLEW_ARB_framebuffer_object, "ARB_framebuffer_object",
                                     switches.On("arb_framebuffer_object"))) {
        GLimp_CheckExtension(EXT_REQUIRED, GLEW_EXT_framebuffer_object, "EXT_framebuffer_object", true);
        GLimp_CheckExtension(EXT_REQUIRED, GLEW_EXT_framebuffer_blit, "EXT_framebuffer_blit", true);
        logger.Warn("Missing ARB_framebuffer_object, using EXT_framebuffer_object with EXT_framebuffer_blit instead.");
    }
    // R_CreateFBO checks sizes against the first limit, and the attach functions check their index
    // against the second.
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &c.maxRenderbufferSize);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &c.maxColorAttachments);

    c.drawBuffersAvailable = false;
    // The switch alone decides here; no extension is checked, so neither list gets a name. With
    // the switch off, maxDrawBuffers is not refreshed, so test drawBuffersAvailable before using
    // it.
    if (switches.On("ext_draw_buffers")) {
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &c.maxDrawBuffers);
        c.drawBuffersAvailable = true;
    }

    // A driver can list ARB_get_program_binary and still offer no format to store programs in.
    // Passing formats > 0 as enabled treats that case as unavailable. The count starts at 0, so a
    // failed query has the same result.
    GLint formats = 0;
    glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats == 0) {
        logger.Notice("...no program binary formats");
    }
    c.getProgramBinaryAvailable = GLimp_CheckExtension(0, GLEW_ARB_get_program_binary, "ARB_get_program_binary", formats > 0);
    // No EXT_CORE here: buffer storage joined core in OpenGL 4.4 and compute shaders in 4.3, while
    // core profiles begin at 3.2, so the profile alone proves nothing.
    c.bufferStorageAvailable =
        GLimp_CheckExtension(0, GLEW_ARB_buffer_storage, "ARB_buffer_storage", switches.On("arb_buffer_storage"));
    c.uniformBufferObjectAvailable = GLimp_CheckExtension(EXT_CORE, GLEW_ARB_uniform_buffer_object,
                                                          "ARB_uniform_buffer_object", switches.On("arb_uniform_buffer_object"));
    c.mapBufferRangeAvailable = GLimp_CheckExtension(EXT_CORE, GLEW_ARB_map_buffer_range, "ARB_map_buffer_range",
                                                     switches.On("arb_map_buffer_range"));
    c.syncAvailable = GLimp_CheckExtension(EXT_CORE, GLEW_ARB_sync, "ARB_sync", switches.On("arb_sync"));
    c.depthClampAvailable =
        GLimp_CheckExtension(EXT_CORE, GLEW_ARB_depth_clamp, "ARB_depth_clamp", switches.On("arb_depth_clamp"));
    c.computeShaderAvailable =
        GLimp_CheckExtension(0, GLEW_ARB_compute_shader, "ARB_compute_shader", switches.On("arb_compute_shader"));

    // Starts from the switch and can only be turned off. The Mesa test comes first, so ATI
    // hardware running on Mesa is judged by its Mesa version and never reaches the AMD rule below.
    bool bindless = switches.On("arb_bindless_texture");
    if (bindless) {
        std::string matched;
        if (IsMesa()) {
            // The version is tested before the workaround is consulted, and matched carries the
            // version found into the log line.
            if (GLimp_MesaBindlessVeto(glConfig.version_string, &matched) &&
                R_Workaround(Workaround::MESA_V241_DISABLE_BINDLESS_TEXTURE)) {
                logger.Notice("^1Found buggy %s driver, disabling ARB_bindless_texture.", matched);
                bindless = false;
            }
        } else if (glConfig2.hardwareVendor == static_cast<int>(GLHardwareVendor::ATI) &&
                   R_Workaround(Workaround::AMD_OGLP_DISABLE_BINDLESS_TEXTURE)) {
            logger.Notice("^1Found buggy AMD OGLP driver, disabling ARB_bindless_texture.");
            bindless = false;
        }
    }
    c.bindlessTexturesAvailable = GLimp_CheckExtension(0, GLEW_ARB_bindless_texture, "ARB_bindless_texture", bindless);
    c.shaderDrawParametersAvailable = GLimp_CheckExtension(0, GLEW_ARB_shader_draw_parameters, "ARB_shader_draw_parameters",
                                                           switches.On("arb_shader_draw_parameters"));
    c.SSBOAvailable = GLimp_CheckExtension(0, GLEW_ARB_shader_storage_buffer_object, "ARB_shader_storage_buffer_object",
                                           switches.On("arb_shader_storage_buffer_object"));
    c.multiDrawIndirectAvailable = GLimp_CheckExtension(0, GLEW_ARB_multi_draw_indirect, "ARB_multi_draw_indirect",
                                                        switches.On("arb_multi_draw_indirect"));
    c.shadingLanguage420PackAvailable = GLimp_CheckExtension(0, GLEW_ARB_shading_language_420pack,
                                                             "ARB_shading_language_420pack",
                                                             switches.On("arb_shading_language_420pack"));
    c.explicitUniformLocationAvailable = GLimp_CheckExtension(0, GLEW_ARB_explicit_uniform_location,
                                                              "ARB_explicit_uniform_location",
                                                              switches.On("arb_explicit_uniform_location"));
    c.shaderImageLoadStoreAvailable = GLimp_CheckExtension(0, GLEW_ARB_shader_image_load_store,
                                                           "ARB_shader_image_load_store",
                                                           switches.On("arb_shader_image_load_store"));
    c.shaderAtomicCountersAvailable = GLimp_CheckExtension(0, GLEW_ARB_shader_atomic_counters,
                                                           "ARB_shader_atomic_counters",
                                                           switches.On("arb_shader_atomic_counters"));
    c.shaderAtomicCounterOpsAvailable = GLimp_CheckExtension(0, GLEW_ARB_shader_atomic_counter_ops,
                                                             "ARB_shader_atomic_counter_ops",
                                                             switches.On("arb_shader_atomic_counter_ops"));
    c.indirectParametersAvailable = GLimp_CheckExtension(0, GLEW_ARB_indirect_parameters, "ARB_indirect_parameters",
                                                         switches.On("arb_indirect_parameters"));
    // All ten features are required, so a single missing extension, switch or workaround disables
    // the material system. On Mesa 24.1.3 with its workaround active, for example, the cleared
    // bindless flag is enough. This has to follow the checks above. Atomic counter operations are
    // not among the conditions.
    c.materialSystemAvailable = c.shaderDrawParametersAvailable && c.SSBOAvailable && c.multiDrawIndirectAvailable &&
                                c.bindlessTexturesAvailable && c.computeShaderAvailable &&
                                c.shadingLanguage420PackAvailable && c.explicitUniformLocationAvailable &&
                                c.shaderImageLoadStoreAvailable && c.indirectParametersAvailable &&
                                c.shaderAtomicCountersAvailable;

    // Availability is taken from the gathered extension text, so GLimp_ReadExtensionList must have
    // filled it for this context.
    bool subgroupListed = glConfig2.glExtensionsString.find("GL_KHR_shader_subgroup") != std::string::npos;
    c.shaderSubgroupAvailable =
        GLimp_CheckExtension(0, subgroupListed, "KHR_shader_subgroup", switches.On("khr_shader_subgroup"));
    if (c.shaderSubgroupAvailable) {
        constexpr GLenum SUBGROUP_SUPPORTED_FEATURES = 0x9534;
        // Starts at 0, so a query that fails leaves every subgroup feature off.
        GLint features = 0;
        glGetIntegerv(SUBGROUP_SUPPORTED_FEATURES, &features);
        // Each feature is one bit of the mask. A value of 143 is 128 + 8 + 4 + 2 + 1 and turns on
        // quad, ballot, arithmetic, vote and basic, but neither shuffle. Bit 64 is not read. When
        // the extension is unavailable these fields are not written at all, so test
        // shaderSubgroupAvailable first.
        c.shaderSubgroupBasic = features & 1;
        c.shaderSubgroupVote = features & 2;
        c.shaderSubgroupArithmetic = features & 4;
        c.shaderSubgroupBallot = features & 8;
        c.shaderSubgroupShuffle = features & 16;
        c.shaderSubgroupShuffleRelative = features & 32;
        c.shaderSubgroupQuad = features & 128;
        if (Log::DefaultLogger().IsEnabled(Log::Level::NOTICE)) {
            Log::Notice("Supported subgroup extensions: basic: %s, vote: %s, arithmetic: %s, ballot: %s, shuffle: "
                        "%s, shuffle_relative: %s, quad: %s",
                        c.shaderSubgroupBasic ? "1" : "0", c.shaderSubgroupVote ? "1" : "0",
                        c.shaderSubgroupArithmetic ? "1" : "0", c.shaderSubgroupBallot ? "1" : "0",
                        c.shaderSubgroupShuffle ? "1" : "0", c.shaderSubgroupShuffleRelative ? "1" : "0",
                        c.shaderSubgroupQuad ? "1" : "0");
        }
    }
    if (!glConfig.smpActive) {
        GL_CheckErrors();
    }
}

// Reports what initialisation stored instead of querying GL again, so limits that were never
// queried must stay behind the same conditions here. The colour marks the verdict: green for the
// good case, yellow for unknown or assumed, red for missing or a lesser path.
void R_GfxInfo_f() {
    const GLCapabilities& c = glConfig2;
    const std::string green = Color::ToEscapeString(Color::Rgba{0, 1, 0, 1});
    const std::string yellow = Color::ToEscapeString(Color::Rgba{1, 1, 0, 1});
    const std::string red = Color::ToEscapeString(Color::Rgba{1, 0, 0, 1});
    Log::Notice("%sOpenGL hardware vendor: %s", c.hardwareVendor == 0 ? yellow : green,
                GL_HardwareVendorName(c.hardwareVendor));
    Log::Notice("%sOpenGL driver vendor: %s", c.driverVendor == 0 ? yellow : green, GL_DriverVendorName(c.driverVendor));
    Log::Notice("GL_VENDOR: %s", glConfig.vendor_string);
    Log::Notice("GL_RENDERER: %s", glConfig.renderer_string);
    Log::Notice("GL_VERSION: %s", glConfig.version_string);
    Log::Debug("GL_EXTENSIONS: %s", c.glExtensionsString);
    Log::Notice("GL_MAX_TEXTURE_SIZE: %d", glConfig.maxTextureSize);
    Log::Notice("GL_MAX_3D_TEXTURE_SIZE: %d", c.max3DTextureSize);
    Log::Notice("GL_MAX_CUBE_MAP_TEXTURE_SIZE: %d", c.maxCubeMapTextureSize);
    Log::Notice("GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS: %d", c.maxTextureUnits);
    Log::Notice("GL_SHADING_LANGUAGE_VERSION: %s", c.shadingLanguageVersionString);
    Log::Notice("GL_MAX_VERTEX_UNIFORM_COMPONENTS %d", c.maxVertexUniforms);
    Log::Notice("GL_MAX_VERTEX_ATTRIBS %d", c.maxVertexAttribs);
    // Matches the condition under which GLimp_InitExtensions reads these two limits.
    if (!c.glCoreProfile) {
        Log::Notice("GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB: %d", c.maxAluInstructions);
        Log::Notice("GL_MAX_PROGRAM_NATIVE_TEX_INDIRECTIONS_ARB: %d", c.maxTexIndirections);
    }
    if (c.drawBuffersAvailable) {
        Log::Notice("GL_MAX_DRAW_BUFFERS: %d", c.maxDrawBuffers);
    }
    if (c.textureAnisotropyAvailable) {
        // This is the driver's maximum, not the possibly lower textureAnisotropy that was chosen.
        Log::Notice("GL_TEXTURE_MAX_ANISOTROPY_EXT: %f", c.maxTextureAnisotropy);
    }
    Log::Notice("GL_MAX_RENDERBUFFER_SIZE: %d", c.maxRenderbufferSize);
    Log::Notice("GL_MAX_COLOR_ATTACHMENTS: %d", c.maxColorAttachments);
    Log::Notice("PIXELFORMAT: color(%d-bits)", glConfig.colorBits);
    Log::Notice("MODE: %d, %d x %d %s", IntOf(Vars().r_mode), glConfig.vidWidth, glConfig.vidHeight,
                r_fullscreen.Get() ? "fullscreen" : "windowed");
    if (IntOf(Vars().r_glExtendedValidation) != 0) {
        Log::Notice("Using OpenGL version %d.%d, requested: %d.%d, highest: %d.%d", c.glMajor, c.glMinor,
                    c.glRequestedMajor, c.glRequestedMinor, c.glHighestMajor, c.glHighestMinor);
    } else {
        Log::Notice("Using OpenGL version %d.%d, requested: %d.%d", c.glMajor, c.glMinor, c.glRequestedMajor,
                    c.glRequestedMinor);
    }
    if (glConfig.driverType == 2) {
        Log::Notice("%sUsing OpenGL 3.x context.", green);
        if (c.glCoreProfile) {
            Log::Notice("%sUsing an OpenGL core profile.", green);
        } else {
            Log::Notice("%sUsing an OpenGL compatibility profile.", red);
        }
        Log::Notice(c.glForwardCompatibleContext ? "OpenGL 3.x context is forward compatible."
                                                 : "OpenGL 3.x context is not forward compatible.");
    } else {
        Log::Notice("%sUsing OpenGL 2.x context.", red);
    }
    if (!c.glEnabledExtensionsString.empty()) {
        Log::Notice("%sUsing OpenGL extensions: %s", green, c.glEnabledExtensionsString);
    }
    if (!c.glMissingExtensionsString.empty()) {
        Log::Notice("%sMissing OpenGL extensions: %s", red, c.glMissingExtensionsString);
    }
    if (c.halfFloatVertexAvailable) {
        Log::Notice("%sUsing half-float vertex format.", green);
    } else {
        Log::Notice("%sMissing half-float vertex format.", red);
    }
    if (glConfig.hardwareType == 1) {
        Log::Notice("%sUsing ATI R300 approximations.", red);
    }
    if (glConfig.textureCompression != 0) {
        Log::Notice("%sUsing S3TC (DXTC) texture compression.", green);
    }
    if (c.vboVertexSkinningAvailable) {
        // Going above 232 takes at least 4088 uniform components, as 233 * 16 + 360 is 4088. A
        // driver with 4096 therefore just gets the green message.
        if (c.maxVertexSkinningBones > 232) {
            Log::Notice("%sUsing GPU vertex skinning with max %i bones in a single pass, models are hardware "
                        "accelerated.",
                        green, c.maxVertexSkinningBones);
        } else {
            Log::Notice("%sUsing GPU vertex skinning with max %i bones in a single pass, some models may not be "
                        "hardware accelerated.",
                        red, c.maxVertexSkinningBones);
        }
    } else {
        Log::Notice("%sMissing GPU vertex skinning, models are not hardware-accelerated.", red);
    }
    // -1 means that the driver could not be asked, hence yellow rather than green.
    if (c.textureRGBA16BlendAvailable == -1) {
        Log::Notice("%sUsing GL_RGBA16 with GL_FRAMEBUFFER_BLEND (assumed to be available).", yellow);
    } else if (c.textureRGBA16BlendAvailable == 1) {
        Log::Notice("%sUsing GL_RGBA16 with GL_FRAMEBUFFER_BLEND.", green);
    } else {
        Log::Notice("%sMissing GL_RGBA16 with GL_FRAMEBUFFER_BLEND.", red);
    }
    if (glConfig.smpActive) {
        Log::Notice("Using dual processor acceleration.");
    }
    if (IntOf(Vars().r_finish) != 0) {
        Log::Notice("Forcing glFinish.");
    }
    Log::Debug("texturemode: %s", StringOf(Vars().r_textureMode));
    Log::Debug("picmip: %d", IntOf(Vars().r_picMip));
    Log::Debug("imageMaxDimension: %d", IntOf(Vars().r_imageMaxDimension));
    Log::Debug("ignoreMaterialMinDimension: %d", IntOf(Vars().r_ignoreMaterialMinDimension));
    Log::Debug("ignoreMaterialMaxDimension: %d", IntOf(Vars().r_ignoreMaterialMaxDimension));
    Log::Debug("replaceMaterialMinDimensionIfPresentWithMaxDimension: %d",
               IntOf(Vars().r_replaceMaterialMinDimensionIfPresentWithMaxDimension));
}

// Hands out the variable itself, not the clamped value in glConfig2.textureAnisotropy. The
// reference stays valid as long as the global switches object lives. The Renderer:: qualifier is
// needed, since a using directive does not place a definition in that namespace.
const Cvar::Range<Cvar::Cvar<float>>& Renderer::R_AnisotropySwitch() {
    return *switches.anisotropic;
}
