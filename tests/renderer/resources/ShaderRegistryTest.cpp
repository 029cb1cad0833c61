// Shader scripts read from packages made by the test (LF and CRLF files),
// the registry, shader and stage keywords, finishing, expressions and the
// shader list, with real images on the program's shared GL context.

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>

#include "filesystem/filesystem.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ImageWriters.h"
#include "renderer/resources/resources.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/ShaderRegistry.h"
#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;
using TestSupport::TempDir;
using namespace StageBits;

// Makes a grey picture, with the same value in all three colour bytes of each pixel, and returns
// it as the bytes of a PNG file.
std::string Png(int w, int h, uint8_t value) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, value);
    return R_EncodePNG(rgb.data(), w, h);
}

// Puts a carriage return before each line feed. The text must not hold carriage returns already,
// or they would be doubled.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// The repeated names are deliberate: textures/dup differs in its image and snapTab in its values,
// so the tests can tell which definition was taken. The brace in the comment would upset the
// balance if comments were counted.
const char* const kMain = R"(
// a comment with a brace {
textures/plain
{
    {
        map textures/a
    }
}
textures/plus+name#1
{
    { map textures/a }
}
textures/dup { { map textures/a } }
textures/dup { { map textures/b } }
table snapTab { snap { 1, 2, 3 } }
table emptyTab { }
table snapTab { 9 }
table waveTab { { 0, 1 } }
table clampTab { clamp { 0, 10 } }
)";

const char* const kCrlf = R"(
textures/crlf
{
    surfaceparm nodraw
    cull twoSided
    {
        map textures/b
        blendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
    }
}
)";

// Each test gets a new fixture object, and so its own package folder and log. The order of use is
// AddFile for the scripts, then Start, which scans them, then Find or Run. A file added after
// Start is not part of that scan.
class Shaders : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // asks for the context again.
        if (!GLReady()) {
            GTEST_SKIP() << "no GL context";
        }
        Cvar::SetValue("logs.level.default", "debug");
        ImageConfig& cfg = R_ImageConfig();
        // The image settings are global, so they go back to their defaults before the image system
        // starts. Otherwise a value set by an earlier test would shape this one's images.
        cfg = ImageConfig{};
        R_InitImages();
    }
    void TearDown() override {
        if (GLReady()) {
            // The stages of the shaders point at images, so the shaders go first and the images
            // after them. The packages are global too and must be unloaded before the next test
            // opens its own folder.
            R_ShutdownShaders();
            R_ShutdownImages();
            FS::PakPath::UnloadAllPaks();
        }
        Cvar::SetValue("logs.level.default", "notice");
        // FinishingMergesAndSorts switches capabilities on, and they decide how stages are
        // finished. Clearing them keeps the other tests independent of the order they run in.
        glslCaps() = GLSLCapabilities{};
    }
    // Stage keywords read the rest of their line, so the one-line stages of
    // the scripts here are spread over lines first.
    static std::string Spread(const std::string& text) {
        // Matches a one-line block that starts with one of four keywords and holds no inner brace:
        // "{ map textures/a }" becomes an opening brace, the keyword line and a closing brace on
        // three lines. A block that starts with another keyword, such as rgbGen, stays as it is.
        static const std::regex oneLine(R"(\{ (map|clampmap|diffuseMap|stage) ([^{}\n]*?) \})");
        std::string out = std::regex_replace(text, oneLine, "{\n$1 $2\n}");
        // Needs the lines made by the first replacement, since it looks for "map" at the start of
        // a line. "{ map textures/b blendFunc add }" thus ends up with the map and the blendFunc
        // on lines of their own.
        static const std::regex blend(R"(\n(map [^ \n]+) (blendFunc [^\n]*))");
        return std::regex_replace(out, blend, "\n$1\n$2");
    }
    // Writes a file into the folder of the package `pak`, making parent folders as needed; a file
    // already at that path is replaced. Just the paths under scripts/ go through Spread, as images
    // are binary and must be written byte for byte.
    void AddFile(const std::string& path, const std::string& raw, const std::string& pak = "shaders") {
        std::string bytes = path.rfind("scripts/", 0) == 0 ? Spread(raw) : raw;
        std::string full = tmp.path() + "/pkg/" + pak + "_1.kzpdir/" + path;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteBytes(full, bytes);
    }
    // Brings up the file system over the temporary folder, loads the named packages and scans
    // their scripts. An ASSERT that fails in here leaves this function alone, not the calling
    // test, although the test is marked as failed.
    void Start(const std::vector<std::string>& paks = {"shaders"}) {
        // The images the scripts name. A test that wants a missing image must use a name outside
        // this list.
        for (const char* img : {"textures/a", "textures/b", "textures/c", "textures/n", "textures/s", "textures/p",
                                "textures/g", "lights/squarelight1a", "textures/plainimage"}) {
            AddFile(std::string(img) + ".png", Png(4, 4, 100));
        }
        std::filesystem::create_directories(tmp.path() + "/pkg");
        FS::Initialize(tmp.path() + "/home", tmp.path(), {tmp.path() + "/pkg"});
        for (const std::string& p : paks) {
            const FS::PakInfo* info = FS::FindLatestPak(p);
            ASSERT_NE(info, nullptr) << p;
            FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
        }
        // Cleared between loading and scanning, so that after Start the log holds the messages of
        // the scan and none of the file system's.
        log.Clear();
        R_StartShaderSystem();
    }
    // The log is cleared first, so what a test finds in it afterwards belongs to this lookup. The
    // script text of a shader is parsed when it is looked up, not in the scan, and keyword
    // warnings therefore appear here.
    shader_t* Find(const std::string& name, int type = SHADER_3D_STATIC) {
        log.Clear();
        return R_FindShader(name.c_str(), type, 0);
    }
    // Runs a console command and returns the lines it logged. The two commands are registered by
    // hand because the tests do not run the start-up code of the renderer.
    std::vector<std::string> Run(const std::string& command) {
        log.Clear();
        Cmd_AddLegacyCommand("listShaders", R_ShaderList_f);
        Cmd_AddLegacyCommand("shaderexp", R_ShaderExp_f);
        Cmd::ExecuteCommand(command);
        return log.Lines();
    }
    TempDir tmp{"shaders"};
    LogRecorder log;
};

