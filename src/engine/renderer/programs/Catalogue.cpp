/*
 * Defines the GLSL program classes and the global pointers to them. Each class gets a constructor
 * with its name, vertex attributes and flags, a BindSamplerUnits that ties sampler names to
 * texture units, and an AppendProgramMacros that may add one fixed macro. GLSL_BuildPermutation
 * calls AppendProgramMacros before compiling and BindSamplerUnits once the finished program is
 * bound, which SetUnits depends on. The unit numbers are a contract with the code that binds
 * textures: changing one here means changing it there.
 */
#include "renderer/programs/Catalogue.h"

#include <initializer_list>
#include <utility>

#include "renderer/programs/GLSLCaps.h"

namespace {

// One sampler name and the texture unit it reads from.
struct Unit {
    const char* name;
    GLint unit;
    // Marks a sampler that is skipped when uniform buffers are available; entries that leave it
    // out are always set.
    bool onlyWithoutUBO = false;
};

// One list serves every permutation: a name a permutation's text does not
// use has location -1, which GL ignores.
void SetUnits(const GLShaderProgram& program, std::initializer_list<Unit> units) {
    for (const Unit& u : units) {
        if (u.onlyWithoutUBO && glslCaps().uniformBufferObjectAvailable) {
            continue;
        }
        // glUniform1i writes to the program in use, not to the one named in the lookup, so both
        // must be the same program.
        glUniform1i(glGetUniformLocation(program.program, u.name), u.unit);
    }
}

// Attribute sets passed to the constructors; the short names say which bits are joined.
constexpr uint32_t POS = ATTR_POSITION;
constexpr uint32_t POS_TC = ATTR_POSITION | ATTR_TEXCOORD;
constexpr uint32_t POS_QT = ATTR_POSITION | ATTR_QTANGENT;
constexpr uint32_t POS_TC_QT = ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT;
constexpr uint32_t POS_TC_QT_COL = POS_TC_QT | ATTR_COLOR;

}  // namespace

// For classes with no fixed macro: the list from GetMacroNames goes on to the filter and compiler
// unchanged.
#define KORVAN_NO_MACROS(Class) \
    void Class::AppendProgramMacros(std::string&) const {}
// Variadic because the preprocessor splits {"u_ColorMap", 0} at its comma; __VA_ARGS__ puts the
// pieces back together, commas included, as one initializer list.
#define KORVAN_UNITS(Class, ...)                                      \
    void Class::BindSamplerUnits(GLShaderProgram& program) const {    \
        SetUnits(program, {__VA_ARGS__});                             \
    }
// For programs without samplers to assign; the method must still exist because the build calls it
// for every permutation.
#define KORVAN_NO_UNITS(Class) \
    void Class::BindSamplerUnits(GLShaderProgram&) const {}

// The common pattern: name, attributes, then three flags. The flags are true, true, false except
// in clearSurfaces, cull, depthReduction and processSurfaces, which pass false, false, true.
GLShader_blurX::GLShader_blurX() : GLProgramClass("blurX", POS, true, true, false) {}
KORVAN_UNITS(GLShader_blurX, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_blurX)

GLShader_blurY::GLShader_blurY() : GLProgramClass("blurY", POS, true, true, false) {}
KORVAN_UNITS(GLShader_blurY, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_blurY)

GLShader_cameraEffects::GLShader_cameraEffects() : GLProgramClass("cameraEffects", POS_TC, true, true, false) {}
// Units 1 and 2 stay unassigned; the 3D colour map is expected on unit 3.
KORVAN_UNITS(GLShader_cameraEffects, {"u_CurrentMap", 0}, {"u_ColorMap3D", 3})
KORVAN_NO_MACROS(GLShader_cameraEffects)

GLShader_clearSurfaces::GLShader_clearSurfaces() : GLProgramClass("clearSurfaces", POS, false, false, true) {}
KORVAN_NO_UNITS(GLShader_clearSurfaces)
KORVAN_NO_MACROS(GLShader_clearSurfaces)

