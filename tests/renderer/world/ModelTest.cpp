/*
 * Tests the model, animation and skin loaders and their registries. Fixtures produce file
 * contents, a map of names to strings takes the place of the file system, and the registries read
 * through it and hand out integer handles, with 0 for failure. Loading an IQM model also fills the
 * animation registry, which is why both are kept together and the model is registered before its
 * animations are asked for. Malformed files are refused with a warning and a null result, or
 * dropped with a WorldLoadError, and the tests fix which of the two it is.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/world/ModelRegistry.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/Skins.h"
#include "renderer/world/WorldTestSupport.h"
#include "worldfixtures/ModelFixtures.h"

namespace {

// Files by exact name, with a count of read attempts. Failed reads count as well, so an unchanged
// count proves that the registry did not go to the files at all.
struct Files {
    std::map<std::string, std::string> files;
    int reads = 0;
    PakFileReader Reader() {
        // The reader holds a pointer to this object, so the object must outlive it and must not be
        // moved. On success the error is cleared, because a caller may pass in one left over from
        // an earlier try.
        return [this](const std::string& path, std::error_code& err) {
            reads++;
            auto it = files.find(path);
            if (it == files.end()) {
                err = std::make_error_code(std::errc::no_such_file_or_directory);
                return std::string();
            }
            err.clear();
            return it->second;
        };
    }
};

// The registries of one test. Services passes a pointer to this object's animations and a reader
// into its files, so the object must live as long as they are used.
struct Registries {
    Files files;
    AnimationRegistry animations;
    ModelRegistry models;
    ModelLoadServices Services(int boneLimit = 256) {
        ModelLoadServices s;
        s.read = files.Reader();
        s.findMaterial = [](const std::string&) { return nullptr; };
        s.gpuBoneLimit = boneLimit;
        s.animations = &animations;
        return s;
    }
};

// Returns the text of the drop, or an empty string when f throws nothing. Other exceptions pass
// through and fail the test.
std::string Error(const std::function<void()>& f) {
    try {
        f();
    } catch (const WorldLoadError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ModelRegistry, Md3LevelsOfDetailAndRepeatRegistration) {
    Registries r;
    WorldFixtures::Md3 md3;
    md3.frames = 2;
    r.files.files["models/x.md3"] = md3.Build();
    // The name with _1 before the extension is the second level of detail, which the registry
    // finds by itself. That gives numLods 2 from one registration.
    r.files.files["models/x_1.md3"] = md3.Build();
    int handle = r.models.RegisterModel("models/x.md3", r.Services());
    ASSERT_GT(handle, 0);
    const Model& model = r.models.GetModelByHandle(handle);
    EXPECT_EQ(model.type, MODEL_MDV);
    EXPECT_EQ(model.numLods, 2);
    ASSERT_TRUE(model.mdv[0]);
    EXPECT_EQ(model.mdv[0]->surfaces[0]->name, "head");
    EXPECT_EQ(model.mdv[0]->surfaces[0]->shaderName, "models/x/head");
    EXPECT_FLOAT_EQ(model.mdv[0]->surfaces[0]->positions[1].x, 1.0f);
    EXPECT_NEAR(model.mdv[0]->surfaces[0]->normals[0].z, 1.0f, 1e-6);
    // The second registration must give the same handle without a single read.
    int reads = r.files.reads;
    EXPECT_EQ(r.models.RegisterModel("models/x.md3", r.Services()), handle);
    EXPECT_EQ(r.files.reads, reads);
    Vec3 mins, maxs;
    r.models.GetModelBounds(handle, mins, maxs);
    EXPECT_EQ(mins, (Vec3{-1, -1, -1}));

    TagOrientation tag;
    // The fraction goes from the first frame given to the second: 0.75 of frame 1, where x is 1,
    // and 0.25 of frame 0, where x is 0, make 0.75. The result is the index of the tag, or -1 if
    // there is none.
    EXPECT_EQ(r.models.InterpolateTag(tag, handle, 1, 0, 0.25f, nullptr, "tag_head", 0), 0);
    EXPECT_FLOAT_EQ(tag.origin.x, 0.75f);
    EXPECT_EQ(r.models.InterpolateTag(tag, handle, 1, 0, 0.25f, nullptr, "tag_none", 0), -1);
    const MDVTag* found = nullptr;
    // Frames are clamped to those of the model: 99 becomes the last one, with x at 1, and -5 the
    // first, with x at 0.
    EXPECT_EQ(FindModelTag(*model.mdv[0], 99, "tag_head", 0, &found), 0);
    EXPECT_FLOAT_EQ(found->origin.x, 1.0f);
    FindModelTag(*model.mdv[0], -5, "tag_head", 0, &found);
    EXPECT_FLOAT_EQ(found->origin.x, 0.0f);
}

TEST(ModelRegistry, NamesAndLimits) {
    Registries r;
    WorldLogCapture log;
    EXPECT_EQ(r.models.RegisterModel("", r.Services()), 0);
    EXPECT_TRUE(log.Has("RE_RegisterModel: NULL name"));
    // 64 characters leave no room for the final NUL in a name of MAX_QPATH.
    EXPECT_EQ(r.models.RegisterModel(std::string(64, 'a'), r.Services()), 0);
    EXPECT_TRUE(log.Has("Model name exceeds MAX_QPATH"));
    // The loader also tries the name with a 3 for its last letter. Only that name exists here, so
    // the warning about an unknown file id shows that it was read and that its content was
    // examined.
    r.files.files["models/m.md5mes3"] = "junk";
    EXPECT_EQ(r.models.RegisterModel("models/m.md5mesh", r.Services()), 0);
    EXPECT_TRUE(log.Has("RE_RegisterModel: unknown fileid for models/m.md5mesh"));
    // A failed name is remembered too. Asking again gives 0 without reading, which spares a
    // missing model a search on every request.
    int reads = r.files.reads;
    EXPECT_EQ(r.models.RegisterModel("models/m.md5mesh", r.Services()), 0);
    EXPECT_EQ(r.files.reads, reads);
    WorldFixtures::Md3 md3;
    // 59 + 4 = 63 characters is the longest name allowed. The next level of detail would need "_1"
    // as well, 65 characters, and this must not keep the model itself from loading.
    r.files.files[std::string(59, 'b') + ".md3"] = md3.Build();
    EXPECT_GT(r.models.RegisterModel(std::string(59, 'b') + ".md3", r.Services()), 0);
    // Fills the table directly, so that the next registration fails for want of a slot before its
    // file matters.
    while (r.models.Count() < MAX_MODELS) {
        r.models.AllocModel("filler");
    }
    EXPECT_EQ(r.models.RegisterModel("models/late.md3", r.Services()), 0);
    EXPECT_TRUE(log.Has("RE_RegisterModel: R_AllocModel() failed for 'models/late.md3'"));
    // A handle out of range gives a warning, not a crash.
    r.models.GetModelByHandle(5000);
    EXPECT_TRUE(log.Has("R_GetModelByHandle: index=5000 out of range"));
}

// In each case either warning or drop is set and the other is empty. Broken offsets and counts
// lead to a warning and null, while going over the limits for vertexes or triangles is a drop.
TEST(Md3, RefusesMalformedFiles) {
    struct Case {
        const char* what;
        std::function<void(WorldFixtures::Md3&)> change;
        const char* warning;
        const char* drop;
    };
    // The overrides are byte offsets and new values. In the file header 76, 80 and 84 are the
    // counts of frames, tags and surfaces, and 92 is the offset of the frames. In a surface 80 and
    // 84 are the counts of vertexes and triangles, and 88 is the offset of the triangles. With 3
    // vertexes, index 3 is the first one out of range.
    const Case cases[] = {
        {"wrong version", [](WorldFixtures::Md3& m) { m.version = 14; }, "has wrong version (14 should be 15)", ""},
        {"no frames", [](WorldFixtures::Md3& m) { m.headerOverrides.push_back({76, 0}); }, "has no frames", ""},
        {"frames past the file", [](WorldFixtures::Md3& m) { m.headerOverrides.push_back({92, 1 << 28}); },
         "has frames outside the file", ""},
        {"tags past the file", [](WorldFixtures::Md3& m) { m.headerOverrides.push_back({80, 1 << 20}); },
         "has tags outside the file", ""},
        {"surfaces past the file", [](WorldFixtures::Md3& m) { m.headerOverrides.push_back({84, 3}); },
         "has a surface outside the file", ""},
        {"triangles past the file", [](WorldFixtures::Md3& m) { m.surfaceOverrides.push_back({88, 1 << 20}); },
         "has surface data outside the file", ""},
        {"triangle vertex past the vertexes", [](WorldFixtures::Md3& m) { m.triangle = {0, 1, 3}; },
         "has a triangle vertex number out of range (3)", ""},
        {"negative triangle vertex", [](WorldFixtures::Md3& m) { m.triangle = {0, -1, 2}; },
         "has a triangle vertex number out of range (-1)", ""},
        {"too many vertexes", [](WorldFixtures::Md3& m) { m.surfaceOverrides.push_back({80, 10001}); }, "",
         "R_LoadMD3: m.md3 has more than 10000 verts on a surface (10001)"},
        {"too many triangles", [](WorldFixtures::Md3& m) { m.surfaceOverrides.push_back({84, 20001}); }, "",
         "R_LoadMD3: m.md3 has more than 20000 triangles on a surface (20001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixtures::Md3 md3;
        c.change(md3);
        WorldLogCapture log;
        std::unique_ptr<MDVModel> model;
        std::string drop = Error([&] { model = LoadMD3("m.md3", md3.Build(), nullptr); });
        EXPECT_EQ(drop, c.drop);
        EXPECT_FALSE(model);
        if (c.warning[0]) {
            EXPECT_TRUE(log.Has(c.warning));
        }
    }
    // Exactly at both limits: 10000 vertexes, and 60000 indexes, which are 20000 triangles. This
    // one must still load.
    WorldFixtures::Md3 ok;
    ok.numVerts = 10000;
    ok.triangle.assign(60000, 0);
    EXPECT_TRUE(LoadMD3("m.md3", ok.Build(), nullptr));
}

TEST(Md5, LoadsAndRefuses) {
    auto model = LoadMD5Mesh("m.md5mesh", WorldFixtures::Md5Mesh(), nullptr, 256);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->bones.size(), 2u);
    // The file stores only x, y and z of a rotation, and w is computed as the negative root of
    // what is left to length 1. For (0, 0, 0) this is -1.
    EXPECT_FLOAT_EQ(model->bones[0].rotation.w, -1.0f);
    EXPECT_EQ(model->surfaces[0]->vertexes.size(), 3u);
    EXPECT_GT(model->scale, 0.0f);
    EXPECT_EQ(model->gpuPieces.size(), 1u);

    // Keywords are matched without regard to case. If the fixture no longer held the searched
    // text, find would return npos and replace would throw, so these edits cannot silently test an
    // unchanged file.
    std::string capitals = WorldFixtures::Md5Mesh();
    capitals.replace(capitals.find("numJoints"), 9, "NUMJOINTS");
    EXPECT_TRUE(LoadMD5Mesh("m.md5mesh", capitals, nullptr, 256));

    // One capture serves the cases below, so their warnings must differ from each other. Otherwise
    // the text of an earlier case would satisfy a later one.
    WorldLogCapture log;
    struct Case {
        std::string text;
        const char* warning;
        const char* drop;
    };
    std::string noMeshes = WorldFixtures::Md5Mesh();
    noMeshes.replace(noMeshes.find("numMeshes 1"), 11, "numMeshes 0");
    std::string noBones = "MD5Version 10 commandline \"\" numJoints 0 numMeshes 1";
    std::string wrongVersion = "MD5Version 11 commandline \"\"";
    // A parent must be the number of another bone, and with 2 bones 2 is already too high. -1 is
    // the value for a root, so -2 is the first wrong one below. Bad parents and too many weights
    // are drops, while the other cases give a warning and no model.
    const Case cases[] = {
        {WorldFixtures::Md5Mesh(2, "0 1 3"), "R_LoadMD5: 'm.md5mesh' has a triangle vertex number out of range", ""},
        {WorldFixtures::Md5Mesh(2, "0 1 2", 5), "",
         "R_LoadMD5: vertex 0 requires more than 4 weights on surface (0) in model 'm.md5mesh'"},
        {WorldFixtures::Md5Mesh(2, "0 1 2", 1, "2"), "",
         "R_LoadMD5: 'm.md5mesh' has bone 'bone1' with bad parent index 2 while numBones is 2"},
        {WorldFixtures::Md5Mesh(2, "0 1 2", 1, "300"), "",
         "R_LoadMD5: 'm.md5mesh' has bone 'bone1' with bad parent index 300 while numBones is 2"},
        {WorldFixtures::Md5Mesh(2, "0 1 2", 1, "-2"), "",
         "R_LoadMD5: 'm.md5mesh' has bone 'bone1' with bad parent index -2 while numBones is 2"},
        {noMeshes, "R_LoadMD5: 'm.md5mesh' has no surfaces", ""},
        {noBones, "R_LoadMD5: 'm.md5mesh' has no bones", ""},
        {wrongVersion, "R_LoadMD5: m.md5mesh has wrong version (11 should be 10)", ""},
        {"MD5Version 10 commandline \"\" numJoint 1", "R_LoadMD5: expected 'numJoints' found 'numJoint' in model", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<MD5Model> m;
        EXPECT_EQ(Error([&] { m = LoadMD5Mesh("m.md5mesh", c.text, nullptr, 256); }), c.drop);
        EXPECT_FALSE(m);
        if (c.warning[0]) {
            EXPECT_TRUE(log.Has(c.warning));
        }
    }
    // Weights past the mesh's weights, and on joints past the joints.
    std::string badRange = WorldFixtures::Md5Mesh();
    // Vertex 2 now starts at weight 7, but the mesh has one weight for each of its 3 vertexes.
    badRange.replace(badRange.find("vert 2 ( 0 0 ) 2 1"), 18, "vert 2 ( 0 0 ) 7 1");
    EXPECT_FALSE(LoadMD5Mesh("m.md5mesh", badRange, nullptr, 256));
    std::string badJoint = WorldFixtures::Md5Mesh();
    // Weight 1 now refers to joint 9 of 2.
    badJoint.replace(badJoint.find("weight 1 1"), 10, "weight 1 9");
    EXPECT_FALSE(LoadMD5Mesh("m.md5mesh", badJoint, nullptr, 256));
}

TEST(Md5, GpuPiecesRespectTheBoneLimit) {
    // Three vertexes on three different bones: a limit of 2 can place no
    // triangle.
    WorldLogCapture log;
    auto model = LoadMD5Mesh("m.md5mesh", WorldFixtures::Md5Mesh(3), nullptr, 2);
    // The model itself still loads without pieces, and only the log tells of the triangles that
    // could not be placed.
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->gpuPieces.empty());
    EXPECT_TRUE(log.Has("could not add triangles to a remaining VBO surfaces for model 'm.md5mesh'"));
    auto fits = LoadMD5Mesh("m.md5mesh", WorldFixtures::Md5Mesh(3), nullptr, 3);
    // At a limit of 3 the same triangle fits into one piece with all its bones.
    ASSERT_EQ(fits->gpuPieces.size(), 1u);
    EXPECT_EQ(fits->gpuPieces[0].boneCount, 3);
    // The weight is kept above the low 8 bits of a factor. A vertex on a single bone has the full
    // weight, 255.
    EXPECT_EQ(fits->gpuPieces[0].boneFactors[4] >> 8, 255);
}

TEST(Iqm, LoadsRegistersAnimationsAndBuildsSkeletons) {
    Registries r;
    WorldFixtures::Iqm iqm;
    // The fixture has 2 joints and a looping animation of 10 frames named "run", in which joint 0
    // moves to an x equal to the frame number. The checks below read the frame from that x.
    r.files.files["models/m.iqm"] = iqm.Build();
    int handle = r.models.RegisterModel("models/m.iqm", r.Services());
    ASSERT_GT(handle, 0);
    const Model& model = r.models.GetModelByHandle(handle);
    ASSERT_EQ(model.type, MODEL_IQM);
    EXPECT_EQ(model.iqm->numJoints, 2);
    EXPECT_EQ(model.iqm->numFrames, 10);
    // Blend weights (10, 20, 30, 40) are stored as (165, 20, 30, 40).
    EXPECT_EQ(model.iqm->blendWeights[0], 165);
    EXPECT_EQ(r.models.FindBoneIndex(handle, "JOINT1"), 1);
    // No file is read for these: the animations came with the model. The path alone and the path
    // with a colon and a name are both valid ways to ask for them.
    int whole = r.animations.RegisterAnimationIQM("models/m.iqm", nullptr);
    int run = r.animations.RegisterAnimationIQM("models/m.iqm:run", nullptr);
    EXPECT_GT(whole, 0);
    EXPECT_GT(run, 0);
    EXPECT_EQ(r.animations.FrameCount(run), 10);
    EXPECT_EQ(r.animations.FrameRate(run), 24);

    refSkeleton_t skel;
    const SkeletalAnimation& anim = r.animations.GetAnimationByHandle(run);
    // The fraction is 0, so the pose is purely that of the first frame given: 12 modulo 10 is 2.
    ASSERT_TRUE(BuildSkeleton(skel, anim, 12, 13, 0, false));
    EXPECT_FLOAT_EQ(skel.bones[0].t.trans.x, 2.0f);  // looping: frame 12 is frame 2
    ASSERT_TRUE(BuildSkeleton(skel, anim, -1, -1, 0, false));
    EXPECT_FLOAT_EQ(skel.bones[0].t.trans.x, 9.0f);  // negative frames wrap
    EXPECT_EQ(skel.numBones, 2);
    EXPECT_EQ(skel.bones[1].parentIndex, 0);
    EXPECT_TRUE(CheckSkeleton(skel, model.name, nullptr, model.iqm.get(), anim));

    WorldFixtures::Iqm once;
    // Without the loop flag, frames past the end stay on the last one.
    once.animFlags = 0;
    auto onceModel = LoadIQM("o.iqm", once.Build(), nullptr);
    ASSERT_TRUE(onceModel);
    // Built by hand, without the registry. It only points into onceModel, which must therefore
    // outlive it.
    SkeletalAnimation onceAnim;
    onceAnim.type = AnimationType::IQM;
    onceAnim.iqm = onceModel->anims[0].get();
    // Both 12 and 13 become frame 9, so the fraction of 0.5 blends a frame with itself. The bounds
    // follow the same clamping.
    ASSERT_TRUE(BuildSkeleton(skel, onceAnim, 12, 13, 0.5f, false));
    EXPECT_FLOAT_EQ(skel.bones[0].t.trans.x, 9.0f);  // clamped to the last frame
    EXPECT_FLOAT_EQ(skel.bounds[1].z, 9.0f);

    TagOrientation tag;
    // With a skeleton, tags are looked up among its bones. The bone with index 0 gives -1, the
    // same answer as a name that is not found, while joint1 gives its index.
    EXPECT_EQ(r.models.InterpolateTag(tag, handle, 0, 0, 0, &skel, "joint0", 0), -1);
    EXPECT_EQ(r.models.InterpolateTag(tag, handle, 0, 0, 0, &skel, "joint1", 0), 1);
}

TEST(Iqm, RefusesMalformedFiles) {
    struct Case {
        const char* what;
        std::function<std::string()> make;
        const char* warning;
    };
    // Makes a builder for a file whose header has some 32-bit values replaced. The overrides are
    // copied into the inner function, because it runs only later, in the loop below.
    auto with = [](std::vector<std::pair<size_t, int32_t>> overrides) {
        return [overrides] {
            WorldFixtures::Iqm iqm;
            iqm.headerOverrides = overrides;
            return iqm.Build();
        };
    };
    // The header takes 124 bytes, so 123 is one too few, while 200 bytes of text are long enough
    // but lack the identifying bytes. The pairs are header offsets and values. For most sections
    // the count comes first and the offset 4 bytes later, such as 28 and 32 for the text. Negative
    // values have cases of their own, since a check against the end of the file alone could let
    // them pass.
    const Case cases[] = {
        {"too small", [] { return std::string(123, 'a'); }, "R_LoadIQModel: file size of m.iqm is too small."},
        {"no header", [] { return std::string(200, 'a'); }, "R_LoadIQModel: file m.iqm doesn't contain an IQM header."},
        {"version", with({{16, 1}}), "R_LoadIQM: m.iqm is a unsupported IQM version (1), only version 2 is supported."},
        {"claims more bytes", with({{20, 1 << 20}}), "has an invalid file size"},
        {"negative file size", with({{20, -1}}), "has an invalid file size"},
        {"text past the end", with({{28, 1 << 20}}), "has the section text exceeding the end of file"},
        {"negative text offset", with({{32, -4}}), "has a negative offset to the text section"},
        {"negative count", with({{44, -1}}), "has a negative count in the vertexarray section"},
        {"triangles past the end", with({{56, 1 << 20}}), "has the section triangle exceeding the end of file"},
        {"meshes past the end", with({{40, 1 << 24}}), "has an offset behind the end of file to the mesh section"},
        {"joints past the end", with({{68, 1 << 20}}), "has the section joint exceeding the end of file"},
        {"poses other than joints", with({{76, 1}}), "has a pose count other than its joint count"},
        {"frame data past the end", with({{92, 1 << 20}}), "exceeding the end of file"},
        {"blend index past the joints",
         [] {
             WorldFixtures::Iqm iqm;
             // Joints are numbered 0 and 1, so 2 is the first index outside.
             iqm.blendIndex = 2;
             return iqm.Build();
         },
         "has a blend index past its joints"},
        {"animation without frames",
         [] {
             WorldFixtures::Iqm iqm;
             // An animation is there but covers no frames, which is refused.
             iqm.frames = 0;
             return iqm.Build();
         },
         "file m.iqm has animation with no frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldLogCapture log;
        EXPECT_FALSE(LoadIQM("m.iqm", c.make(), nullptr));
        EXPECT_TRUE(log.Has(c.warning));
    }
    // Zero frames are fine when there is no animation either. Plain static models look like this.
    WorldFixtures::Iqm still;
    still.noAnimation = true;
    still.frames = 0;
    EXPECT_TRUE(LoadIQM("m.iqm", still.Build(), nullptr));
}

// The fixture animation has 2 bones and 3 frames, and its root is at x = 10 times the frame
// number. One test follows it from registration through building and blending to the check against
// a mesh.
TEST(SkeletalAnimation, Md5AnimationsBuildBlendAndCheck) {
    Registries r;
    r.files.files["models/m.md5mesh"] = WorldFixtures::Md5Mesh();
    r.files.files["models/m.md5anim"] = WorldFixtures::Md5Anim();
    // Here a frame number is left out, so after frame 0 the parser meets 2 where 1 has to come.
    // Frames must be in sequence.
    r.files.files["models/skip.md5anim"] = WorldFixtures::Md5Anim(2, 3, true);
    r.files.files["models/three.md5anim"] = WorldFixtures::Md5Anim(3, 3);
    int model = r.models.RegisterModel("models/m.md5mesh", r.Services());
    ASSERT_GT(model, 0);
    int anim = r.animations.RegisterAnimation("models/m.md5anim", r.files.Reader());
    ASSERT_GT(anim, 0);
    // Names differing only in case are the same animation and give the same handle.
    EXPECT_EQ(r.animations.RegisterAnimation("MODELS/M.MD5ANIM", r.files.Reader()), anim);
    EXPECT_EQ(r.animations.FrameCount(anim), 3);
    EXPECT_EQ(r.animations.FrameRate(anim), 24);
    WorldLogCapture log;
    EXPECT_EQ(r.animations.RegisterAnimation("models/skip.md5anim", r.files.Reader()), 0);
    EXPECT_TRUE(log.Has("RE_RegisterAnimation: expected '1' found '2' in model 'models/skip.md5anim'"));
    EXPECT_TRUE(log.Has("couldn't load 'models/skip.md5anim'"));
    // No model with this name has been loaded, so neither way of asking can find its animation.
    EXPECT_EQ(r.animations.RegisterAnimation("models/x.iqm:run", r.files.Reader()), 0);
    EXPECT_EQ(r.animations.RegisterAnimationIQM("models/x.iqm:run", nullptr), 0);

    const SkeletalAnimation& a = r.animations.GetAnimationByHandle(anim);
    refSkeleton_t skel, other;
    // Halfway from frame 0 to frame 2, which is from 0 to 20, gives 10.
    ASSERT_TRUE(BuildSkeleton(skel, a, 0, 2, 0.5f, false));
    EXPECT_FLOAT_EQ(skel.bones[0].t.trans.x, 10.0f);
    // The last argument clears the origin of the root. The bounds are moved along with it, so they
    // still enclose the bones.
    ASSERT_TRUE(BuildSkeleton(other, a, 5, 5, 0, true));
    EXPECT_FLOAT_EQ(other.bones[0].t.trans.x, 0.0f);  // the root's origin cleared
    EXPECT_FLOAT_EQ(other.bounds[0].x, -21.0f);
    // The result is written into the first skeleton: half of 10 and half of 0 give 5. The second
    // is left as the source.
    ASSERT_TRUE(BlendSkeleton(skel, other, 0.5f));
    EXPECT_FLOAT_EQ(skel.bones[0].t.trans.x, 5.0f);
    const Model& m = r.models.GetModelByHandle(model);
    EXPECT_TRUE(CheckSkeleton(skel, m.name, m.md5.get(), nullptr, a));
    int three = r.animations.RegisterAnimation("models/three.md5anim", r.files.Reader());
    // The animation has 3 bones and the mesh 2. A skeleton from one must not drive the other, so
    // the check fails with a warning.
    EXPECT_FALSE(CheckSkeleton(skel, m.name, m.md5.get(), nullptr, r.animations.GetAnimationByHandle(three)));
    EXPECT_TRUE(log.Has("has different number of bones than animation"));
    refSkeleton_t twenty, twentyOne;
    // Only the counts are set, since the blend must stop at their difference before it reads a
    // bone.
    twenty.numBones = 20;
    twentyOne.numBones = 21;
    EXPECT_FALSE(BlendSkeleton(twenty, twentyOne, 0.5f));
    EXPECT_TRUE(log.Has("RE_BlendSkeleton: different number of bones 20 != 21"));

    std::string badParent = WorldFixtures::Md5Anim();
    badParent.replace(badParent.find("\"bone1\" 0"), 9, "\"bone1\" 7");
    EXPECT_EQ(Error([&] { ParseMD5Animation("a", badParent); }),
              "RE_RegisterAnimation: 'a' has channel 'bone1' with bad parent index 7 while numBones is 2");
    std::string badComponents = WorldFixtures::Md5Anim();
    // The third field has one bit for each animated component. 1 is x alone, 3 is x and y, so the
    // channel now takes two values from each frame instead of one.
    badComponents.replace(badComponents.find("\"bone0\" -1 1 0"), 14, "\"bone0\" -1 3 0");
    EXPECT_FALSE(ParseMD5Animation("a", badComponents));
    std::string manyJoints = WorldFixtures::Md5Anim();
    // The header claims 300 joints but the file describes 2. The result must be null and not a
    // drop, as a thrown error would fail the test here.
    manyJoints.replace(manyJoints.find("numJoints 2"), 11, "numJoints 300");
    EXPECT_FALSE(ParseMD5Animation("a", manyJoints));
}

TEST(Skins, ParseLookupAndLimits) {
    Files files;
    // One line of each kind: a surface with its material, a tag line, which is left out of the
    // skin, and a line starting with md3_, which names a model for a body part. Surface names are
    // stored in lower case, so "Head" is found as "head".
    files.files["models/x/red.skin"] = "Head,models/x/head_red\ntag_head,\nmd3_upper,models/x/upper.md3\n";
    // Only tags and therefore no surfaces. Such a skin is refused with 0, the second time as well
    // as the first.
    files.files["models/x/tags.skin"] = "tag_a,\ntag_b,\n";
    std::string many;
    // 40 surfaces and 7 model lines are more than the 32 and 5 a skin can hold. The ones over the
    // limit are ignored with a warning, and the skin still loads.
    for (int i = 0; i < 40; i++) {
        many += "s" + std::to_string(i) + ",m" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 7; i++) {
        many += "md3_p" + std::to_string(i) + ",p.md3\n";
    }
    files.files["models/x/many.skin"] = many;
    SkinMaterial defaultMaterial{nullptr, "<default>", true, false};
    SkinRegistry skins(defaultMaterial);
    FindSkinMaterial find = [](const std::string& name) {
        return SkinMaterial{nullptr, name, false, name == "missing"};
    };
    int red = skins.RegisterSkin("models/x/red.skin", files.Reader(), find);
    ASSERT_GT(red, 0);
    const Skin& skin = skins.GetSkinByHandle(red);
    ASSERT_EQ(skin.surfaces.size(), 1u);
    EXPECT_EQ(skin.surfaces[0].name, "head");
    EXPECT_EQ(skin.surfaces[0].material.name, "models/x/head_red");
    ASSERT_EQ(skin.models.size(), 1u);
    EXPECT_EQ(skin.models[0].type, "md3_upper");
    EXPECT_EQ(skin.models[0].model, "models/x/upper.md3");
    EXPECT_EQ(skins.RegisterSkin("MODELS/X/RED.SKIN", files.Reader(), find), red);
    EXPECT_EQ(skins.RegisterSkin("models/x/tags.skin", files.Reader(), find), 0);
    EXPECT_EQ(skins.RegisterSkin("models/x/tags.skin", files.Reader(), find), 0);
    WorldLogCapture log;
    int manyHandle = skins.RegisterSkin("models/x/many.skin", files.Reader(), find);
    EXPECT_EQ(skins.GetSkinByHandle(manyHandle).surfaces.size(), 32u);
    EXPECT_EQ(skins.GetSkinByHandle(manyHandle).models.size(), 5u);
    EXPECT_TRUE(log.Has("has more than 32 surfaces, the rest are ignored"));
    EXPECT_TRUE(log.Has("has more than 5 model lines, the rest are ignored"));
    SkinMaterial own{nullptr, "own", false, false};
    // Three outcomes: a surface named in the skin takes the skin's material, handle 0 means no
    // skin and leaves the surface its own, and a surface the skin does not name gets the default
    // material and a warning.
    EXPECT_EQ(skins.ShaderForSurface(red, "head", own).name, "models/x/head_red");
    EXPECT_EQ(skins.ShaderForSurface(0, "head", own).name, "own");
    EXPECT_EQ(skins.ShaderForSurface(red, "legs", own).name, "<default>");
    EXPECT_TRUE(log.Has("no shader for surface legs in skin models/x/red.skin"));
    // The call moves the pointer past the token it returns. Quotes keep the space inside a token,
    // a comma ends one without being consumed, and both kinds of comment are skipped.
    const char* text = "\"a b\",c // x\n/* y */ d";
    EXPECT_EQ(R_SkinToken(text), "a b");
    EXPECT_EQ(*text, ',');
    // The caller has to step over the comma itself.
    text++;
    EXPECT_EQ(R_SkinToken(text), "c");
    EXPECT_EQ(R_SkinToken(text), "d");
    // An empty string marks the end of the text.
    EXPECT_EQ(R_SkinToken(text), "");
    // The expected hash is worked out here on its own: each character times its position plus 119,
    // added up, then folded with its own upper bits. For "md3_upper" the sum is 112215, h >> 10 is
    // 109 and h >> 20 is 0, which gives 112186. The cast to signed char keeps the result the same
    // on platforms where plain char is unsigned.
    int32_t h = 0;
    for (int i = 0; i < 9; i++) {
        h += static_cast<signed char>("md3_upper"[i]) * (i + 119);
    }
    EXPECT_EQ(SkinPartHash("md3_upper"), h ^ (h >> 10) ^ (h >> 20));
}