// A file is taken or refused as a whole: textures/good is well formed, but the definition after it
// lacks a closing brace, so neither name may be defined. The ending .SHADER counts as a script and
// .shader.txt does not.
TEST_F(Shaders, ScanAcceptsGoodFilesAndRejectsUnbalancedOnes) {
    AddFile("scripts/main.shader", kMain);
    AddFile("scripts/crlf.SHADER", Crlf(kCrlf));
    AddFile("scripts/bad.shader", "textures/good { { map textures/a } }\ntextures/broken {\n { map textures/a }\n");
    AddFile("scripts/other.shader.txt", "textures/hidden { { map textures/a } }");
    // A file name longer than a short path buffer is still read whole.
    std::string longName = std::string(70, 'l') + ".shader";
    AddFile("scripts/" + longName, "textures/fromlong { { map textures/a } }\n");
    Start();
    EXPECT_TRUE(log.HasContaining("loading 'scripts/" + longName + "' shader file"));
    EXPECT_TRUE(log.HasContaining("loading 'scripts/main.shader' shader file"));
    EXPECT_TRUE(log.HasContaining("Bad shader file scripts/bad.shader has incorrect syntax.")) << log.Joined();
    EXPECT_FALSE(log.HasContaining("other.shader.txt"));
    EXPECT_TRUE(log.HasContaining("Empty shader table"));

    // A lookup ignores letter case and a file ending, so TEXTURES/PLAIN.tga must find
    // textures/plain. The names marked false have no image file either, so the fallback to an
    // image of the same name fails as well.
    struct Case {
        const char* name;
        bool defined;
    } cases[] = {
        {"textures/plain", true},      {"TEXTURES/PLAIN.tga", true}, {"textures/plus+name#1", true},
        {"textures/crlf", true},       {"textures/good", false},     {"textures/hidden", false},
        {"textures/fromlong", true},
    };
    for (const Case& c : cases) {
        shader_t* s = Find(c.name);
        // The message about a missing image must appear exactly when no definition was found,
        // because a scripted name is not tried as an image file.
        EXPECT_EQ(log.HasContaining("Couldn't find image file"), !c.defined) << c.name << "\n" << log.Joined();
        EXPECT_EQ(s->defaultShader, !c.defined) << c.name;
    }
    shader_t* crlf = Find("textures/crlf");
    EXPECT_EQ(crlf->surfaceFlags & 0x80, 0x80);
    EXPECT_EQ(crlf->cullType, SCT_TWO_SIDED);
    ASSERT_EQ(crlf->numStages, 1);
    EXPECT_EQ(crlf->stages[0].stateBits & (SRCBLEND_BITS | DSTBLEND_BITS),
              SRCBLEND_SRC_ALPHA | DSTBLEND_ONE_MINUS_SRC_ALPHA);

    // The first definition in text order wins.
    shader_t* dup = Find("textures/dup");
    ASSERT_EQ(dup->numStages, 1);
    EXPECT_STREQ(dup->stages[0].bundles[0].image[0]->name, "textures/a");

    // Two kinds give two records; a default answers every kind.
    EXPECT_NE(Find("textures/plain", SHADER_2D), Find("textures/plain", SHADER_3D_STATIC));
    EXPECT_EQ(Find("textures/nothing", SHADER_2D), Find("textures/nothing", SHADER_3D_STATIC));

    // The script defines snapTab twice. Three values, the last being 3, show that the first
    // definition was kept and the later { 9 } was not.
    ShaderTable* snap = R_FindShaderTable("snapTab");
    ASSERT_NE(snap, nullptr);
    EXPECT_TRUE(snap->snap);
    ASSERT_EQ(snap->numValues, 3);
    EXPECT_EQ(snap->values[2], 3.0f);
    // The table has no values in the script but must report one, so that an evaluation always has
    // an entry to read.
    ShaderTable* empty = R_FindShaderTable("emptyTab");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->numValues, 1);
}

// Animated frames of converted texture sets are named like
// "textures/lava/+0lava": a "+" ends a tokenizer word, and every way a
// stage or a map names an image must read such a name whole.
TEST_F(Shaders, ImageNamesHoldingPlusSignsLoadWhole) {
    AddFile("textures/lava/+0lava.png", Png(4, 4, 40));
    AddFile("textures/lava/+1lava.png", Png(4, 4, 80));
    AddFile("scripts/lava.shader",
            "textures/lava/map\n{\n\t{\n\t\tmap textures/lava/+0lava.png\n\t}\n}\n"
            "textures/lava/anim\n{\n\t{\n\t\tanimMap 2 textures/lava/+0lava textures/lava/+1lava\n\t}\n}\n"
            "textures/lava/clamp\n{\n\t{\n\t\tclampmap textures/lava/+1lava\n\t}\n}\n"
            "textures/lava/diffuse\n{\n\t{\n\t\tdiffuseMap textures/lava/+1lava\n\t}\n}\n");
    Start();
    struct Case {
        const char* shader;
        const char* image;  // bundle 0, first image
    } cases[] = {
        {"textures/lava/map", "textures/lava/+0lava.png"},
        {"textures/lava/anim", "textures/lava/+0lava"},
        {"textures/lava/clamp", "textures/lava/+1lava"},
        {"textures/lava/diffuse", "textures/lava/+1lava"},
        // A map surface's shader without a script: the implicit image.
        {"textures/lava/+1lava", "textures/lava/+1lava"},
    };
    // The image keeps the name the script gave it, ending included: the map case expects
    // "+0lava.png", the others a name without an ending.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        shader_t* s = Find(c.shader);
        EXPECT_FALSE(s->defaultShader) << log.Joined();
        EXPECT_FALSE(log.HasContaining("could not find")) << log.Joined();
        ASSERT_GE(s->numStages, 1);
        ASSERT_NE(s->stages[0].bundles[0].image[0], nullptr);
        EXPECT_STREQ(s->stages[0].bundles[0].image[0]->name, c.image);
    }
    shader_t* anim = Find("textures/lava/anim");
    // The count shows that the two names were read as two frames; a name broken at its "+" would
    // change it.
    ASSERT_EQ(anim->stages[0].bundles[0].numImageAnimations, 2);
    EXPECT_STREQ(anim->stages[0].bundles[0].image[1]->name, "textures/lava/+1lava");
}

TEST_F(Shaders, HugeTablesAndBadTextStayInBounds) {
    std::string big = "table bigTab { ";
    // Writes 1030 values, six more than the 1024 a table holds, each followed by a comma, the last
    // one too.
    for (int i = 0; i < 1030; i++) {
        big += std::to_string(i) + ", ";
    }
    big += "}\n";
    AddFile("scripts/big.shader", big + "textures/after { { map textures/a } }\n");
    // A quote inside a word, a quoted name with a blank, and a comment that runs to the end of the
    // text: places where a reader could run past its buffer or the file.
    AddFile("scripts/aa_names.shader",
            "textures/q\"uote { { map textures/a } }\n\"textures/quoted name\" { { map textures/a } }\n"
            "/* unterminated");
    AddFile("scripts/long.shader", std::string(2000, 'x') + " { }\n");
    Start();
    EXPECT_TRUE(log.HasContaining("FUNCTABLE_SIZE hit")) << log.Joined();
    ShaderTable* t = R_FindShaderTable("bigTab");
    ASSERT_NE(t, nullptr);
    // The six values over the limit are dropped, and the table stays usable.
    EXPECT_EQ(t->numValues, 1024);
    // This definition follows the long table in the same file, so finding it shows that the scan
    // got past the surplus values to the closing brace.
    EXPECT_FALSE(Find("textures/after")->defaultShader);
    // The longest name that fits in 64 characters with its terminator, and the beginning of the
    // 2000 character name. What it finds is left open; the lookup has to return.
    Find(std::string(63, 'x'));
}

// One shader definition and what to expect of it. An empty warning means that the log is not
// checked, not that it must be empty.
struct KeywordCase {
    const char* body;     // inside the shader's braces
    const char* warning;  // expected warning part, or ""
    std::function<bool(const shader_t&)> check;
};

