// World and model timing goals, each against a baseline measured in the same
// run:
// - SubdividePatch against evaluating the same patch directly at the grid
//   size it produces (goal: within 3 times);
// - BuildSkeleton + BlendSkeleton of an IQM and an MD5 animation against a
//   plain loop of the same quaternion and vector products (goal: within 1.5
//   times), reported as bones per second;
// - processor skinning of an MD5 surface (Tess_SurfaceMD5) against a plain
//   loop of the same bone products over the same vertexes (goal: within 1.5
//   times), reported as vertexes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/SkeletalMath.h"
#include "renderer/world/TangentSpace.h"
#include "renderer/world/Tessellator.h"
#include "../tools/worldfixtures/ModelFixtures.h"

namespace {

// Builds a size by size control grid with points 64 units apart. Height comes from the parity of
// row and column: an odd row adds 48 and an odd column 32, so point (1, 1) stands at 80 and (2, 2)
// at 0. The odd points are the middle ones of the quadratic pieces, so each piece really curves.
// An odd size is needed for the pieces to fill the grid.
std::vector<SurfaceVertex> CurvedPatch(int size) {
    std::vector<SurfaceVertex> points(size * size);
    for (int r = 0; r < size; r++) {
        for (int c = 0; c < size; c++) {
            SurfaceVertex& v = points[r * size + c];
            v.position = {c * 64.0f, r * 64.0f, ((r % 2) * 48.0f) + ((c % 2) * 32.0f)};
            v.texCoords[0] = c * 0.5f;
            v.texCoords[1] = r * 0.5f;
        }
    }
    return points;
}

void BM_SubdividePatch(benchmark::State& state) {
    auto points = CurvedPatch(static_cast<int>(state.range(0)));
    int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The 4 has to match the one in BM_EvaluatePatchDirectly, which takes its grid size from
        // the same call; otherwise the two timings cover different numbers of vertexes.
        auto grid = SubdividePatch(size, size, points.data(), 4);
        benchmark::DoNotOptimize(grid->vertexes.data());
    }
}
BENCHMARK(BM_SubdividePatch)->Arg(3)->Arg(9);