GLShader_contrast::GLShader_contrast() : GLProgramClass("contrast", POS, true, true, false) {}
KORVAN_UNITS(GLShader_contrast, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_contrast)

GLShader_cull::GLShader_cull() : GLProgramClass("cull", POS, false, false, true) {}
KORVAN_NO_UNITS(GLShader_cull)
KORVAN_NO_MACROS(GLShader_cull)

GLShader_debugShadowMap::GLShader_debugShadowMap() : GLProgramClass("debugShadowMap", POS, true, true, false) {}
KORVAN_UNITS(GLShader_debugShadowMap, {"u_CurrentMap", 0})
KORVAN_NO_MACROS(GLShader_debugShadowMap)

GLShader_depthReduction::GLShader_depthReduction() : GLProgramClass("depthReduction", POS, false, false, true) {}
// This sampler has no u_ prefix. Names must match the shader text exactly, since a misspelt one
// gets location -1 and is ignored without an error.
KORVAN_UNITS(GLShader_depthReduction, {"depthTextureInitial", 0})
KORVAN_NO_MACROS(GLShader_depthReduction)

GLShader_depthtile1::GLShader_depthtile1() : GLProgramClass("depthtile1", POS, true, true, false) {}
KORVAN_UNITS(GLShader_depthtile1, {"u_DepthMap", 0})
KORVAN_NO_MACROS(GLShader_depthtile1)

GLShader_depthtile2::GLShader_depthtile2() : GLProgramClass("depthtile2", POS, true, true, false) {}
// Same name and unit as depthtile1, so each pass expects its own input depth texture to be bound
// on unit 0.
KORVAN_UNITS(GLShader_depthtile2, {"u_DepthMap", 0})
KORVAN_NO_MACROS(GLShader_depthtile2)

GLShader_fogGlobal::GLShader_fogGlobal() : GLProgramClass("fogGlobal", POS, true, true, false) {}
// Colour on 0 and depth on 1, the same layout as generic and motionblur.
KORVAN_UNITS(GLShader_fogGlobal, {"u_ColorMap", 0}, {"u_DepthMap", 1})
KORVAN_NO_MACROS(GLShader_fogGlobal)

GLShader_fogQuake3::GLShader_fogQuake3() : GLProgramClass("fogQuake3", POS_QT, true, true, false) {}
KORVAN_UNITS(GLShader_fogQuake3, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_fogQuake3)

GLShader_fogQuake3Material::GLShader_fogQuake3Material()
    : GLProgramClass("fogQuake3Material", "fogQuake3", POS_QT, true, true, true, false) {}
// The longer constructor form takes a second name, here "fogQuake3", and one more flag, which is
// true in the Material classes and false in the others that use this form. The unit matches
// GLShader_fogQuake3, so the map is bound alike for both.
KORVAN_UNITS(GLShader_fogQuake3Material, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_fogQuake3Material)

GLShader_forwardLighting_directionalSun::GLShader_forwardLighting_directionalSun()
    : GLProgramClass("forwardLighting_directionalSun", "forwardLighting", POS_TC_QT, false, true, true, false) {}