// Each body becomes a shader named after its place in the array, and the warnings quote that name.
// A case put in the middle would shift the names after it, in the warnings as well as in "when
// lowQuality k/2" and the image k/33, so new cases belong at the end.
TEST_F(Shaders, ShaderKeywords) {
    // Cases 30 and 31 both ask for a sixteenth stage, one with a block and one with a keyword
    // outside any block, so both ways of adding a stage must check the limit. Case 3 goes past the
    // deform limit: three are kept, and the autosprite after them has no effect.
    const KeywordCase cases[] = {
        {"cull front\n{ map textures/a }", "invalid cull parm 'front' in shader 'k/0'",
         [](const shader_t& s) { return s.cullType == SCT_FRONT_SIDED; }},
        {"cull\n{ map textures/a }", "missing cull parms in shader 'k/1'", [](const shader_t&) { return true; }},
        {"cull back\n{ map textures/a }", "", [](const shader_t& s) { return s.cullType == SCT_BACK_SIDED; }},
        {"deformVertexes wave 10 sin 0 1 0 1\ndeformVertexes bulge 1 2 3\ndeformVertexes normal 1 2\n"
         "deformVertexes autosprite\n{ map textures/a }",
         "MAX_SHADER_DEFORMS in 'k/3'", [](const shader_t& s) { return s.numDeforms == 3 && s.autoSpriteMode == 0; }},
        {"deformVertexes autosprite2\n{ map textures/a }", "",
         [](const shader_t& s) { return s.autoSpriteMode == 2 && s.numDeforms == 0; }},
        {"deformVertexes wave 0 sin 0 1 0 1\n{ map textures/a }",
         "illegal div value of 0 in deformVertexes command for shader 'k/5'",
         [](const shader_t& s) { return s.numDeforms == 1 && s.deforms[0].spread == 100.0f; }},
        {"deformVertexes wave 10\n{ map textures/a }", "missing waveform parm in shader 'k/6'",
         [](const shader_t& s) { return s.numDeforms == 0; }},
        {"deformVertexes move 1 2\n{ map textures/a }", "missing deformVertexes parm in shader 'k/7'",
         [](const shader_t& s) { return s.numDeforms == 1 && s.deforms[0].type == DEFORM_NONE; }},
        {"deformVertexes wobble\n{ map textures/a }", "unknown deformVertexes subtype 'wobble' found in shader 'k/8'",
         [](const shader_t& s) { return s.numDeforms == 1; }},
        {"sort nonsense\n{ map textures/a }", "", [](const shader_t& s) { return s.sort == SS_OPAQUE; }},
        {"sort additive\n{ map textures/a }", "", [](const shader_t& s) { return s.sort == 16.0f; }},
        {"sort 7.5\n{ map textures/a }", "", [](const shader_t& s) { return s.sort == 7.5f; }},
        {"skyparms - 0 -", "", [](const shader_t& s) { return s.isSky && s.sky.cloudHeight == 512.0f; }},
        {"skyparms -", "'skyParms' missing parameter in shader 'k/13'", [](const shader_t& s) { return !s.isSky; }},
        {"dpoffsetmapping - 2\n{ map textures/a }", "disabled DarkPlaces shader parameter 'dpoffsetmapping' in 'k/14'",
         [](const shader_t&) { return true; }},
        {"surfaceParm nodraw\n{ map textures/a }", "", [](const shader_t& s) { return s.surfaceFlags == 0x80; }},
        {"nodraw\nfog\n{ map textures/a }", "",
         [](const shader_t& s) { return s.surfaceFlags == 0x80 && s.contentFlags == 0x40; }},
        {"surfaceParm stone\nmetal\n{ map textures/a }", "", [](const shader_t& s) { return s.surfaceFlags == 0x1000; }},
        {"parallax\n{ map textures/a }",
         "deprecated keyword 'parallax' in shader 'k/18', this was a workaround for a design flaw, there is no need "
         "for it",
         [](const shader_t&) { return true; }},
        {"frobnicate 1 2\n{ map textures/a }", "unknown general shader parameter 'frobnicate' in 'k/19'",
         [](const shader_t& s) { return s.numStages == 1; }},
        {"dpglossintensitymod 2\n{ map textures/a }", "disabled DarkPlaces shader parameter 'dpglossintensitymod' in 'k/20'",
         [](const shader_t&) { return true; }},
        {"fogParms ( 1 0 0 ) 300", "", [](const shader_t& s) {
             // The shader has no stage at all: the fog parameters alone keep it from becoming the
             // default shader's copy and give it the fog sort.
             return s.fogParms.depthForOpaque == 300.0f && s.fogParms.color[0] == 1.0f && s.sort == SS_FOG;
         }},
        {"fogParms ( 1 0 ) 300", "missing vector element in shader 'k/22'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"portal 512\n{ map textures/a }", "",
         [](const shader_t& s) { return s.isPortal && s.sort == SS_PORTAL && s.portalRange == 512.0f; }},
        {"polygonOffset\n{ map textures/a }", "", [](const shader_t& s) { return s.sort == SS_DECAL; }},
        {"DECAL_MACRO\n{ map textures/a }", "",
         [](const shader_t& s) { return s.polygonOffsetValue == 1.0f && s.noShadows && s.sort == SS_DECAL; }},
        {"q3map_sun 1 1 1 100 0 90\n{ map textures/a }", "", [](const shader_t&) {
             // The sun is kept in the registry, not in the shader. The colour (1, 1, 1) is scaled
             // to length 1, giving 0.57735 a channel, and times the intensity 100 that is 57.735.
             // An elevation of 90 degrees points straight up, so z is 1.
             const ShaderRegistryState& st = R_ShaderState();
             return std::abs(st.sunDirection[2] - 1.0f) < 1e-5f && std::abs(st.sunLight[0] - 57.735f) < 0.01f;
         }},
        {"q3map_sun 1 1", "missing parm for 'q3map_sun' keyword in shader 'k/27'", [](const shader_t&) { return true; }},
        {"sClamp\ntedgeClamp\n{ map textures/a }", "",
         [](const shader_t& s) { return s.wrapType.s == WT_CLAMP && s.wrapType.t == WT_EDGE_CLAMP; }},
        {"nomipmaps\nimageMaxDimension 99999999999\n{ map textures/a }", "", [](const shader_t& s) {
             // The number does not fit an int and must stop at the largest one, 2147483647, rather
             // than wrap to a negative size.
             return s.noPicMip && s.filterType == FT_LINEAR && s.imageMaxDimension == 2147483647;
         }},
        {"{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "{ map textures/a }",
         "too many stages in shader k/30", [](const shader_t& s) { return s.defaultShader; }},
        {"{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n{ map textures/a }\n"
         "diffuseMap textures/a",
         "too many stages in shader k/31", [](const shader_t& s) { return s.defaultShader; }},
        {"{ map textures/a blendFunc blend }\ndiffuseMap textures/b",
         "deprecated idTech4 standalone stage 'diffuseMap' in shader 'k/32', better move this line",
         [](const shader_t& s) { return s.numStages >= 1; }},
        {"implicitMap -", "", [](const shader_t& s) { return s.defaultShader; }},
        {"implicitMap textures/a", "", [](const shader_t& s) {
             // The number of stages is tested before stage 0 is read.
             return !s.defaultShader && s.numStages >= 1 && s.stages[0].type == ST_COLLAPSE_DIFFUSEMAP;
         }},
        {"", "", [](const shader_t& s) { return s.defaultShader; }},
        {"when nocond k/0\n{ map textures/a }", "unknown parameter 'nocond' for 'when' in 'k/36'",
         [](const shader_t&) { return true; }},
        {"when lowQuality k/2\n{ map textures/a }", "",
         [](const shader_t& s) { return s.altShaders[1].name && s.altShaders[1].index > 0; }},
        // Like textures/common/caulk: surface parameters alone make no
        // shader (its surfaces are not drawn anyway).
        {"surfaceparm nodraw\nsurfaceparm nolightmap\nsurfaceparm nomarks", "",
         [](const shader_t& s) { return s.defaultShader; }},
    };
    std::string script;
    for (size_t i = 0; i < std::size(cases); i++) {
        script += "k/" + std::to_string(i) + "\n{\n" + cases[i].body + "\n}\n";
    }
    AddFile("scripts/keywords.shader", script);
    // The picture lies at textures/k/33, while the shader is called k/33. Case 33 still expects
    // the default shader, so the two names must not be taken for each other.
    AddFile("textures/k/33.png", Png(2, 2, 7));
    Start();
    // Sets the condition names that "when" may use, and has to come before the lookups, which
    // parse the keyword. lowQuality is the second name in the list, so case 37 looks for its
    // alternative at index 1.
    RE_SplitCommaList("highQuality,lowQuality");
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string name = "k/" + std::to_string(i);
        shader_t* s = Find(name);
        if (cases[i].warning[0]) {
            EXPECT_TRUE(log.HasContaining(cases[i].warning)) << name << "\n" << log.Joined();
        }
        EXPECT_TRUE(cases[i].check(*s)) << name << "\n" << log.Joined();
    }
}

