/*
 * Carries out single drawing and sound requests taken from the cgame's shared-memory ring. The
 * minor number picks a case, which reads its fields in the order they were sent and hands them to
 * the audio system or to an entry of the renderer's export table. Fields are read before the test
 * for audio or renderer, so a request is consumed alike whether or not its target is there;
 * without the target it has no other effect. No case sends a reply. Malformed requests end in
 * Sys::Drop, which leaves by an exception, so the code after a failed check does not run.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "audio/audio.h"

#include <cmath>
#include <cstring>

namespace {

using CGameSyscall::CgVec3;

template <typename T>
T Read(IPC::Reader& reader) {
    return reader.Read<T>();
}

const RendererExports* Renderer() {
    return CL_Renderer();
}

// Reads the entity before looking at the renderer, so its bytes leave the reader even when nothing
// is drawn. The static record is overwritten by the next entity, so the pointer handed to the
// renderer is good only until then, and this function must not be entered from two threads.
void AddRefEntity(IPC::Reader& reader) {
    // Entities come many a frame: one record reused, not one allocated each.
    alignas(16) static uint8_t record[EntityWithSkeleton::RECORD_SIZE];
    EntityWithSkeleton::ReadInto(reader, record);
    const RendererExports* re = Renderer();
    if (re && re->AddRefEntityToScene) {
        re->AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(record));
    }
}

}  // namespace

void CGameVM::CmdBuffer::HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) {
    // The ring carries only major 0; the other majors of the module's system calls go through
    // CGameVM::Syscall and are refused here.
    if (major != 0)
        Sys::Drop("Bad major CGame Command Buffer number: %d", major);
    // Both the table and its single entries may be null, hence the double test before each
    // renderer call below.
    const RendererExports* re = Renderer();
    // Asked once per request: without audio the sound cases still read their fields, then do
    // nothing.
    bool audio = Audio::IsInitialised();
    switch (minor) {
        case 14: {
            // The origin is on the wire even when this flag is false, so it is read in both cases;
            // the flag only tells the audio system about it.
            bool hasOrigin = Read<bool>(reader);
            CgVec3 origin = Read<CgVec3>(reader);
            int entity = Read<int32_t>(reader);
            int sfx = Read<int32_t>(reader);
            if (audio)
                Audio::StartSound(hasOrigin, origin.data(), entity, sfx);
            break;
        }
        case 15: {
            int sfx = Read<int32_t>(reader);
            if (audio)
                Audio::StartLocalSound(sfx);
            break;
        }
        case 16:
            if (audio)
                Audio::ClearAllLoopingSounds();
            break;
        case 17: {
            int entity = Read<int32_t>(reader);
            int sfx = Read<int32_t>(reader);
            if (audio)
                Audio::AddEntityLoopingSound(entity, sfx);
            break;
        }
        case 18: {
            int entity = Read<int32_t>(reader);
            // An entity number outside 0 to MAX_GENTITIES - 1 is ignored here, not dropped, and
            // the ring goes on with its next request.
            if (audio && entity >= 0 && entity < MAX_GENTITIES)
                Audio::StopEntityLoopingSound(entity);
            break;
        }
        case 19: {
            int entity = Read<int32_t>(reader);
            CgVec3 position = Read<CgVec3>(reader);
            if (audio)
                Audio::UpdateEntityPosition(entity, position.data());
            break;
        }
        case 20: {
            int entity = Read<int32_t>(reader);
            float axis[3][3];
            // The nine floats come as one raw block, row after row as the array lies in memory,
            // with no count before them.
            reader.ReadData(axis, sizeof(axis));
            if (audio)
                Audio::UpdateListener(entity, axis);
            break;
        }
        case 22: {
            std::string leading = Read<std::string>(reader);
            std::string loop = Read<std::string>(reader);
            if (audio)
                Audio::StartMusic(leading, loop);
            break;
        }
        case 23:
            if (audio)
                Audio::StopMusic();
            break;
        case 24: {
            int entity = Read<int32_t>(reader);
            CgVec3 velocity = Read<CgVec3>(reader);
            if (audio)
                Audio::UpdateEntityVelocity(entity, velocity.data());
            break;
        }
        // Does the work of requests 19 and 24 in one: the entity number is sent once, followed by
        // position and then velocity.
        case 25: {
            int entity = Read<int32_t>(reader);
            CgVec3 position = Read<CgVec3>(reader);
            CgVec3 velocity = Read<CgVec3>(reader);
            if (audio) {
                Audio::UpdateEntityPosition(entity, position.data());
                Audio::UpdateEntityVelocity(entity, velocity.data());
            }
            break;
        }
        case 26: {
            int slot = Read<int32_t>(reader);
            std::string preset = Read<std::string>(reader);
            float ratio = Read<float>(reader);
            if (audio)
                Audio::SetReverb(slot, preset, ratio);
            break;
        }
        case 27:
            if (audio)
                Audio::BeginRegistration();
            break;
        case 28:
            if (audio)
                Audio::EndRegistration();
            break;
        case 31: {
            bool enable = Read<bool>(reader);
            if (re && re->ScissorEnable)
                re->ScissorEnable(enable);
            break;
        }
        case 32: {
            // Declarations separated by commas are evaluated from left to right, so these reads
            // follow the wire order x, y, w, h. Moved into the argument list of the call below,
            // they would have no fixed order and the values could be swapped.
            int x = Read<int32_t>(reader), y = Read<int32_t>(reader);
            int w = Read<int32_t>(reader), h = Read<int32_t>(reader);
            if (re && re->ScissorSet)
                re->ScissorSet(x, y, w, h);
            break;
        }
        case 39:
            if (re && re->ClearScene)
                re->ClearScene();
            break;
        case 40:
            AddRefEntity(reader);
            break;
        case 41: {
            int shader = Read<int32_t>(reader);
            // Vertices travel as byte blocks of sizeof(polyVert_t), so module and engine must
            // agree on that struct's layout. The number of vertices is the length of the vector,
            // and an empty one never reaches the renderer.
            auto verts = Read<std::vector<std::array<uint8_t, sizeof(polyVert_t)>>>(reader);
            if (re && re->AddPolyToScene && !verts.empty())
                re->AddPolyToScene(shader, static_cast<int>(verts.size()),
                                   reinterpret_cast<const polyVert_t*>(verts.data()));
            break;
        }
        case 42: {
            int shader = Read<int32_t>(reader);
            auto verts = Read<std::vector<std::array<uint8_t, sizeof(polyVert_t)>>>(reader);
            // The counts are sent apart from the vertices, so they are checked against them. The
            // product is formed in 64 bits: 65536 polygons of 65536 vertices would wrap to 0 in 32
            // bits and pass the check, while here it is 4294967296 and drops. Fewer vertices used
            // than sent is allowed.
            int perPoly = Read<int32_t>(reader);
            int polys = Read<int32_t>(reader);
            // The renderer reads perPoly x polys vertices: never more than
            // were sent.
            if (perPoly < 0 || polys < 0 || int64_t{perPoly} * polys > static_cast<int64_t>(verts.size()))
                Sys::Drop("AddPolysToScene: %d polygons of %d vertices in %d vertices", polys, perPoly,
                          static_cast<int>(verts.size()));
            // A count of zero passes the check above but leaves nothing to draw, so the renderer
            // is not called.
            if (re && re->AddPolysToScene && perPoly > 0 && polys > 0)
                re->AddPolysToScene(shader, perPoly, reinterpret_cast<const polyVert_t*>(verts.data()), polys);
            break;
        }
        case 43: {
            CgVec3 origin = Read<CgVec3>(reader);
            float radius = Read<float>(reader), intensity = Read<float>(reader);
            float r = Read<float>(reader), g = Read<float>(reader), b = Read<float>(reader);
            int shader = Read<int32_t>(reader), flags = Read<int32_t>(reader);
            if (re && re->AddLightToScene)
                re->AddLightToScene(origin.data(), radius, intensity, r, g, b, shader, flags);
            break;
        }
        case 44: {
            CgVec3 origin = Read<CgVec3>(reader);
            float radius = Read<float>(reader);
            float r = Read<float>(reader), g = Read<float>(reader), b = Read<float>(reader);
            if (re && re->AddAdditiveLightToScene)
                re->AddAdditiveLightToScene(origin.data(), radius, r, g, b);
            break;
        }
        case 45: {
            // The view is filled as raw bytes over its whole size, so a change to refdef_t has to
            // be made on the module's side too. It lives on the stack and is gone once this case
            // ends.
            refdef_t view;
            reader.ReadData(&view, sizeof(view));
            if (re && re->RenderScene)
                re->RenderScene(&view);
            break;
        }
        case 46: {
            auto verts = Read<std::vector<std::array<uint8_t, sizeof(polyVert_t)>>>(reader);
            // The counts may be smaller than the arrays but not larger. Negative ones are refused
            // first, because the cast to size_t would turn -1 into a huge number.
            int numVerts = Read<int32_t>(reader);
            auto indexes = Read<std::vector<int32_t>>(reader);
            int numIndexes = Read<int32_t>(reader);
            int tx = Read<int32_t>(reader), ty = Read<int32_t>(reader), shader = Read<int32_t>(reader);
            // Counts beyond what was sent, and indexes beyond the vertices,
            // would have the renderer read outside the request.
            if (numVerts < 0 || numIndexes < 0 || static_cast<size_t>(numVerts) > verts.size() ||
                static_cast<size_t>(numIndexes) > indexes.size())
                Sys::Drop("Add2dPolysIndexed: counts %d and %d beyond the data", numVerts, numIndexes);
            // Indexes are held against numVerts, not against the size of the array, since numVerts
            // is what the renderer is told. With 4 vertices the indexes 0 to 3 pass and 4 drops,
            // even if more vertices were sent. The loop stays inside the array because numIndexes
            // was checked before it.
            for (int i = 0; i < numIndexes; i++) {
                if (indexes[i] < 0 || indexes[i] >= numVerts)
                    Sys::Drop("Add2dPolysIndexed: index %d beyond %d vertices", indexes[i], numVerts);
            }
            if (re && re->Add2dPolysIndexed)
                re->Add2dPolysIndexed(reinterpret_cast<const polyVert_t*>(verts.data()), numVerts, indexes.data(),
                                      numIndexes, tx, ty, shader);
            break;
        }
        case 47: {
            float matrix[16];
            reader.ReadData(matrix, sizeof(matrix));
            if (re && re->SetMatrixTransform)
                re->SetMatrixTransform(matrix);
            break;
        }
        case 48:
            if (re && re->ResetMatrixTransform)
                re->ResetMatrixTransform();
            break;
        case 49: {
            float rgba[4];
            reader.ReadData(rgba, sizeof(rgba));
            if (re && re->SetColor)
                re->SetColor(rgba);
            break;
        }
        case 50: {
            float region[4];
            reader.ReadData(region, sizeof(region));
            if (re && re->SetClipRegion)
                re->SetClipRegion(region);
            break;
        }
        // Shares its renderer entry with request 50 but passes null in place of the four floats,
        // so it carries no fields of its own.
        case 51:
            if (re && re->SetClipRegion)
                re->SetClipRegion(nullptr);
            break;
        // Both requests start with eight floats and a shader; 53 has an angle after them. The
        // angle is read only for 53, as reading it for 52 would run past that request's fields.
        case 52:
        case 53: {
            float v[8];
            reader.ReadData(v, sizeof(v));
            int shader = Read<int32_t>(reader);
            if (minor == 52) {
                if (re && re->DrawStretchPic)
                    re->DrawStretchPic(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], shader);
            } else {
                float angle = Read<float>(reader);
                if (re && re->DrawRotatedPic)
                    re->DrawRotatedPic(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], shader, angle);
            }
            break;
        }
        case 66: {
            int test = Read<int32_t>(reader);
            CgVec3 position = Read<CgVec3>(reader);
            float depth = Read<float>(reader), area = Read<float>(reader);
            if (re && re->AddVisTestToScene)
                re->AddVisTestToScene(test, position.data(), depth, area);
            break;
        }
        case 68: {
            int test = Read<int32_t>(reader);
            if (re && re->UnregisterVisTest)
                re->UnregisterVisTest(test);
            break;
        }
        case 69: {
            int slot = Read<int32_t>(reader), shader = Read<int32_t>(reader);
            if (re && re->SetColorGrading)
                re->SetColorGrading(slot, shader);
            break;
        }
        // Gaps in the numbering end here as well: 21, for example, has no case and drops.
        default:
            Sys::Drop("Bad minor CGame QVM Command Buffer number: %d", minor);
    }
}
