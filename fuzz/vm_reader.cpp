// The message reader over module-chosen bytes: the first input byte picks
// which message's arguments are decoded (and how many empty handles the
// message carries), the rest is the message body. Every decoder must end in
// its values or a drop, never read outside the bytes, and never allocate
// more than the bytes could describe.

#include "vm/vm.h"


#include <string>
#include <vector>

namespace {

struct Bone {
    float values[12];
};
struct Skeleton {
    int type;
    uint16_t numBones;
    float bounds[2][3];
    float scale;
    Bone bones[256];
};

template <typename T>
void Decode(IPC::Reader& r) {
    r.Read<T>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    IPC::Reader r;
    r.AppendData(data + 1, size - 1);
    for (int i = 0; i < (data[0] >> 4); i++)
        r.AppendHandle({-1, IPC::TAG_PLAIN, 0});
    try {
        switch (data[0] & 15) {
            case 0:
                Decode<std::string>(r);
                break;
            case 1:
                Decode<std::vector<std::string>>(r);
                break;
            case 2:
                Decode<std::vector<std::pair<std::string, std::string>>>(r);
                break;
            case 3:
                Decode<typename FS::ModuleFSMsg::SnapshotMsg::Outputs>(r);
                break;
            case 4: {
                static Skeleton skeleton;
                IPC::ReadSkeleton(r, skeleton);
                break;
            }
            case 5:
                Decode<VM::ConfigStrings>(r);
                break;
            case 6:
                Decode<std::vector<VM::PlayerStateField>>(r);
                break;
            case 7:
                Decode<std::optional<std::vector<std::string>>>(r);
                break;
            case 8:
                Decode<std::vector<IPC::OwnedHandle>>(r);
                break;
            case 9:
                Decode<std::tuple<std::string, bool, int32_t>>(r);
                break;
            default:
                Decode<VM::ConnectionStateRecord>(r);
                break;
        }
        r.CheckEndRead();
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