// The body stands inside the braces of a stage, itself inside a shader called s/ and the case's
// number. As with KeywordCase, an empty warning leaves the log unchecked.
struct StageCase {
    const char* body;  // the stage block's contents
    const char* warning;
    std::function<bool(const shader_t&)> check;
};

TEST_F(Shaders, StageKeywords) {
    // As with the shader keywords, the number in a warning is the case's place in the array, so
    // inserting a case changes the names after it. Errors come in two strengths: some leave a
    // usable shader with a warning, others, such as a missing image or tcMod parameter, turn the
    // whole shader into a default one.
    const StageCase cases[] = {
        {"map textures/missing", "R_FindImageFile could not find image 'textures/missing' in shader 's/0'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"map textures/a\nblendFunc GL_ONE GL_ZERO\nmaskDepth", "", [](const shader_t& s) {
             // Source times one plus destination times zero is plain overwriting, so it is stored
             // as no blend bits at all and the stage still writes depth.
             return (s.stages[0].stateBits & (SRCBLEND_BITS | DSTBLEND_BITS)) == 0 &&
                    (s.stages[0].stateBits & DEPTHMASK_TRUE);
         }},
        {"map textures/a\nblendFunc blend", "", [](const shader_t& s) {
             // Blending takes the depth write away unless the script asks for it, and moves the
             // shader from the opaque sort to a blended one.
             return !(s.stages[0].stateBits & DEPTHMASK_TRUE) && s.sort == SS_BLEND0;
         }},
        {"map textures/a\ndepthWrite\nblendFunc blend", "", [](const shader_t& s) {
             // depthWrite stands before blendFunc here: the explicit request must survive the
             // blend keyword that follows it, and it changes the sort too.
             return (s.stages[0].stateBits & DEPTHMASK_TRUE) && s.sort == SS_SEE_THROUGH;
         }},
        {"map textures/a\nnormalScale 2 3", "", [](const shader_t& s) {
             return s.stages[0].normalScale[0] == 2.0f && s.stages[0].normalScale[1] == 3.0f;
         }},
        {"map textures/a\nnormalScale -1", "not recommended negative normalScale parm in shader 's/5': '-1.000000'",
         [](const shader_t&) { return true; }},
        {"map textures/a\nalphaFunc GT0", "",
         [](const shader_t& s) { return (s.stages[0].stateBits & ATEST_BITS) == ATEST_GT_0 && s.alphaTest; }},
        {"map textures/a\nalphaFunc XX", "invalid alphaFunc name 'XX' in shader 's/7'",
         [](const shader_t& s) { return (s.stages[0].stateBits & ATEST_BITS) == 0; }},
        {"map textures/a\nalphaFunc", "missing parameter for 'alphaFunc' keyword in shader 's/8'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"map textures/a\nblendFunc GL_FOO GL_BAR", "unknown blend mode 'GL_FOO' in shader 's/9', substituting GL_ONE",
         [](const shader_t& s) {
             // Both names are unknown, so both factors become GL_ONE. The warning checked is the
             // one for the source factor.
             return (s.stages[0].stateBits & (SRCBLEND_BITS | DSTBLEND_BITS)) == (SRCBLEND_ONE | DSTBLEND_ONE);
         }},
        {"map textures/a\nrgbGen const ( 1 0.5 0 )", "", [](const shader_t& s) {
             // Colours are cut, not rounded, to bytes: 0.5 * 255 = 127.5 gives 127.
             return s.stages[0].rgbGen == CGEN_CONST && s.stages[0].constantColor[0] == 255 &&
                    s.stages[0].constantColor[1] == 127;
         }},
        {"map textures/a\nrgbGen wave sin 0 1 0 1", "", [](const shader_t& s) {
             return s.stages[0].rgbGen == CGEN_WAVEFORM && s.stages[0].rgbWave.func == GF_SIN;
         }},
        {"map textures/a\nrgbGen wave bogus 0 1 0 1", "invalid genfunc name 'bogus' in shader 's/12'",
         [](const shader_t&) { return true; }},
        {"map textures/a\nrgbGen alien", "unknown rgbGen parameter 'alien' in shader 's/13'",
         [](const shader_t&) { return true; }},
        {"map textures/a\nalphaGen lightingSpecular", "alphaGen lightingSpecular keyword not supported in shader 's/14'",
         [](const shader_t&) { return true; }},
        {"map textures/a\ntcMod scroll 1 2\ntcMod rotate 10\ntcMod scale 1 1\ntcMod turb 0 1 0 1", "",
         [](const shader_t& s) { return s.stages[0].bundles[0].numTexMods == 4; }},
        {"map textures/a\ntcMod scroll 1", "missing scale scroll parms in shader 's/16'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"map textures/a\ntcMod wiggle", "unknown tcMod 'wiggle' in shader 's/17'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"map textures/a\ntcMod transform 1 2 3 4 5 6", "", [](const shader_t& s) {
             // The six numbers land in a 4x4 matrix: the third at index 4, the sixth at index 13.
             // The entries the script does not give keep those of an identity matrix, as index 10
             // shows.
             const TexMod& m = s.stages[0].bundles[0].texMods[0];
             return m.type == TMOD_TRANSFORM && m.matrix[4] == 3.0f && m.matrix[13] == 6.0f && m.matrix[10] == 1.0f;
         }},
        {"map textures/a\nnormalFormat X -Y Z", "", [](const shader_t& s) { return s.stages[0].normalFormat[1] == -1; }},
        {"map textures/a\nnormalFormat X Q Z", "unknown normalFormat parm in shader 's/20': 'Q'",
         [](const shader_t&) { return true; }},
        {"map textures/a\ndepthFade 0", "depthFade parameter <= 0 in 's/21'", [](const shader_t&) { return true; }},
        {"map textures/a\ndepthfunc sideways", "unknown depthfunc 'sideways' in shader 's/22'",
         [](const shader_t&) { return true; }},
        {"map textures/a\nstage fooMap", "unknown stage parameter 'fooMap' in shader 's/23'",
         [](const shader_t&) { return true; }},
        {"map textures/a\nwibble", "unknown shader stage parameter 'wibble' in shader 's/24'",
         [](const shader_t&) { return true; }},
        {"map textures/a", "", [](const shader_t& s) { return s.numStages == 1 && s.stages[0].rgbGen == CGEN_IDENTITY_LIGHTING; }},
        {"map $whiteimage", "", [](const shader_t& s) { return s.stages[0].bundles[0].image[0] == R_Builtins().whiteImage; }},
        {"clampmap textures/b", "", [](const shader_t& s) { return s.stages[0].bundles[0].image[0]->wrapType.s == WT_CLAMP; }},
        {"clampmap", "missing parameter for 'clampmap' keyword in shader 's/28'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"animMap 5 textures/a textures/b textures/c", "", [](const shader_t& s) {
             // The first number is the speed in images a second; the three names after it are the
             // frames.
             return s.stages[0].bundles[0].numImageAnimations == 3 && s.stages[0].bundles[0].imageAnimationSpeed == 5.0f;
         }},
        {"animMap 5 textures/a textures/zz", "R_FindImageFile could not find 'textures/zz' in shader 's/30'",
         [](const shader_t& s) { return s.defaultShader; }},
        {"map textures/a\nif", "", [](const shader_t& s) { return s.stages[0].ifExp.numOps == 0; }},
        {"map textures/a\nalpha 0.5 *", "", [](const shader_t& s) { return s.stages[0].alphaGen == AGEN_CUSTOM; }},
        {"map textures/a", "no matching '}' found", [](const shader_t& s) { return s.defaultShader; }},
    };
    std::string script;
    for (size_t i = 0; i + 1 < std::size(cases); i++) {
        script += "s/" + std::to_string(i) + "\n{\n{\n" + cases[i].body + "\n}\n}\n";
    }
    // The last case runs off the end of the text inside its stage; the
    // file still balances for the scan because it is the shader text's
    // last definition only in its own file.
    AddFile("scripts/stages.shader", script);
    Start();
    for (size_t i = 0; i + 1 < std::size(cases); i++) {
        std::string name = "s/" + std::to_string(i);
        // 2D: no depth pre-pass takes the first stage's depth write.
        shader_t* s = Find(name, SHADER_2D);
        if (cases[i].warning[0]) {
            EXPECT_TRUE(log.HasContaining(cases[i].warning)) << name << "\n" << log.Joined();
        }
        EXPECT_TRUE(cases[i].check(*s)) << name << "\n" << log.Joined();
    }
    // A fifth modifier is a drop.
    R_ShutdownShaders();
    AddFile("scripts/stages.shader",
            "s/drop { { map textures/a\ntcMod scroll 1 1\ntcMod scroll 1 1\ntcMod scroll 1 1\ntcMod scroll 1 1\n"
            "tcMod scroll 1 1 } }\n");
    FS::PakPath::UnloadAllPaks();
    Start();
    // Four modifiers are accepted in case 15. One more raises an exception out of the lookup,
    // unlike the other errors of this test, which end in a warning.
    EXPECT_THROW(Find("s/drop"), Sys::DropErr);
}

