/*
 * Answers the cgame module's numbered messages for the renderer, plus a few for sound, text
 * quoting and the screen update. CG_RendererSyscall picks the message type by number and hands
 * HandleMsg a function that takes the inputs and fills the trailing reference parameters as the
 * reply. The renderer is a table of function pointers in which an entry may be null, so handlers
 * test the entry and otherwise leave a neutral answer such as 0, -1 or false. Decal and skeleton
 * requests go through helpers that bound the sizes and turn the renderer's raw buffers into
 * containers for the wire.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "audio/audio.h"

#include <cstring>

namespace {

using namespace CGameSyscall;

// Fetches the table anew for a request: the pointer is null until CL_StartRenderer, and
// CL_ForgetRenderer drops it again, so a reference must not be kept across messages. The
// dereference below relies on Sys::Drop not returning.
const RendererExports& Renderer() {
    const RendererExports* re = CL_Renderer();
    if (!re) {
        Sys::Drop("The cgame asked for the renderer while none runs");
    }
    return *re;
}

// The point and fragment buffers a module asks the renderer to fill.
void CheckDecalBuffers(int32_t maxPoints, int32_t maxFragments) {
    // The negative tests come first because the counts are later cast to size_t, where -1 would
    // become a huge length. The products are formed in 64 bits so that a large count cannot wrap
    // below the limit: 400,000,000 points of 12 bytes are 4,800,000,000, which 32 bits would hold
    // as 505,032,704. Points and fragments are held to the limit separately, not as a sum.
    if (maxPoints < 0 || maxFragments < 0 || int64_t{maxPoints} * sizeof(CgVec3) > MAX_REPLY_TEXT ||
        int64_t{maxFragments} * sizeof(DecalFragment) > MAX_REPLY_TEXT)
        Sys::Drop("IPC: Size out of range in message");
}

// Runs one polygon through MarkFragments. The sizes of both vectors are passed as the renderer's
// limits, so callers must size them beforehand. Returns how many entries at the front of the
// fragments are valid, 0 when the renderer has no such function.
int ProjectDecal(const std::vector<CgVec3>& points, const CgVec3& projection,
                 std::vector<CgVec3>& pointBuffer, std::vector<DecalFragment>& fragments) {
    const RendererExports& re = Renderer();
    if (!re.MarkFragments)
        return 0;
    // The casts below treat a run of CgVec3 as float[3] rows, which needs the type to be exactly
    // three floats long.
    static_assert(sizeof(CgVec3) == sizeof(float[3]));
    int count =
        re.MarkFragments(static_cast<int>(points.size()), reinterpret_cast<const float(*)[3]>(points.data()),
                         projection.data(), static_cast<int>(pointBuffer.size()),
                         reinterpret_cast<float(*)[3]>(pointBuffer.data()),
                         static_cast<int>(fragments.size()), fragments.data());
    // The callers use the count as a length and an index, so a negative one becomes 0 and one
    // above the buffer becomes its size: 70 reported for 64 slots yields 64.
    return std::clamp(count, 0, static_cast<int>(fragments.size()));
}

// The single-polygon form cuts the fragments to the number found, while the points go back at the
// full maxPoints length, zero where the renderer wrote nothing.
void ProjectDecalOne(std::vector<CgVec3>& points, CgVec3& projection, int32_t maxPoints, int32_t maxFragments,
                     std::vector<CgVec3>& pointsOut, std::vector<DecalFragment>& fragmentsOut) {
    CheckDecalBuffers(maxPoints, maxFragments);
    pointsOut.assign(static_cast<size_t>(maxPoints), CgVec3{});
    fragmentsOut.assign(static_cast<size_t>(maxFragments), DecalFragment{});
    int count = ProjectDecal(points, projection, pointsOut, fragmentsOut);
    fragmentsOut.resize(static_cast<size_t>(count));
}

// Both scratch buffers are allocated once and reused without clearing, so entries past the current
// count may be left from an earlier polygon. The copies below therefore stop at what this polygon
// produced.
void ProjectDecalBatch(int32_t maxPoints, int32_t maxFragments, std::vector<DecalPolygon>& polygons,
                       std::vector<DecalResult>& results) {
    CheckDecalBuffers(maxPoints, maxFragments);
    std::vector<CgVec3> pointBuffer(static_cast<size_t>(maxPoints));
    std::vector<DecalFragment> fragmentBuffer(static_cast<size_t>(maxFragments));
    results.clear();
    results.reserve(polygons.size());
    for (DecalPolygon& polygon : polygons) {
        int count = ProjectDecal(polygon.first, polygon.second, pointBuffer, fragmentBuffer);
        DecalResult result;
        if (count > 0) {
            // The end of the last fragment is taken as the number of points in use, which counts
            // on the renderer storing points in fragment order. With firstPoint 8 and numPoints 4,
            // 12 points are copied. The sum is made in 64 bits and clamped, so odd values cannot
            // move the iterator outside the buffer.
            const DecalFragment& last = fragmentBuffer[static_cast<size_t>(count - 1)];
            int64_t used = std::clamp<int64_t>(int64_t{last.firstPoint} + last.numPoints, 0, maxPoints);
            result.first.assign(pointBuffer.begin(), pointBuffer.begin() + used);
            result.second.assign(fragmentBuffer.begin(), fragmentBuffer.begin() + count);
        }
        // A polygon without fragments still adds an empty result, so results[i] belongs to
        // polygons[i].
        results.push_back(std::move(result));
    }
}

// Has the renderer build a pose in its own record, then repacks it with only the bones in use. The
// wire holds the type at 0, a 32-bit bone count at 4, bounds and scale at 8 and the bones from 36;
// two bones take 36 + 2 * 48 = 132 bytes.
SkeletonWire BuildSkeleton(int32_t animation, int32_t startFrame, int32_t endFrame, float fraction,
                           bool clearOrigin, int32_t& result) {
    // The renderer's record: type, 16-bit bone count, bounds, scale, then
    // 256 bones from byte 48.
    constexpr size_t RECORD_SIZE = 12336, BONES_OFFSET = 48, BONE_SIZE = 48;
    // Static, so calls share this one record and must not overlap. Its size is 48 + 256 * 48 =
    // 12336.
    alignas(16) static uint8_t record[RECORD_SIZE];
    // Wipes the previous call's pose; when the renderer has no BuildSkeleton, the zero count then
    // gives a 36-byte reply without bones.
    std::memset(record, 0, sizeof(record));
    const RendererExports& re = Renderer();
    result = re.BuildSkeleton ? re.BuildSkeleton(reinterpret_cast<refSkeleton_t*>(record), animation,
                                                 startFrame, endFrame, fraction, clearOrigin)
                              : 0;
    int16_t count16;
    std::memcpy(&count16, record + 4, sizeof(count16));
    // The count sets both the allocation and the copy length, so it is first held to the 256 bones
    // the record has room for.
    uint32_t bones = static_cast<uint32_t>(std::clamp<int>(count16, 0, 256));
    SkeletonWire wire;
    wire.bytes.resize(36 + bones * BONE_SIZE);
    std::memcpy(wire.bytes.data(), record, 4);
    std::memcpy(wire.bytes.data() + 4, &bones, 4);
    // Bounds and scale fill bytes 8 to 35. Bytes 36 to 47 of the record are not sent, which is why
    // the bones move from 48 to 36.
    std::memcpy(wire.bytes.data() + 8, record + 8, 28);
    std::memcpy(wire.bytes.data() + 36, record + BONES_OFFSET, bones * BONE_SIZE);
    return wire;
}

}  // namespace

// The renderer's and the sound system's services.
bool CG_RendererSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 1:
            IPC::HandleMsg<UpdateScreenMsg>(channel, reader, [] { SCR_DrawScreenField(); });
            break;
        case 2:
            IPC::HandleMsg<ProjectDecalMsg>(channel, reader, ProjectDecalOne);
            break;
        case 3:
            IPC::HandleMsg<ProjectDecalBatchMsg>(channel, reader, ProjectDecalBatch);
            break;
        case 9:
            IPC::HandleMsg<GetEntityTokenMsg>(
                channel, reader, [](int32_t size, bool& found, std::string& token) {
                    CheckTextSize(size);
                    const RendererExports& re = Renderer();
                    // One byte more than the renderer is told about, and zero-filled, so the text
                    // ends inside the buffer even if size bytes are written. Without
                    // GetEntityToken the token is empty.
                    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
                    found = re.GetEntityToken && re.GetEntityToken(buffer.data(), size);
                    token = buffer.data();
                });
            break;
        case 11:
            IPC::HandleMsg<QuoteStringMsg>(channel, reader,
                                           [](int32_t size, std::string& text, std::string& out) {
                                               CheckTextSize(size);
                                               out = Cmd_QuoteString(text.c_str());
                                               // Keeps at most size - 1 characters, what a C buffer
                                               // of that size holds beside its terminator: size 8
                                               // keeps 7.
                                               if (out.size() > static_cast<size_t>(size - 1))
                                                   out.resize(static_cast<size_t>(size - 1));
                                           });
            break;
        case 21:
            IPC::HandleMsg<RegisterSoundMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                handle = Audio::IsInitialised() ? Audio::RegisterSFX(name) : 0;
            });
            break;
        case 29:
            IPC::HandleMsg<SetShaderConditionsMsg>(channel, reader, [](std::string& list) {
                const RendererExports& re = Renderer();
                if (re.SplitCommaList)
                    re.SplitCommaList(list.c_str());
            });
            break;
        case 30:
            IPC::HandleMsg<GetShaderNameMsg>(channel, reader, [](int32_t shader, std::string& name) {
                const RendererExports& re = Renderer();
                const char* text = re.ShaderNameFromHandle ? re.ShaderNameFromHandle(shader) : nullptr;
                name = text ? text : "";
            });
            break;
        case 33:
            IPC::HandleMsg<InPVSMsg>(channel, reader, [](CgVec3& a, CgVec3& b, bool& visible) {
                // Slot 34 answers from the map's own visibility; slot 33 from
                // what was handed over before the map loaded (57, 58).
                const RendererExports& re = Renderer();
                visible = re.inPVVS && re.inPVVS(a.data(), b.data());
            });
            break;
        case 34:
            IPC::HandleMsg<LoadWorldMapMsg>(channel, reader, [](std::string& name) {
                const RendererExports& re = Renderer();
                // The renderer copies the rows: the server frees them at its
                // next map change.
                const uint8_t* rows = nullptr;
                int clusters = 0, rowBytes = 0;
                if (CL_ListenServer().visibilityData)
                    CL_ListenServer().visibilityData(rows, clusters, rowBytes);
                // The visibility goes in before LoadWorld. Without the server's hook the call is
                // still made, with null rows and zero counts.
                if (re.SetWorldVisData)
                    re.SetWorldVisData(rows, clusters, rowBytes);
                if (re.LoadWorld)
                    re.LoadWorld(name.c_str());
            });
            break;
        case 35:
            IPC::HandleMsg<RegisterModelMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterModel ? re.RegisterModel(name.c_str()) : 0;
            });
            break;
        case 36:
            IPC::HandleMsg<RegisterSkinMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterSkin ? re.RegisterSkin(name.c_str()) : 0;
            });
            break;
        case 37:
            IPC::HandleMsg<RegisterShaderMsg>(
                channel, reader, [](std::string& name, int32_t flags, int32_t& handle) {
                    const RendererExports& re = Renderer();
                    handle = re.RegisterShader ? re.RegisterShader(name.c_str(), flags) : 0;
                });
            break;
        case 54:
            IPC::HandleMsg<ModelBoundsMsg>(channel, reader, [](int32_t model, CgVec3& mins, CgVec3& maxs) {
                const RendererExports& re = Renderer();
                if (re.ModelBounds)
                    re.ModelBounds(model, mins.data(), maxs.data());
            });
            break;
        case 55:
            IPC::HandleMsg<LerpTagMsg>(
                channel, reader,
                [](EntityWithSkeleton& entity, std::string& tagName, int32_t startIndex,
                   TagOrientationWire& tag, int32_t& result) {
                    const RendererExports& re = Renderer();
                    // Cleared first so that a missing LerpTag replies with zeros beside the -1.
                    // The casts below need the wire types to match the layout of orientation_t and
                    // refEntity_t.
                    tag = {};
                    result = re.LerpTag
                                 ? re.LerpTag(reinterpret_cast<orientation_t*>(tag.data()),
                                              reinterpret_cast<const refEntity_t*>(entity.record->bytes),
                                              tagName.c_str(), startIndex)
                                 : -1;
                });
            break;
        case 56:
            IPC::HandleMsg<RemapShaderMsg>(channel, reader,
                                           [](std::string& from, std::string& to, std::string& offset) {
                                               const RendererExports& re = Renderer();
                                               if (re.RemapShader)
                                                   re.RemapShader(from.c_str(), to.c_str(), offset.c_str());
                                           });
            break;
        case 57:
            IPC::HandleMsg<InPVSVisMsg>(channel, reader, [](CgVec3& a, CgVec3& b, bool& visible) {
                const RendererExports& re = Renderer();
                visible = re.inPVS && re.inPVS(a.data(), b.data());
            });
            break;
        case 58:
            IPC::HandleMsg<InPVSBatchMsg>(
                channel, reader, [](CgVec3& origin, std::vector<CgVec3>& points, std::vector<bool>& visible) {
                    const RendererExports& re = Renderer();
                    // One answer per point, in the order sent; without inPVS they come back false.
                    visible.clear();
                    visible.reserve(points.size());
                    for (const CgVec3& point : points)
                        visible.push_back(re.inPVS && re.inPVS(origin.data(), point.data()));
                });
            break;
        case 59:
            IPC::HandleMsg<LightGridMsg>(
                channel, reader,
                [](CgVec3& point, CgVec3& ambient, CgVec3& directed, CgVec3& dir, int32_t& result) {
                    const RendererExports& re = Renderer();
                    result = re.LightForPoint
                                 ? re.LightForPoint(point.data(), ambient.data(), directed.data(), dir.data())
                                 : 0;
                });
            break;
        case 60:
            IPC::HandleMsg<RegisterAnimationMsg>(channel, reader, [](std::string& name, int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterAnimation ? re.RegisterAnimation(name.c_str()) : 0;
            });
            break;
        case 61:
            IPC::HandleMsg<BuildSkeletonMsg>(channel, reader,
                                             [](int32_t animation, int32_t start, int32_t end, float fraction,
                                                bool clearOrigin, SkeletonWire& skeleton, int32_t& result) {
                                                 skeleton = BuildSkeleton(animation, start, end, fraction,
                                                                          clearOrigin, result);
                                             });
            break;
        case 62:
            IPC::HandleMsg<BoneIndexMsg>(channel, reader,
                                         [](int32_t model, std::string& bone, int32_t& index) {
                                             const RendererExports& re = Renderer();
                                             // The fallback is -1 because 0 could be the index of
                                             // a real bone.
                                             index = re.BoneIndex ? re.BoneIndex(model, bone.c_str()) : -1;
                                         });
            break;
        case 63:
            IPC::HandleMsg<AnimationFrameCountMsg>(channel, reader, [](int32_t animation, int32_t& count) {
                const RendererExports& re = Renderer();
                count = re.AnimNumFrames ? re.AnimNumFrames(animation) : 0;
            });
            break;
        case 64:
            IPC::HandleMsg<AnimationFrameRateMsg>(channel, reader, [](int32_t animation, int32_t& rate) {
                const RendererExports& re = Renderer();
                rate = re.AnimFrameRate ? re.AnimFrameRate(animation) : 0;
            });
            break;
        case 65:
            IPC::HandleMsg<RegisterVisTestMsg>(channel, reader, [](int32_t& handle) {
                const RendererExports& re = Renderer();
                handle = re.RegisterVisTest ? re.RegisterVisTest() : 0;
            });
            break;
        case 67:
            IPC::HandleMsg<VisTestResultMsg>(channel, reader, [](int32_t handle, float& result) {
                const RendererExports& re = Renderer();
                result = re.CheckVisibility ? re.CheckVisibility(handle) : 0.0f;
            });
            break;
        case 70:
            IPC::HandleMsg<GetTextureSizeMsg>(channel, reader,
                                              [](int32_t shader, int32_t& width, int32_t& height) {
                                                  const RendererExports& re = Renderer();
                                                  if (re.GetTextureSize)
                                                      re.GetTextureSize(shader, &width, &height);
                                              });
            break;
        case 71:
            IPC::HandleMsg<GenerateTextureMsg>(
                channel, reader,
                [](std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t& handle) {
                    // The renderer reads width x height x 4 bytes: never more
                    // than were sent. An empty size is the renderer's warning.
                    if (width < 0 || height < 0 ||
                        int64_t{width} * height > static_cast<int64_t>(pixels.size() / 4)) {
                        // A 64 x 64 texture has 4096 pixels, so 16384 bytes pass and 16383 drop,
                        // as 16383 / 4 is 4095. In 32 bits, 65536 x 65536 would wrap to 0 and get
                        // through.
                        Sys::Drop("GenerateTexture: %d bytes for a %dx%d texture",
                                  static_cast<int>(pixels.size()), width, height);
                    }
                    const RendererExports& re = Renderer();
                    handle = re.GenerateTexture ? re.GenerateTexture(pixels.data(), width, height) : 0;
                });
            break;
        default:
            // Nothing has been read from the message at this point; false tells the caller that
            // the number is not handled here.
            return false;
    }
    return true;
}