// Evaluates the quadratic patch pieces directly at the density the
// subdivision reaches, with the same per-vertex output: position, normal
// from the two derivatives, and the packed tangent frame.
void BM_EvaluatePatchDirectly(benchmark::State& state) {
    int size = static_cast<int>(state.range(0));
    auto points = CurvedPatch(size);
    // Runs outside the timed loop, and just its width and height are used afterwards.
    auto grid = SubdividePatch(size, size, points.data(), 4);
    int width = grid->width, height = grid->height;
    std::vector<SurfaceVertex> out(static_cast<size_t>(width) * height);
    // Neighbouring pieces share a border row and column, so 3 points a side make 1 piece and 9
    // make 4.
    const int pieces = (size - 1) / 2;
    for (auto _ : state) {
        for (int r = 0; r < height; r++) {
            // Maps the row onto 0 to pieces; the whole part picks the piece and the rest is the
            // parameter within it. With 17 rows and 4 pieces, row 6 gives v = 1.5, which is piece
            // 1 at t = 0.5.
            float v = static_cast<float>(r) / (height - 1) * pieces;
            // On the last row v equals pieces, one past the last piece. The limit keeps it in that
            // piece with t = 1, so the control points read stay inside the grid.
            int pr = std::min(static_cast<int>(v), pieces - 1);
            float t = v - pr;
            for (int c = 0; c < width; c++) {
                float u = static_cast<float>(c) / (width - 1) * pieces;
                int pc = std::min(static_cast<int>(u), pieces - 1);
                float s = u - pc;
                // Quadratic Bernstein weights, which sum to 1: s = 0.5 gives 0.25, 0.5 and 0.25.
                // The du and dv rows below are their derivatives and sum to 0: s = 0 gives -2, 2
                // and 0.
                float bu[3] = {(1 - s) * (1 - s), 2 * s * (1 - s), s * s};
                float bv[3] = {(1 - t) * (1 - t), 2 * t * (1 - t), t * t};
                float du[3] = {-2 * (1 - s), 2 - 4 * s, 2 * s};
                float dv[3] = {-2 * (1 - t), 2 - 4 * t, 2 * t};
                // The sums below start from these default values, so they rely on a default Vec3
                // being zero.
                Vec3 p, ds, dt;
                float st[2] = {0, 0};
                for (int i = 0; i < 3; i++) {
                    for (int j = 0; j < 3; j++) {
                        // A piece starts two control points after the one before it. With size 9,
                        // pr = 1, pc = 2, i = 0 and j = 1 the index is 2 * 9 + 4 + 1 = 23.
                        const SurfaceVertex& cp = points[(pr * 2 + i) * size + pc * 2 + j];
                        p = p + cp.position * (bv[i] * bu[j]);
                        ds = ds + cp.position * (bv[i] * du[j]);
                        dt = dt + cp.position * (dv[i] * bu[j]);
                        st[0] += cp.texCoords[0] * bv[i] * bu[j];
                        st[1] += cp.texCoords[1] * bv[i] * bu[j];
                    }
                }
                SurfaceVertex& o = out[r * width + c];
                o.position = p;
                o.texCoords[0] = st[0];
                o.texCoords[1] = st[1];
                // The order of the product sets the side the normal points to: s runs along x and
                // t along y, so a flat patch would get +z.
                o.normal = VectorNormalized(CrossProduct(ds, dt));
                BuildTangentFrame(VectorNormalized(ds), VectorNormalized(dt), o.normal, o.tangentFrame);
            }
        }
        // Makes the results count as used, so that the compiler can't drop the evaluation being
        // timed.
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_EvaluatePatchDirectly)->Arg(3)->Arg(9);

// Holds one animation of each format, both with 75 joints, the count the benchmarks use for their
// bone rates. The benchmarks keep it in a static, so loading and parsing happen once and outside
// the timed loops.
struct Skeletons {
    // Owns the animation that iqmAnim.iqm points at, so it has to live as long as iqmAnim is used.
    std::unique_ptr<IQModel> iqm;
    SkeletalAnimation iqmAnim;
    SkeletalAnimation md5Anim;
    Skeletons() {
        WorldFixtures::Iqm file;
        file.joints = 75;
        file.frames = 101;
        iqm = LoadIQM("bench.iqm", file.Build(), nullptr);
        iqmAnim.type = AnimationType::IQM;
        iqmAnim.iqm = iqm->anims[0].get();
        md5Anim.type = AnimationType::MD5;
        md5Anim.md5 = ParseMD5Animation("bench.md5anim", WorldFixtures::Md5Anim(75, 30));
    }
};

// Argument 0 times the IQM animation and 1 the MD5 one. An iteration builds two skeletons between
// neighbouring frames and blends them half and half into the first.
void BM_BuildAndBlendSkeleton(benchmark::State& state) {
    static Skeletons s;
    const SkeletalAnimation& anim = state.range(0) ? s.md5Anim : s.iqmAnim;
    // Static storage keeps two whole skeletons off the stack. The blend writes into a, which is
    // built again at the start of the next iteration.
    static refSkeleton_t a, b;
    int frame = 0;
    for (auto _ : state) {
        BuildSkeleton(a, anim, frame, frame + 1, 0.3f, false);
        BuildSkeleton(b, anim, frame + 2, frame + 3, 0.6f, false);
        BlendSkeleton(a, b, 0.5f);
        benchmark::DoNotOptimize(a.bones[0].t.rot.x);
        // The wrap at 25 keeps the highest frame asked for at 24 + 3 = 27. BM_PlainMD5FrameDecode
        // wraps alike, so both walk the same frames.
        frame = (frame + 1) % 25;
    }
    // Counts the 75 bones of the finished pose, not the 150 built on the way. The plain loops
    // count the same way, which keeps the rates comparable.
    state.SetItemsProcessed(state.iterations() * 75);
}
BENCHMARK(BM_BuildAndBlendSkeleton)->Arg(0)->Arg(1);

// The same products written as one plain loop over arrays.
void BM_PlainQuaternionLoop(benchmark::State& state) {
    std::vector<TransformRTS> poseA(75), poseB(75), poseC(75), poseD(75), out(75), other(75);
    for (int i = 0; i < 75; i++) {
        poseA[i].rot = QuatNormalizeFast({0.1f * i, 0.2f, 0.3f, 1});
        poseB[i].rot = QuatNormalizeFast({0.2f, 0.1f * i, 0.3f, 1});
        // The values repeat, but separate arrays make the loop read four poses from memory, as two
        // builds of two frames each do.
        poseC[i] = poseA[i];
        poseD[i] = poseB[i];
    }
    auto lerp = [](const TransformRTS& x, const TransformRTS& y, float f, TransformRTS& r) {
        float d = x.rot.x * y.rot.x + x.rot.y * y.rot.y + x.rot.z * y.rot.z + x.rot.w * y.rot.w;
        // q and -q are the same rotation, so a negative dot product flips the second weight to
        // blend along the shorter way: f = 0.3 then gives weights 0.7 and -0.3.
        float s = d < 0 ? -f : f;
        r.rot = QuatNormalizeFast({x.rot.x * (1 - f) + y.rot.x * s, x.rot.y * (1 - f) + y.rot.y * s,
                                   x.rot.z * (1 - f) + y.rot.z * s, x.rot.w * (1 - f) + y.rot.w * s});
        r.trans = x.trans * (1 - f) + y.trans * f;
        r.scale = x.scale * (1 - f) + y.scale * f;
    };
    for (auto _ : state) {
        for (int i = 0; i < 75; i++) {
            lerp(poseA[i], poseB[i], 0.3f, out[i]);
            lerp(poseC[i], poseD[i], 0.6f, other[i]);
            // Source and target are the same element here. That works because lerp finishes the
            // dot product and the whole new rotation before storing it, and each other field is
            // computed from its own old value.
            lerp(out[i], other[i], 0.5f, out[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 75);
}
BENCHMARK(BM_PlainQuaternionLoop);

// The MD5 animation's frames decoded as the engine decodes them (each
// joint's base pose overwritten by the frame's animated components, the
// quaternion's w made from x, y and z, both ends normalised and slerped, the
// two builds blended), written as one plain loop over flat arrays.
void BM_PlainMD5FrameDecode(benchmark::State& state) {
    static Skeletons s;
    const MD5Animation& md5 = *s.md5Anim.md5;
    const size_t joints = md5.channels.size();
    std::vector<uint8_t> bits(joints);
    std::vector<uint16_t> offsets(joints);
    std::vector<float> base(joints * 6);
    // Copies the channels into flat arrays before timing starts, with six base values a joint:
    // origin x, y, z, then quaternion x, y, z.
    for (size_t j = 0; j < joints; j++) {
        const MD5Channel& c = md5.channels[j];
        bits[j] = c.componentsBits;
        offsets[j] = c.componentsOffset;
        const float values[6] = {c.baseOrigin.x, c.baseOrigin.y, c.baseOrigin.z,
                                 c.baseQuat.x,   c.baseQuat.y,   c.baseQuat.z};
        std::copy(values, values + 6, &base[j * 6]);
    }
    // The stride between frames in the joined array. Frame f is read from f * perFrame, so all
    // frames must hold as many components as the first.
    const size_t perFrame = md5.frames.empty() ? 0 : md5.frames[0].components.size();
    std::vector<float> components;
    for (const MD5Frame& frame : md5.frames) {
        components.insert(components.end(), frame.components.begin(), frame.components.end());
    }
    // Restores w of a unit quaternion, taking the negative root: (0.6, 0, 0) gives -0.8. Rounding
    // can push the squared length above 1, and then w is 0 instead of the root of a negative
    // number.
    auto w = [](float x, float y, float z) {
        float t = 1.0f - (x * x + y * y + z * z);
        return t < 0.0f ? 0.0f : -std::sqrt(t);
    };
    auto slerp = [](const Quat& a, const Quat& b, float f) {
        if (a == b) {
            return a;
        }
        float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
        float w0 = 1.0f - f, w1 = f;
        // Near 1 or -1 the sine comes close to zero and the division would break down, so the
        // linear weights stay. Otherwise, c = 0.5 means an angle of 60 degrees, and f = 0.5 gives
        // both ends sin 30 / sin 60, about 0.577.
        if (std::fabs(c) < 0.999999f) {
            float omega = std::atan2(std::sqrt(1.0f - c * c), std::fabs(c));
            float sine = std::sin(omega);
            w0 = std::sin((1.0f - f) * omega) / sine;
            w1 = std::sin(f * omega) / sine;
        }
        w1 = c < 0.0f ? -w1 : w1;
        return Quat{a.x * w0 + b.x * w1, a.y * w0 + b.y * w1, a.z * w0 + b.z * w1, a.w * w0 + b.w * w1};
    };
    std::vector<TransformRTS> first(joints), second(joints);
    auto decode = [&](int fa, int fb, float f, std::vector<TransformRTS>& out) {
        const float* ca = &components[fa * perFrame];
        const float* cb = &components[fb * perFrame];
        for (size_t j = 0; j < joints; j++) {
            float a[6], b[6];
            std::copy(&base[j * 6], &base[j * 6] + 6, a);
            std::copy(&base[j * 6], &base[j * 6] + 6, b);
            // Components are packed: a set bit takes the next value and a clear bit keeps the base
            // pose without moving k. With bits 1 and 3 set, a[1] takes ca[k] and a[3] takes ca[k +
            // 1].
            int k = offsets[j];
            for (int i = 0; i < 6; i++) {
                if (bits[j] & (1 << i)) {
                    a[i] = ca[k];
                    b[i] = cb[k];
                    k++;
                }
            }
            // w has to be made after the overwriting above, since the frame may have replaced x, y
            // or z.
            Quat qa = QuatNormalizeFast({a[3], a[4], a[5], w(a[3], a[4], a[5])});
            Quat qb = QuatNormalizeFast({b[3], b[4], b[5], w(b[3], b[4], b[5])});
            out[j].rot = slerp(qa, qb, f);
            out[j].trans = Vec3{a[0], a[1], a[2]} * (1 - f) + Vec3{b[0], b[1], b[2]} * f;
            out[j].scale = 1.0f;
        }
    };
    const int frames = static_cast<int>(md5.frames.size());
    int frame = 0;
    for (auto _ : state) {
        decode(frame % frames, (frame + 1) % frames, 0.3f, first);
        decode((frame + 2) % frames, (frame + 3) % frames, 0.6f, second);
        for (size_t j = 0; j < joints; j++) {
            TransformRTS& t = first[j];
            const TransformRTS& o = second[j];
            t.trans = t.trans * 0.5f + o.trans * 0.5f;
            t.scale = t.scale * 0.5f + o.scale * 0.5f;
            // Must be read before t.rot is replaced below; its sign picks the shorter way, as in
            // slerp.
            float d = t.rot.x * o.rot.x + t.rot.y * o.rot.y + t.rot.z * o.rot.z + t.rot.w * o.rot.w;
            float sign = d < 0 ? -0.5f : 0.5f;
            t.rot = QuatNormalizeFast({t.rot.x * 0.5f + o.rot.x * sign, t.rot.y * 0.5f + o.rot.y * sign,
                                       t.rot.z * 0.5f + o.rot.z * sign, t.rot.w * 0.5f + o.rot.w * sign});
        }
        benchmark::DoNotOptimize(first.data());
        frame = (frame + 1) % 25;
    }
    state.SetItemsProcessed(state.iterations() * 75);
}
BENCHMARK(BM_PlainMD5FrameDecode);

// 75 bones and 4000 vertexes of four influences each, as a player model's
// body has them.
struct SkinnedSurface {
    MD5Model model;
    MD5Surface surface;
    refSkeleton_t skeleton;
    SkinnedSurface() {
        model.scale = 1.0f;
        model.bones.resize(75);
        skeleton.type = SK_ABSOLUTE;
        skeleton.numBones = 75;
        for (int b = 0; b < 75; b++) {
            model.bones[b].bindRotation = QuatNormalizeFast({0.01f * b, 0.2f, 0.1f, 1});
            model.bones[b].bindTranslation = {1.0f * b, 2, 3};
            skeleton.bones[b].t.rot = QuatNormalizeFast({0.2f, 0.01f * b, 0.3f, 1});
            skeleton.bones[b].t.trans = {3, 1.0f * b, 2};
            skeleton.bones[b].t.scale = 1.0f;
        }
        // Points into this same object, so a copied or moved SkinnedSurface would still refer to
        // the old model. Its users hold it in a static and never copy it.
        surface.model = &model;
        surface.vertexes.resize(4000);
        for (int v = 0; v < 4000; v++) {
            MD5Vertex& x = surface.vertexes[v];
            x.position[0] = v * 0.1f, x.position[1] = 1, x.position[2] = v * 0.01f;
            x.normal[2] = 1, x.tangent[0] = 1, x.binormal[1] = 1;
            x.numWeights = 4;
            for (int w = 0; w < 4; w++) {
                // The steps 0, 17, 34 and 51 stay below 75, so the four bones of a vertex differ:
                // vertex 60 uses 60, 2, 19 and 36. Their weights of 0.25 sum to 1.
                x.boneIndexes[w] = (v + w * 17) % 75;
                x.boneWeights[w] = 0.25f;
            }
        }
        for (int t = 0; t + 2 < 4000; t += 3) {
            surface.triangles.push_back({{t, t + 1, t + 2}});
        }
    }
};

void BM_SkinMD5OnProcessor(benchmark::State& state) {
    static SkinnedSurface s;
    static Tessellator tess;
    for (auto _ : state) {
        // Empties the tessellator so that the surface starts at vertex 0 again; without it the
        // iterations would pile up their vertexes.
        tess.Reset();
        Tess_SurfaceMD5(tess, s.surface, &s.skeleton);
        benchmark::DoNotOptimize(tess.verts[0].xyz.x);
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_SkinMD5OnProcessor);

// The same bone set-up and per-vertex products as one plain loop.
void BM_PlainSkinningLoop(benchmark::State& state) {
    static SkinnedSurface s;
    std::vector<TransformRTS> bones(75);
    std::vector<TessVertex> out(4000);
    for (auto _ : state) {
        for (int b = 0; b < 75; b++) {
            const MD5Bone& bind = s.model.bones[b];
            const refBone_t& k = s.skeleton.bones[b];
            // Negating x, y and z inverts a rotation only at unit length, which the normalised
            // bind rotations provide.
            Quat inverse{-bind.bindRotation.x, -bind.bindRotation.y, -bind.bindRotation.z, bind.bindRotation.w};
            bones[b].rot = QuatMultiply(k.t.rot, inverse);
            // Undoes the bind pose, then applies the current one, folded into one rotation and
            // offset. A point at the bind translation ends at the bone's current translation: for
            // bone 5, (5, 2, 3) goes to (3, 5, 2).
            bones[b].trans = k.t.trans + QuatRotate(k.t.rot, QuatRotate(inverse, bind.bindTranslation * -1.0f));
            bones[b].scale = k.t.scale;
        }
        for (int v = 0; v < 4000; v++) {
            const MD5Vertex& in = s.surface.vertexes[v];
            Vec3 p{in.position[0], in.position[1], in.position[2]};
            Vec3 pos, normal, tangent, binormal;
            for (int w = 0; w < 4; w++) {
                const TransformRTS& bone = bones[in.boneIndexes[w]];
                float weight = in.boneWeights[w];
                pos = pos + TransformPoint(bone, p) * weight;
                // Directions are rotated but not moved by the bone's translation, unlike the
                // position above.
                normal = normal + QuatRotate(bone.rot, {in.normal[0], in.normal[1], in.normal[2]}) * weight;
                tangent = tangent + QuatRotate(bone.rot, {in.tangent[0], in.tangent[1], in.tangent[2]}) * weight;
                binormal = binormal + QuatRotate(bone.rot, {in.binormal[0], in.binormal[1], in.binormal[2]}) * weight;
            }
            out[v].xyz = pos;
            // A weighted sum of differently rotated unit vectors comes out shorter than 1, so the
            // length is restored before the frame is packed.
            VectorNormalize(normal);
            VectorNormalize(tangent);
            VectorNormalize(binormal);
            BuildTangentFrame(tangent, binormal, normal, out[v].qtangents);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4000);
}
BENCHMARK(BM_PlainSkinningLoop);

}  // namespace

// Expands to the program's main function, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