// Covers what happens after parsing: stages that belong together are merged, stages without an
// image are dropped or filled, and opaque shaders get a depth variant. The checks by hand cover
// single fields, and the golden files further down pin the whole outcome.
TEST_F(Shaders, FinishingMergesAndSorts) {
    AddFile("scripts/finish.shader", R"(
f/lightmapAfter { { map textures/a } { map $lightmap blendFunc GL_DST_COLOR GL_ZERO } }
f/lightmapBefore { { map $lightmap blendFunc GL_DST_COLOR GL_ZERO } { map textures/a blendFunc GL_DST_COLOR GL_ZERO } }
f/phong { diffuseMap textures/a
  normalMap textures/n
  specularMap textures/s
}
f/pbr { {
 diffuseMap textures/a
 physicalMap textures/p
 }
}
f/both { { stage diffuseMap map textures/a } { stage specularMap map textures/s } { stage physicalMap map textures/p } }
f/reflect { { stage reflectionMap map textures/a } { stage normalMap map textures/n } }
f/glowless { { stage glowMap } { map textures/a } }
f/colorless { { rgbGen identity } }
f/twoD { { map textures/a } }
f/twoSided { cull none { map textures/a } }
f/decal { polygonOffset
{ map textures/a } }
f/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa { { map textures/a } }
f/showlm { { map $lightmap } { map textures/a blendFunc GL_DST_COLOR GL_ZERO } { stage glowMap map textures/g } }
)");
    Start();
    // Finishing consults these capabilities, so they are set before the first lookup. They are
    // switched on by hand, so that the result does not depend on the graphics driver; TearDown
    // clears them.
    glslCaps().staticReflections = true;
    glslCaps().normalMapping = true;
    glslCaps().specularMapping = true;
    glslCaps().physicalMapping = true;

    // A colour map multiplied by the light map is the same picture in either order, so both
    // scripts must come down to one diffuse stage.
    shader_t* a = Find("f/lightmapAfter");
    ASSERT_EQ(a->numStages, 1);
    EXPECT_EQ(a->stages[0].type, ST_DIFFUSEMAP);
    shader_t* b = Find("f/lightmapBefore");
    ASSERT_EQ(b->numStages, 1);
    EXPECT_EQ(b->stages[0].type, ST_DIFFUSEMAP);

    // The three maps stand outside any block, which would make three stages; they must still merge
    // into one, each image in the bundle of its kind.
    shader_t* phong = Find("f/phong");
    ASSERT_EQ(phong->numStages, 1) << log.Joined();
    EXPECT_EQ(phong->stages[0].collapseType, COLLAPSE_PHONG);
    EXPECT_STREQ(phong->stages[0].bundles[TB_NORMALMAP].image[0]->name, "textures/n");
    EXPECT_STREQ(phong->stages[0].bundles[TB_SPECULARMAP].image[0]->name, "textures/s");
    EXPECT_TRUE(log.HasContaining("found Phong lighting collapsible stage in shader 'f/phong'"));

    // The physical map sits in the same block as the diffuse map. Physical and specular shading
    // exclude each other, so the one being enabled means that the other is off.
    shader_t* pbr = Find("f/pbr");
    ASSERT_EQ(pbr->numStages, 1);
    EXPECT_EQ(pbr->stages[0].collapseType, COLLAPSE_PBR);
    EXPECT_TRUE(pbr->stages[0].enablePhysicalMapping);
    EXPECT_FALSE(pbr->stages[0].enableSpecularMapping);

    // A physical map stage of its own is refused before any merge.
    shader_t* both = Find("f/both");
    EXPECT_TRUE(log.HasContaining("Shader f/both has unexpected standalone physicalMap stage (ignored)")) << log.Joined();
    ASSERT_EQ(both->numStages, 1);
    EXPECT_EQ(both->stages[0].collapseType, COLLAPSE_PHONG);

    shader_t* r = Find("f/reflect");
    ASSERT_EQ(r->numStages, 1) << log.Joined();
    EXPECT_EQ(r->stages[0].type, ST_COLLAPSE_REFLECTIONMAP);

    // The two kinds of missing image are treated differently: a glow map is an extra and its stage
    // is ignored, while a colour map is the surface itself and gets the default image.
    Find("f/glowless");
    EXPECT_TRUE(log.HasContaining("Shader f/glowless has a glowMap stage with no image (ignored)"));
    shader_t* colorless = Find("f/colorless");
    EXPECT_TRUE(log.HasContaining("Shader f/colorless has a color map stage with no image (using default as a fallback)"));
    EXPECT_EQ(colorless->stages[0].bundles[0].image[0], R_Builtins().defaultImage);

    // Depth pre-pass variants.
    shader_t* opaque = Find("f/twoD", SHADER_3D_STATIC);
    // A plain opaque stage shares the default shader's variant; a
    // two-sided one gets its own.
    ASSERT_NE(opaque->depthShader, nullptr);
    EXPECT_EQ(opaque->depthShader, R_DefaultShader()->depthShader);
    EXPECT_STREQ(opaque->depthShader->name, "<default>$depth");
    // Drawing both sides is state the shared variant does not have, hence a variant of its own,
    // named after the shader with "$depth" added.
    shader_t* twoSided = Find("f/twoSided");
    ASSERT_NE(twoSided->depthShader, nullptr);
    EXPECT_STREQ(twoSided->depthShader->name, "f/twoSided$depth");
    EXPECT_EQ(twoSided->depthShader->sort, SS_DEPTH);
    // The variant lays down depth alone: a white image stands in for the texture, and with every
    // colour channel masked no colour reaches the screen.
    EXPECT_EQ(twoSided->depthShader->stages[0].bundles[0].image[0], R_Builtins().whiteImage);
    EXPECT_EQ(twoSided->depthShader->stages[0].stateBits & COLORMASK_BITS, COLORMASK_BITS);
    // Depth is written by the pre-pass, so the opaque stage itself must have lost its depth write
    // bit.
    EXPECT_FALSE(opaque->stages[0].stateBits & DEPTHMASK_TRUE);
    // Neither a 2D shader nor one with a polygon offset takes part in the depth pre-pass, so they
    // have no variant.
    EXPECT_EQ(Find("f/twoD", SHADER_2D)->depthShader, nullptr);
    EXPECT_EQ(Find("f/decal")->depthShader, nullptr);
    Find("f/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_TRUE(log.HasContaining("length longer than MAX_QPATH 64")) << log.Joined();

    // The setting is read while the shader is finished, so it is on for this one lookup and then
    // off again before others follow. Of the three stages in the script, one remains.
    Cvar::SetValue("r_showLightMaps", "1");
    shader_t* showlm = Find("f/showlm");
    Cvar::SetValue("r_showLightMaps", "0");
    EXPECT_EQ(showlm->numStages, 1);

    // Golden descriptions: sort, depth variant, then per stage its type,
    // collapse type, state bits and the images of bundles 0, 1, 3 and 4.
    auto describe = [](const shader_t* sh) {
        std::string out = fmt::sprintf("sort %g depth %s", sh->sort, sh->depthShader ? sh->depthShader->name : "-");
        for (int i = 0; i < sh->numStages; i++) {
            const shaderStage_t& st = sh->stages[i];
            auto img = [&](int b) { return st.bundles[b].image[0] ? st.bundles[b].image[0]->name : "-"; };
            out += fmt::sprintf("\n%d %d %x %s %s %s %s", st.type, st.collapseType, st.stateBits, img(0), img(1),
                                img(3), img(4));
        }
        return out;
    };
    // One golden file a shader, under golden/finish/ (other characters than
    // letters, digits and "-" spelled "_");
    // KORVAN_UPDATE_GOLDEN=1 renderer_resources_tests
    // --gtest_filter=Shaders.FinishingMergesAndSorts writes them afresh.
    const char* goldens[] = {"f/lightmapAfter", "f/lightmapBefore", "f/phong",     "f/pbr",
                             "f/both",          "f/reflect",        "f/glowless",  "f/colorless",
                             "f/twoD",          "f/twoSided",       "f/twoSided$depth", "f/decal",
                             "f/showlm",        "<default>$depth"};
    bool update = getenv("KORVAN_UPDATE_GOLDEN") != nullptr;
    for (const char* name : goldens) {
        // Looks among the shaders already registered, so each name in the list must have been
        // found earlier in this test. It is also how the "$depth" variants are reached, as no
        // script defines them.
        shader_t* sh = R_LookupShaderByName(name);
        ASSERT_NE(sh, nullptr) << name;
        std::string file = name;
        for (char& c : file) {
            // "f/twoSided$depth" becomes "f_twoSided_depth" and "<default>$depth" becomes
            // "_default__depth". The cast matters because isalnum is not defined for negative
            // values.
            c = std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
        }
        std::string path = std::string(KORVAN_GOLDEN_DIR) + "/finish/" + file + ".txt";
        std::string description = describe(sh) + "\n";
        // In update mode the file is written just before it is compared, so the run passes and the
        // difference shows in the source tree. A missing golden file reads as an empty string and
        // fails the comparison.
        if (update) {
            WriteBytes(path, description);
        }
        EXPECT_EQ(description, ReadBytes(path)) << name << " against " << path;
    }

    // Placeholders of a plain stage.
    EXPECT_EQ(a->stages[0].bundles[TB_NORMALMAP].image[0], R_Builtins().flatImage);
    EXPECT_EQ(a->stages[0].bundles[TB_GLOWMAP].image[0], R_Builtins().blackImage);
}

// Handle 0 is the default shader and doubles as the answer for failure, so callers can use any
// returned handle without a check of their own.
TEST_F(Shaders, RegistryHandlesRemapsAndDynamicTexts) {
    AddFile("scripts/reg.shader", "r/one { { map textures/a } }\nr/sprite { deformVertexes autosprite { map textures/a } }\n");
    Start();
    EXPECT_EQ(R_GetShaderByHandle(0), R_DefaultShader());
    EXPECT_STREQ(R_DefaultShader()->name, "<default>");
    log.Clear();
    // With its terminator, a name of 64 characters needs 65 bytes, one more than the limit.
    EXPECT_EQ(RE_RegisterShader(std::string(64, 'n').c_str(), 0), 0);
    EXPECT_TRUE(log.HasContaining("length longer than MAX_QPATH 64"));
    EXPECT_EQ(RE_RegisterShader("gone/missing", 0), 0);
    log.Clear();
    // The failed name was remembered by the call before, so this one must answer from the registry
    // without searching for the image again.
    EXPECT_EQ(RE_RegisterShader("gone/missing", 0), 0);
    EXPECT_FALSE(log.HasContaining("Couldn't find image file"));
    int one = RE_RegisterShader("r/one", 0);
    EXPECT_GT(one, 0);
    // Letter case and the file ending do not make a new shader: the same handle comes back.
    EXPECT_EQ(RE_RegisterShader("R/ONE.jpg", 0), one);
    log.Clear();
    R_GetShaderByHandle(99999);
    EXPECT_TRUE(log.HasContaining("R_GetShaderByHandle: out of range hShader '99999'"));

    // No script defines this name, so a shader is made from the image file alone. For this kind of
    // registration it is two-sided and blended by alpha.
    int plain = RE_RegisterShader("textures/plainimage", 0);
    shader_t* p = R_GetShaderByHandle(plain);
    EXPECT_EQ(p->cullType, SCT_TWO_SIDED);
    EXPECT_EQ(p->stages[0].stateBits, SRCBLEND_SRC_ALPHA | DSTBLEND_ONE_MINUS_SRC_ALPHA);

    R_RemapShader("r/one", "textures/plainimage", "0");
    EXPECT_EQ(R_GetShaderByHandle(one)->remappedShader, p);
    // Remapping a shader to itself takes the remap away, leaving a null pointer rather than a link
    // to itself.
    R_RemapShader("r/one", "r/one", "0");
    EXPECT_EQ(R_GetShaderByHandle(one)->remappedShader, nullptr);
    log.Clear();
    // An autosprite shader expects other geometry than a plain one, so the pair is complained
    // about.
    R_RemapShader("r/one", "r/sprite", "0");
    EXPECT_TRUE(log.HasContaining("have different autoSprite modes"));

    // Pins the answers one by one: a new name is taken, the same name again is refused, and a null
    // text is accepted for a known name. A null name is accepted only together with a null text.
    EXPECT_TRUE(RE_LoadDynamicShader("dyn/a", "dyn/a { }"));
    EXPECT_FALSE(RE_LoadDynamicShader("dyn/a", "dyn/a { }"));
    EXPECT_TRUE(RE_LoadDynamicShader("dyn/a", nullptr));
    EXPECT_FALSE(RE_LoadDynamicShader(nullptr, "x"));
    EXPECT_TRUE(RE_LoadDynamicShader(nullptr, nullptr));

    // A full table answers the default shader.
    for (int i = R_ShaderCount(); i < MAX_SHADERS; i++) {
        R_RegisterImageShader(("fill/" + std::to_string(i)).c_str(), R_Builtins().whiteImage);
    }
    EXPECT_EQ(R_ShaderCount(), MAX_SHADERS);
    log.Clear();
    // The table is full by now: the call must neither write past it nor return a handle that is
    // not there.
    EXPECT_EQ(R_RegisterImageShader("fill/one-too-many", R_Builtins().whiteImage), 0);
    EXPECT_TRUE(log.HasContaining("MakeShaderPermanent - MAX_SHADERS hit"));

    // Sorted table: equal sorts keep creation order.
    for (int i = 1; i < R_ShaderCount(); i++) {
        // Every neighbouring pair is in order, and each shader knows its own place. If the stored
        // index were not updated when shaders are inserted before it, the second check would fail.
        EXPECT_LE(R_SortedShader(i - 1)->sort, R_SortedShader(i)->sort);
        EXPECT_EQ(R_SortedShader(i)->sortedIndex, i);
    }
}

TEST_F(Shaders, ListShadersColumnsAndTotals) {
    AddFile("scripts/list.shader", "l/three { { map textures/a } { map textures/b blendFunc add } "
                                   "{ map textures/c blendFunc add } }\n");
    Start();
    RE_RegisterShader("l/three", 0);
    RE_RegisterShader("l/missing", 0);
    std::vector<std::string> lines = Run("listShaders");
    // The first two lines are read by index below, so there must be enough of them.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "num   shaderType shaderSort     stageType              interactLight stageNumber:shaderName");
    // The ruler above the heading is exactly as long as the heading.
    EXPECT_EQ(lines[0], std::string(lines[1].size(), '-'));
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    EXPECT_NE(all.find("0     3D_DYNAMIC OPAQUE         DIFFUSEMAP             INTERACTLIGHT 0:<default>"),
              std::string::npos)
        << all;
    // Stages count from 0, so "2:" marks the third one: the two added stages were not merged into
    // the first.
    EXPECT_NE(all.find("2:l/three"), std::string::npos) << all;
    EXPECT_NE(all.find("l/missing (DEFAULTED)"), std::string::npos) << all;
    // The filter ignores letter case and takes a wildcard. It limits the stage totals but not the
    // shader total: only l/three matches, so 3 stages are counted while the number of shaders is
    // still that of the whole registry.
    lines = Run("listShaders L/TH*");
    EXPECT_EQ(lines.back(), fmt::sprintf("%i total shaders, 3 total stages, largest shader has 3 stages", R_ShaderCount()));
    lines = Run("listShaders nomatch");
    EXPECT_EQ(lines.back(), fmt::sprintf("%i total shaders, 0 total stages, largest shader has 0 stages", R_ShaderCount()));
    lines = Run("listShaders * sorted");
    EXPECT_GT(lines.size(), 4u);
}

TEST_F(Shaders, ShaderexpPrintsOpsAndResult) {
    // An index from 0 to 1 spans the table. snapTab at 0.5 gives 0.5 * 3 = 1.5, cut to entry 1,
    // the value 2. clampTab at 0.25 gives 0.5, half way from 0 to 10, so 5; beyond its end it
    // stays at 10. wrapTab at 0.75 gives 1.5, half way from the last value 10 back to the first,
    // 0, so 5 again.
    AddFile("scripts/tables.shader", "table snapTab { snap { 1, 2, 3 } }\ntable clampTab { clamp { 0, 10 } }\n"
                                     "table wrapTab { { 0, 10 } }\n");
    Start();
    // The count of operations takes in numbers and operators but not parentheses: "1 + 2 * 3" has
    // three numbers and two operators, 5. In "2 - - 1" the second minus is a negation with an
    // entry of its own, hence 4. Dividing by zero, or taking the remainder by zero, gives back the
    // left operand. A remainder works on whole numbers, so 7.9 % 3 is 7 % 3 = 1, and 1e30, too
    // large for that, comes back unchanged.
    struct Case {
        const char* expression;
        int ops;
        const char* result;
        const char* warning;
    } cases[] = {
        {"1 + 2 * 3", 5, "7.000000 result", ""},
        {"( 1 + 2 ) * 3", 5, "9.000000 result", ""},
        {"2 - - 1", 4, "3.000000 result", ""},
        {"7 % 0", 3, "7.000000 result", ""},
        {"7 / 0", 3, "7.000000 result", ""},
        {"7.9 % 3", 3, "1.000000 result", ""},
        {"1e30 % 3", 3, "1000000015047466219876688855040.000000 result", ""},
        {"snapTab [ 0.5 ]", 2, "2.000000 result", ""},
        {"clampTab [ 0.25 ]", 2, "5.000000 result", ""},
        {"clampTab [ 5 ]", 2, "10.000000 result", ""},
        {"wrapTab [ 0.75 ]", 2, "5.000000 result", ""},
        {"1 < 2 && 3 >= 3", 7, "1.000000 result", ""},
        {"1 +", 2, "0.000000 result", "shader dummy has numOps < 2 for binary operator +"},
        // The bottom of the stack is the value.
        {"1 2", 2, "1.000000 result", ""},
        {"foo + 1", 2, "0.000000 result", "unknown token 'foo' for arithmetic expression in shader 'dummy'"},
        {") 1", 0, "0.000000 result", "invalid infix expression in shader 'dummy'"},
        {"parm5 + sound", 3, "1.500000 result", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = Run(std::string("shaderexp ") + c.expression);
        // The count, the result and a warning come on lines of their own, so they are joined and
        // searched as one text.
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        EXPECT_NE(all.find(fmt::sprintf("%i total ops", c.ops)), std::string::npos) << c.expression << "\n" << all;
        EXPECT_NE(all.find(c.result), std::string::npos) << c.expression << "\n" << all;
        if (c.warning[0]) {
            EXPECT_NE(all.find(c.warning), std::string::npos) << c.expression << "\n" << all;
        }
    }
    std::string many = "1";
    // Sixteen ones and fifteen plus signs make the 31 tokens.
    for (int i = 0; i < 15; i++) {
        many += " + 1";
    }
    // 31 tokens parse.
    std::vector<std::string> lines = Run("shaderexp " + many);
    EXPECT_EQ(lines.front().find("total ops") != std::string::npos ? lines.front() : lines[0], "31 total ops");
    // One more token makes 32, which must be reported instead of written past the list.
    lines = Run("shaderexp " + many + " +");
    bool warned = false;
    for (const std::string& l : lines) {
        warned = warned || l.find("too many arithmetic expression operations in shader 'dummy'") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

// The switches the shader scripts are read with: DarkPlaces materials
// (their offset mapping read, their other words unknown rather than
// disabled), DarkPlaces blends (alpha test GT0 made GE128) and the range of
// a portal that gives none.
TEST_F(Shaders, DarkPlacesSwitchesAndTheDefaultPortalRange) {
    AddFile("scripts/dp.shader",
            "dp/offset\n{\n\tdpoffsetmapping - 2\n\t{ map textures/a }\n}\n"
            "dp/unknown\n{\n\tdpfrobnicate 1\n\t{ map textures/a }\n}\n"
            "dp/gt0\n{\n\t{\n\t\tmap textures/a\n\t\talphaFunc GT0\n\t}\n}\n"
            "dp/portal\n{\n\tportal\n\t{ map textures/a }\n}\n");
    Start();
    // The switches are read while a shader is parsed, so setting them after Start but before the
    // first lookup is enough.
    Cvar::SetValue("r_dpMaterial", "1");
    Cvar::SetValue("r_dpBlend", "1");
    Cvar::SetValue("r_portalDefaultRange", "2048");
    Find("dp/offset");
    // ShaderKeywords expects a "disabled" warning for this same keyword with the switch off. With
    // it on, neither that nor an "unknown" warning may appear.
    EXPECT_FALSE(log.HasContaining("DarkPlaces shader parameter")) << log.Joined();
    Find("dp/unknown");
    EXPECT_TRUE(log.HasContaining("unknown DarkPlaces shader parameter 'dpfrobnicate' in 'dp/unknown'"))
        << log.Joined();
    shader_t* gt0 = Find("dp/gt0");
    EXPECT_TRUE(log.HasContaining("alphaFunc 'GT0' will be replaced by 'GE128' in shader 'dp/gt0' because r_dpBlend "
                                  "compatibility layer is enabled"))
        << log.Joined();
    ASSERT_GE(gt0->numStages, 1);
    EXPECT_EQ(gt0->stages[0].stateBits & ATEST_BITS, static_cast<uint32_t>(ATEST_GE_128));
    shader_t* portal = Find("dp/portal");
    EXPECT_TRUE(portal->isPortal);
    // The script gives no number after "portal", so the range must come from the setting; a number
    // in the script, as in ShaderKeywords, is used as it stands.
    EXPECT_FLOAT_EQ(portal->portalRange, 2048.0f);
    // TearDown does not touch these three settings, so they are put back here for the tests that
    // follow.
    Cvar::SetValue("r_dpMaterial", "0");
    Cvar::SetValue("r_dpBlend", "0");
    Cvar::SetValue("r_portalDefaultRange", "1024");
}

// A broken expression stands for the value the stage would have without
// it: a stage condition stays true, a colour stays white. Lists made by
// hand reach what the parser never makes (a "bad" entry, a table index no
// table has).
TEST_F(Shaders, BrokenExpressionsGiveTheirDefault) {
    // Both values of halfTab are equal, so blending between them gives 0.5 wherever the table is
    // read.
    AddFile("scripts/tables.shader", "table halfTab { { 0.5, 0.5 } }\ntable emptyTab { }\n");
    Start();
    // Parses a text into an expression. The parser moves the cursor, so it gets a local one. Table
    // names are turned into indices during parsing, so this may be used only after Start has
    // scanned the tables.
    auto parsed = [](const char* text) {
        ShaderExpression e;
        const char* cursor = text;
        R_ParseShaderExpression(&cursor, &e);
        return e;
    };
    // Copies operations in the order they are evaluated, operands before their operator. The
    // number of entries is not checked against the size of the list, so keep the cases short.
    auto list = [](std::initializer_list<ExpOperation> ops) {
        ShaderExpression e;
        for (const ExpOperation& op : ops) {
            e.ops[e.numOps++] = op;
        }
        return e;
    };
    struct Case {
        const char* what;
        ShaderExpression expression;
        float expected;
        const char* warning;
    } cases[] = {
        {"empty", ShaderExpression{}, 7.0f, ""},
        {"a binary operator short of an operand", parsed("1 +"), 7.0f,
         "shader test has numOps < 2 for binary operator +"},
        {"negation of nothing", list({{OP_NEG, 0.0f}}), 7.0f, "shader test has numOps < 1 for unary - operator"},
        {"a table of nothing", list({{OP_TABLE, 0.0f}}), 7.0f, "shader test has numOps < 1 for table operator"},
        {"a table index no table has", list({{OP_NUM, 0.5f}, {OP_TABLE, 1000.0f}}), 7.0f, ""},
        {"a bad entry", list({{OP_NUM, 3.0f}, {OP_BAD, 0.0f}}), 7.0f, ""},
        {"a known table", parsed("halfTab [ 0.25 ]"), 0.5f, ""},
        // The scan gives an empty table its single 0.
        {"a table the scan found empty", parsed("emptyTab [ 0.25 ]"), 0.0f, ""},
        {"two numbers", parsed("3 4"), 3.0f, ""},
        {"the value of the last operator over an earlier number", parsed("5 ( 1 + 1 )"), 5.0f, ""},
    };
    for (const Case& c : cases) {
        log.Clear();
        // The default of 7 is a value that no working expression in the list produces, so getting
        // it back shows that the default was used and not some leftover on the stack.
        EXPECT_FLOAT_EQ(R_EvalShaderExpression(&c.expression, 7.0f, "test"), c.expected) << c.what;
        if (c.warning[0]) {
            EXPECT_TRUE(log.HasContaining(c.warning)) << c.what << "\n" << log.Joined();
        }
    }
}

}  // namespace

namespace {

// Developer data: nexuiz-data's scripts (CRLF files, typos, keywords of
// other engines) scan, and every shader they define finishes, with
// placeholder images where the package's images are not loaded.
TEST_F(Shaders, NexuizScriptsScanAndFinish) {
    std::string root = KORVAN_SHADER_DATA_DIR;
    std::vector<std::string> archives;
    // With an error code, a folder that is missing or cannot be read makes the check false instead
    // of raising an exception, and the test is then skipped.
    std::error_code ec;
    if (std::filesystem::exists(root, ec)) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
            std::string p = e.path().string();
            // The length is tested first, because size() - 4 on a shorter name would wrap round to
            // a huge position.
            if (p.size() > 4 && (p.compare(p.size() - 4, 4, ".pk3") == 0 || p.compare(p.size() - 4, 4, ".zip") == 0)) {
                archives.push_back(p);
            }
        }
    }
    if (archives.empty()) {
        GTEST_SKIP() << "nexuiz-data is not in " << root << " (offline?)";
    }
    // Start looks a package up by the name before "_1", so this folder is what "nexuiz" refers to
    // below.
    std::string scripts = tmp.path() + "/pkg/nexuiz_1.kzpdir";
    std::filesystem::create_directories(scripts);
    for (const std::string& a : archives) {
        // Takes just the shader scripts out of each archive, no images. Where two archives hold a
        // script of the same name, the one extracted later replaces the earlier.
        ASSERT_TRUE(RunQuiet("python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                             "[z.extract(n, sys.argv[2]) for n in z.namelist() if n.lower().startswith('scripts/') "
                             "and n.lower().endswith('.shader')]\" '" + a + "' '" + scripts + "'"))
            << a;
    }
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(scripts + "/scripts", ec)) {
        files += e.is_regular_file();
    }
    // A lower bound, so that an extraction that quietly yields little or nothing does not let the
    // loops below pass without work.
    EXPECT_GE(files, 70u);
    // SetUp chose the debug level; the many lookups below need no more than warnings. TearDown
    // sets the level again.
    Cvar::SetValue("logs.level.default", "warning");
    Start({"shaders", "nexuiz"});
    std::vector<std::string> names;
    // Each entry points into the script text at the name of a definition, and empty places are
    // null. The first token read there is the name. The parser moves a copy of the pointer, so the
    // registry's own positions stay untouched.
    for (const char* position : R_ShaderState().textPositions) {
        if (position) {
            const char* cursor = position;
            names.emplace_back(COM_ParseExtEscaped(&cursor, true));
        }
    }
    EXPECT_GT(names.size(), 500u);
    for (const std::string& name : names) {
        // The two kinds are separate records and are finished differently, with and without a
        // depth pre-pass, so each script goes through both ways.
        for (int type : {SHADER_3D_STATIC, SHADER_2D}) {
            shader_t* s = nullptr;
            try {
                s = R_FindShader(name.c_str(), type, 0);
            } catch (const Sys::DropErr& e) {
                // A shader that gives up with an exception is recorded as a failure and the loop
                // goes on, so one run lists all the scripts in trouble.
                ADD_FAILURE() << name << ": " << e.what();
                continue;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_LE(s->numStages, MAX_SHADER_STAGES);
        }
    }
}

// An animated bundle ("animMap" at 2 images a second, three images) shows
// its images in turn from time 0 and wraps after the last; times before 0,
// and times no frame number comes from, show the first image.
TEST(ShaderStageImages, AnimationShowsItsImagesInTurnAndEarlierTimesTheFirst) {
    // Three distinct addresses stand in for images. They are compared as pointers and must not be
    // read as Image objects.
    int storage[3] = {};
    TextureBundle bundle;
    bundle.numImageAnimations = 3;
    bundle.imageAnimationSpeed = 2.0f;
    for (int i = 0; i < 3; i++) {
        bundle.image[i] = reinterpret_cast<Image*>(&storage[i]);
    }
    struct Case {
        float time;
        int image;
    };
    // At two images a second each one shows for half a second. Time 1.5 gives 1.5 * 2 = 3, which
    // wraps to image 0; 2.25 gives 4.5, cut to 4, and 4 modulo 3 is image 1. At -0.5 the frame
    // number would be -1, which must not become an index. NaN, infinity and 1e30 do not fit an
    // integer.
    const Case cases[] = {
        {0.0f, 0},  {0.49f, 0}, {0.5f, 1},    {1.0f, 2}, {1.5f, 0},     {2.25f, 1},
        {-0.1f, 0}, {-0.5f, 0}, {-100.0f, 0}, {NAN, 0},  {INFINITY, 0}, {1.0e30f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(R_BundleImageAt(bundle, c.time), bundle.image[c.image]) << c.time;
    }
    // A bundle that does not animate shows its one image at any time.
    bundle.numImageAnimations = 1;
    // The other two pointers are still set, so a wrong answer would show as a different image. The
    // speed is still 2 as well: it is the count of one that stops the animation.
    EXPECT_EQ(R_BundleImageAt(bundle, -3.0f), bundle.image[0]);
}

}  // namespace