// Five shadow maps fill units 5 to 9 and their five clip maps 10 to 14, so map i is on 5 + i and
// its clip map on 10 + i. The height map takes 15, the last of the 16 units GL 3 guarantees a
// fragment shader. Units 3 and 4, the attenuation maps of the other two light programs, stay
// unassigned.
KORVAN_UNITS(GLShader_forwardLighting_directionalSun, {"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2},
             {"u_ShadowMap0", 5}, {"u_ShadowMap1", 6}, {"u_ShadowMap2", 7}, {"u_ShadowMap3", 8},
             {"u_ShadowMap4", 9}, {"u_ShadowClipMap0", 10}, {"u_ShadowClipMap1", 11}, {"u_ShadowClipMap2", 12},
             {"u_ShadowClipMap3", 13}, {"u_ShadowClipMap4", 14}, {"u_HeightMap", 15})
void GLShader_forwardLighting_directionalSun::AppendProgramMacros(std::string& macros) const {
    // Tells this program apart from the two others that also name "forwardLighting". The trailing
    // space keeps the word separate from anything appended later, as the list is split on blanks.
    macros += "LIGHT_DIRECTIONAL ";
}

GLShader_forwardLighting_omniXYZ::GLShader_forwardLighting_omniXYZ()
    : GLProgramClass("forwardLighting_omniXYZ", "forwardLighting", POS_TC_QT, false, true, true, false) {}
// One shadow map and one clip map, on 5 and 7, with the random map between them. In the
// directional program units 6 and 7 hold further shadow maps, so bindings cannot be carried over
// from one to the other.
KORVAN_UNITS(GLShader_forwardLighting_omniXYZ, {"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2},
             {"u_AttenuationMapXY", 3}, {"u_AttenuationMapZ", 4}, {"u_ShadowMap", 5}, {"u_RandomMap", 6},
             {"u_ShadowClipMap", 7}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_forwardLighting_omniXYZ)

GLShader_forwardLighting_projXYZ::GLShader_forwardLighting_projXYZ()
    : GLProgramClass("forwardLighting_projXYZ", "forwardLighting", POS_TC_QT, false, true, true, false) {}
// The shadow samplers end in 0 here, unlike those of omniXYZ, but they sit on the same units, 5
// and 7. The program also adds LIGHT_PROJ to its macros.
KORVAN_UNITS(GLShader_forwardLighting_projXYZ, {"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_MaterialMap", 2},
             {"u_AttenuationMapXY", 3}, {"u_AttenuationMapZ", 4}, {"u_ShadowMap0", 5}, {"u_RandomMap", 6},
             {"u_ShadowClipMap0", 7}, {"u_HeightMap", 15})
void GLShader_forwardLighting_projXYZ::AppendProgramMacros(std::string& macros) const { macros += "LIGHT_PROJ "; }

GLShader_fxaa::GLShader_fxaa() : GLProgramClass("fxaa", POS, true, true, false) {}
KORVAN_UNITS(GLShader_fxaa, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_fxaa)

GLShader_generic::GLShader_generic() : GLProgramClass("generic", POS_TC_QT, true, true, false) {}
// The 2D and Material variants below repeat this list; keep the three in step so that the same
// texture bindings serve them all.
KORVAN_UNITS(GLShader_generic, {"u_ColorMap", 0}, {"u_DepthMap", 1})
KORVAN_NO_MACROS(GLShader_generic)

GLShader_generic2D::GLShader_generic2D()
    : GLProgramClass("generic2D", "generic", POS_TC_QT, false, true, true, false) {}
// What sets this program apart from generic is the fixed GENERIC_2D macro, not its textures.
KORVAN_UNITS(GLShader_generic2D, {"u_ColorMap", 0}, {"u_DepthMap", 1})
void GLShader_generic2D::AppendProgramMacros(std::string& macros) const { macros += "GENERIC_2D "; }

GLShader_genericMaterial::GLShader_genericMaterial()
    : GLProgramClass("genericMaterial", "generic", POS_TC_QT, true, true, true, false) {}
KORVAN_UNITS(GLShader_genericMaterial, {"u_ColorMap", 0}, {"u_DepthMap", 1})
KORVAN_NO_MACROS(GLShader_genericMaterial)

GLShader_heatHaze::GLShader_heatHaze() : GLProgramClass("heatHaze", POS_TC_QT, true, true, false) {}
// The normal map is on 0 here, not on 1 as in the lighting programs, because the current image
// takes 1.
KORVAN_UNITS(GLShader_heatHaze, {"u_NormalMap", 0}, {"u_CurrentMap", 1}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_heatHaze)

GLShader_heatHazeMaterial::GLShader_heatHazeMaterial()
    : GLProgramClass("heatHazeMaterial", "heatHaze", POS_TC_QT, true, true, true, false) {}
// Has to follow the heatHaze list above, whose second name it shares.
KORVAN_UNITS(GLShader_heatHazeMaterial, {"u_NormalMap", 0}, {"u_CurrentMap", 1}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_heatHazeMaterial)

GLShader_lightMapping::GLShader_lightMapping() : GLProgramClass("lightMapping", POS_TC_QT_COL, true, true, false) {}
// Unit 4 serves either the light map or the first light grid, and unit 5 the deluxe map or the
// second grid. A permutation should use one of each pair, as GL refuses to draw when active
// samplers of different types share a unit. The height map is on 2 here, not 15. u_Lights is
// assigned only without uniform buffers.
KORVAN_UNITS(GLShader_lightMapping, {"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 2},
             {"u_MaterialMap", 3}, {"u_LightMap", 4}, {"u_LightGrid1", 4}, {"u_DeluxeMap", 5},
             {"u_LightGrid2", 5}, {"u_GlowMap", 6}, {"u_EnvironmentMap0", 7}, {"u_EnvironmentMap1", 8},
             {"u_LightTiles", 9}, {"u_Lights", 10, true})
KORVAN_NO_MACROS(GLShader_lightMapping)

GLShader_lightMappingMaterial::GLShader_lightMappingMaterial()
    : GLProgramClass("lightMappingMaterial", "lightMapping", POS_TC_QT_COL, true, true, true, false) {}
// The same units as lightMapping but without the two light grid names, so units 4 and 5 carry just
// the light and deluxe maps.
KORVAN_UNITS(GLShader_lightMappingMaterial, {"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 2},
             {"u_MaterialMap", 3}, {"u_LightMap", 4}, {"u_DeluxeMap", 5}, {"u_GlowMap", 6},
             {"u_EnvironmentMap0", 7}, {"u_EnvironmentMap1", 8}, {"u_LightTiles", 9}, {"u_Lights", 10, true})
KORVAN_NO_MACROS(GLShader_lightMappingMaterial)

GLShader_lighttile::GLShader_lighttile() : GLProgramClass("lighttile", POS_TC, true, true, false) {}
// u_Lights is on 1 here but on 10 in the light mapping programs, so the light data has to be bound
// again between them when it is a texture.
KORVAN_UNITS(GLShader_lighttile, {"u_DepthMap", 0}, {"u_Lights", 1, true})
KORVAN_NO_MACROS(GLShader_lighttile)

GLShader_liquid::GLShader_liquid() : GLProgramClass("liquid", POS_TC_QT, true, true, false) {}
// The light grids use 6 and 7, not 4 and 5 as in lightMapping, while 4 and 5 stay unassigned.
KORVAN_UNITS(GLShader_liquid, {"u_CurrentMap", 0}, {"u_PortalMap", 1}, {"u_DepthMap", 2}, {"u_NormalMap", 3},
             {"u_LightGrid1", 6}, {"u_LightGrid2", 7}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_liquid)

GLShader_liquidMaterial::GLShader_liquidMaterial()
    : GLProgramClass("liquidMaterial", "liquid", POS_TC_QT, true, true, true, false) {}
// Identical to the liquid list; a unit moved in one must be moved in the other.
KORVAN_UNITS(GLShader_liquidMaterial, {"u_CurrentMap", 0}, {"u_PortalMap", 1}, {"u_DepthMap", 2}, {"u_NormalMap", 3},
             {"u_LightGrid1", 6}, {"u_LightGrid2", 7}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_liquidMaterial)

GLShader_motionblur::GLShader_motionblur() : GLProgramClass("motionblur", POS, true, true, false) {}
KORVAN_UNITS(GLShader_motionblur, {"u_ColorMap", 0}, {"u_DepthMap", 1})
KORVAN_NO_MACROS(GLShader_motionblur)

GLShader_portal::GLShader_portal() : GLProgramClass("portal", POS, true, true, false) {}
// Reads the image from unit 0, as screen does.
KORVAN_UNITS(GLShader_portal, {"u_CurrentMap", 0})
KORVAN_NO_MACROS(GLShader_portal)

GLShader_processSurfaces::GLShader_processSurfaces()
    : GLProgramClass("processSurfaces", POS, false, false, true) {}
KORVAN_NO_UNITS(GLShader_processSurfaces)
KORVAN_NO_MACROS(GLShader_processSurfaces)

GLShader_reflection::GLShader_reflection()
    : GLProgramClass("reflection", "reflection_CB", POS_TC_QT, false, true, true, false) {}
// The cube map takes 0, which moves the normal map to 1. The second name, "reflection_CB", differs
// from the program name even though this is not a Material class.
KORVAN_UNITS(GLShader_reflection, {"u_ColorMapCube", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_reflection)

GLShader_reflectionMaterial::GLShader_reflectionMaterial()
    : GLProgramClass("reflectionMaterial", "reflection_CB", POS_TC_QT, true, true, true, false) {}
// Differs from reflection in its name and the extra flag; the units are the same.
KORVAN_UNITS(GLShader_reflectionMaterial, {"u_ColorMapCube", 0}, {"u_NormalMap", 1}, {"u_HeightMap", 15})
KORVAN_NO_MACROS(GLShader_reflectionMaterial)

GLShader_screen::GLShader_screen() : GLProgramClass("screen", POS, true, true, false) {}
KORVAN_UNITS(GLShader_screen, {"u_CurrentMap", 0})
KORVAN_NO_MACROS(GLShader_screen)

GLShader_screenMaterial::GLShader_screenMaterial()
    : GLProgramClass("screenMaterial", "screen", POS, true, true, true, false) {}
// Uses position alone, like screen, and the same single unit.
KORVAN_UNITS(GLShader_screenMaterial, {"u_CurrentMap", 0})
KORVAN_NO_MACROS(GLShader_screenMaterial)

GLShader_shadowFill::GLShader_shadowFill() : GLProgramClass("shadowFill", POS_TC_QT, true, true, false) {}
// Asks for texture coordinates and the tangent frame as well as position, with one colour map on
// 0.
KORVAN_UNITS(GLShader_shadowFill, {"u_ColorMap", 0})
KORVAN_NO_MACROS(GLShader_shadowFill)

GLShader_skybox::GLShader_skybox() : GLProgramClass("skybox", POS, true, true, false) {}
// The cube map and the cloud map are assigned in every permutation; one that lacks clouds has no
// such name and the write is ignored.
KORVAN_UNITS(GLShader_skybox, {"u_ColorMapCube", 0}, {"u_CloudMap", 1})
KORVAN_NO_MACROS(GLShader_skybox)

GLShader_skyboxMaterial::GLShader_skyboxMaterial()
    : GLProgramClass("skyboxMaterial", "skybox", POS, true, true, true, false) {}
// Matches the skybox units, so both versions read the same bindings.
KORVAN_UNITS(GLShader_skyboxMaterial, {"u_ColorMapCube", 0}, {"u_CloudMap", 1})
KORVAN_NO_MACROS(GLShader_skyboxMaterial)

GLShader_ssao::GLShader_ssao() : GLProgramClass("ssao", POS, true, true, false) {}
KORVAN_UNITS(GLShader_ssao, {"u_DepthMap", 0})
KORVAN_NO_MACROS(GLShader_ssao)

GLShader_blurX* gl_blurXShader;
// These pointers have static storage and so start as null. Code that uses one must run after it
// has been set and before GLSL_ClearProgramHandles.
GLShader_blurY* gl_blurYShader;
GLShader_cameraEffects* gl_cameraEffectsShader;
GLShader_clearSurfaces* gl_clearSurfacesShader;
GLShader_contrast* gl_contrastShader;
GLShader_cull* gl_cullShader;
GLShader_debugShadowMap* gl_debugShadowMapShader;
GLShader_depthReduction* gl_depthReductionShader;
GLShader_depthtile1* gl_depthtile1Shader;
GLShader_depthtile2* gl_depthtile2Shader;
GLShader_fogGlobal* gl_fogGlobalShader;
GLShader_fogQuake3* gl_fogQuake3Shader;
// In the Material handles the word comes after "Shader", while in the class names it ends the
// program name.
GLShader_fogQuake3Material* gl_fogQuake3ShaderMaterial;
// The light variants follow the same habit: the variant name goes at the end of the handle.
GLShader_forwardLighting_directionalSun* gl_forwardLightingShader_directionalSun;
GLShader_forwardLighting_omniXYZ* gl_forwardLightingShader_omniXYZ;
GLShader_forwardLighting_projXYZ* gl_forwardLightingShader_projXYZ;
GLShader_fxaa* gl_fxaaShader;
GLShader_generic* gl_genericShader;
GLShader_generic2D* gl_generic2DShader;
GLShader_genericMaterial* gl_genericShaderMaterial;
GLShader_heatHaze* gl_heatHazeShader;
GLShader_heatHazeMaterial* gl_heatHazeShaderMaterial;
GLShader_lightMapping* gl_lightMappingShader;
GLShader_lightMappingMaterial* gl_lightMappingShaderMaterial;
GLShader_lighttile* gl_lighttileShader;
GLShader_liquid* gl_liquidShader;
GLShader_liquidMaterial* gl_liquidShaderMaterial;
GLShader_motionblur* gl_motionblurShader;
GLShader_portal* gl_portalShader;
GLShader_processSurfaces* gl_processSurfacesShader;
GLShader_reflection* gl_reflectionShader;
GLShader_reflectionMaterial* gl_reflectionShaderMaterial;
GLShader_screen* gl_screenShader;
GLShader_screenMaterial* gl_screenShaderMaterial;
GLShader_shadowFill* gl_shadowFillShader;
GLShader_skybox* gl_skyboxShader;
GLShader_skyboxMaterial* gl_skyboxShaderMaterial;
GLShader_ssao* gl_ssaoShader;

// Sets the handles to null and destroys nothing, so the program objects have to be released by
// their owner. A handle added above needs a line here too; otherwise it would keep pointing at its
// old object after the others were cleared.
void GLSL_ClearProgramHandles() {
    gl_blurXShader = nullptr;
    gl_blurYShader = nullptr;
    gl_cameraEffectsShader = nullptr;
    gl_clearSurfacesShader = nullptr;
    gl_contrastShader = nullptr;
    gl_cullShader = nullptr;
    gl_debugShadowMapShader = nullptr;
    gl_depthReductionShader = nullptr;
    gl_depthtile1Shader = nullptr;
    gl_depthtile2Shader = nullptr;
    gl_fogGlobalShader = nullptr;
    gl_fogQuake3Shader = nullptr;
    gl_fogQuake3ShaderMaterial = nullptr;
    gl_forwardLightingShader_directionalSun = nullptr;
    gl_forwardLightingShader_omniXYZ = nullptr;
    gl_forwardLightingShader_projXYZ = nullptr;
    gl_fxaaShader = nullptr;
    gl_genericShader = nullptr;
    gl_generic2DShader = nullptr;
    gl_genericShaderMaterial = nullptr;
    gl_heatHazeShader = nullptr;
    gl_heatHazeShaderMaterial = nullptr;
    gl_lightMappingShader = nullptr;
    gl_lightMappingShaderMaterial = nullptr;
    gl_lighttileShader = nullptr;
    gl_liquidShader = nullptr;
    gl_liquidShaderMaterial = nullptr;
    gl_motionblurShader = nullptr;
    gl_portalShader = nullptr;
    gl_processSurfacesShader = nullptr;
    gl_reflectionShader = nullptr;
    gl_reflectionShaderMaterial = nullptr;
    gl_screenShader = nullptr;
    gl_screenShaderMaterial = nullptr;
    gl_shadowFillShader = nullptr;
    gl_skyboxShader = nullptr;
    gl_skyboxShaderMaterial = nullptr;
    gl_ssaoShader = nullptr;
}
