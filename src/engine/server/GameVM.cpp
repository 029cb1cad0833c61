/*
 * Serves as the engine's side of the game module, carrying its lifetime, its calls and the memory
 * it shares. A request enters through Syscall, which passes major 0 to GameSyscall and the common
 * majors to the services; there each minor number unpacks one message type and works on the server
 * globals sv and svs. The module hands over one shared region holding entities followed by
 * clients, and sv keeps raw pointers into it, so the region and those pointers have to change
 * together. Start comes first, then SV_InitGameVM, and a stop clears the pointers once the region
 * is closed.
 */
#include "server/ServerLocal.h"

#include <fcntl.h>
#include <gmp.h>
#include <nettle/rsa.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>

namespace IPC {
// GetUsercmdMsg returns a whole UserCmd in its reply, so the message code has to accept the type
// as a plain record.
template <>
inline constexpr bool IsPlainRecord<UserCmd> = true;
}

namespace {

// The order is seconds, minutes, hours, day of month, month, year, weekday, day of year and
// daylight flag, as FormatTime copies them into std::tm. Fixed 32-bit fields keep the message
// independent of the platform's std::tm, which may have further members.
struct TimeRecord {
    int32_t fields[9];
};

}  // namespace

namespace IPC {
template <>
inline constexpr bool IsPlainRecord<TimeRecord> = true;
}

namespace {

using IPC::Id;
using IPC::Message;
using IPC::Reply;
using IPC::SyncMessage;

using LocateGameDataShmMsg = Message<Id<0, 0>, IPC::OwnedHandle, int32_t, int32_t, int32_t>;
using LocateGameDataMsg = Message<Id<0, 1>, int32_t, int32_t, int32_t>;
using AdjustAreaPortalStateMsg = Message<Id<0, 2>, int32_t, bool>;
using DropClientMsg = SyncMessage<Message<Id<0, 3>, int32_t, std::string>>;
using SendServerCommandMsg = SyncMessage<Message<Id<0, 4>, int32_t, std::string>>;
using SetConfigstringMsg = Message<Id<0, 5>, int32_t, std::string>;
using GetConfigstringMsg = SyncMessage<Message<Id<0, 6>, int32_t, int32_t>, Reply<std::string>>;
using NothingMsg = Message<Id<0, 7>>;
using SetUserinfoMsg = Message<Id<0, 8>, int32_t, std::string>;
using GetUserinfoMsg = SyncMessage<Message<Id<0, 9>, int32_t, int32_t>, Reply<std::string>>;
using GetServerinfoMsg = SyncMessage<Message<Id<0, 10>, int32_t>, Reply<std::string>>;
using GetUsercmdMsg = SyncMessage<Message<Id<0, 11>, int32_t>, Reply<UserCmd>>;
using GetEntityTokenMsg = SyncMessage<Message<Id<0, 12>>, Reply<bool, std::string>>;
using EncryptChallengeMsg = SyncMessage<Message<Id<0, 13>, std::string>, Reply<int32_t, std::string, std::string>>;
using Md5HexMsg = SyncMessage<Message<Id<0, 14>, int32_t, std::vector<uint8_t>, int32_t>, Reply<std::string>>;
using GetPlayerPubkeyMsg = SyncMessage<Message<Id<0, 15>, int32_t, int32_t>, Reply<std::string>>;
using FormatTimeMsg = SyncMessage<Message<Id<0, 16>, int32_t, std::string, TimeRecord>, Reply<std::string>>;
using BotAllocateClientMsg = SyncMessage<Message<Id<0, 17>>, Reply<int32_t>>;
using BotFreeClientMsg = Message<Id<0, 18>, int32_t>;
using BotGetConsoleMessageMsg = SyncMessage<Message<Id<0, 19>, int32_t, int32_t>, Reply<int32_t, std::string>>;
using BotDebugDrawMsg = Message<Id<0, 20>, std::vector<uint8_t>>;

// FormatTime allocates as many bytes as the module asks for, so the request is capped: 1048576 is
// accepted, 1048577 is a drop.
constexpr int32_t MAX_FORMAT_TIME_BUFFER = 1 << 20;

// The reply text: at most size - 1 characters of the text.
std::string Cut(const std::string& text, int size) {
    // The size counts a terminating zero as a C buffer would: "abcdef" with size 5 gives "abcd",
    // and size 1 gives an empty string. Without the max, a size of 0 would turn into a huge size_t
    // and let the whole text through.
    return text.substr(0, static_cast<size_t>(std::max(size - 1, 0)));
}

// Callers index svs.clients straight after this, so they rely on the drop not returning. The
// format must take exactly one integer.
void CheckClient(int clientNum, const char* format) {
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Sys::Drop(format, clientNum);
}

// Fits the engine's generator to the callback nettle expects: the context pointer goes unused, and
// length and destination swap places.
void RandomBytes(void*, size_t length, uint8_t* dst) {
    Sys::GenRandomBytes(dst, length);
}

// Makes a random number, returns it as hex in `clear`, and returns its RSA encryption under the
// given modulus in `encrypted`. The caller must look at `success` before using `encrypted`, since
// a bad key does not drop.
void EncryptChallenge(const std::string& hexKey, int32_t& success, std::string& clear, std::string& encrypted) {
    // PKCS#1 v1.5 padding takes at least 11 bytes, so 245 bytes need a modulus of at least 256
    // bytes (245 + 11). With a shorter key rsa_encrypt returns 0.
    uint8_t data[245];
    Sys::GenRandomBytes(data, sizeof(data));
    mpz_t message;
    mpz_init(message);
    // The bytes are read most significant first. Leading zeros vanish in the hex text, so `clear`
    // can be shorter than 490 digits.
    mpz_import(message, sizeof(data), 1, 1, 0, 0, data);
    char* text = mpz_get_str(nullptr, 16, message);
    clear = text;
    // Given a null buffer, GMP allocates the string itself, by default with malloc, and leaves the
    // freeing to the caller.
    free(text);
    rsa_public_key key;
    rsa_public_key_init(&key);
    // The exponent is fixed; the hex key supplies the modulus alone.
    mpz_set_ui(key.e, 65537);
    success = 0;
    // The order matters: the modulus must parse before prepare can derive the key size from it,
    // and rsa_encrypt needs that size. A failure at any step leaves success at 0.
    if (!hexKey.empty() && mpz_set_str(key.n, hexKey.c_str(), 16) == 0 && rsa_public_key_prepare(&key))
        success = rsa_encrypt(&key, nullptr, RandomBytes, sizeof(data), data, message);
    text = mpz_get_str(nullptr, 16, message);
    encrypted = text;
    free(text);
    rsa_public_key_clear(&key);
    mpz_clear(message);
}

// The region must stay as large as the engine saw it: a module that could
// shrink it would make the engine's reads fault.
bool SealedAgainstShrinking(int fd) {
    // fcntl returns -1 for a descriptor that cannot carry seals. All bits of -1 are set, so
    // without the sign test such a descriptor would pass the mask.
    int seals = fcntl(fd, F_GET_SEALS);
    return seals >= 0 && (seals & F_SEAL_SHRINK);
}

}  // namespace

GameVM gvm;

GameVM::GameVM(std::string name) : VM::VMBase(std::move(name), 0) {}

// The services go first, then the game data (the members' order); the base
// then stops the module.
GameVM::~GameVM() = default;

void GameVM::Start() {
    // The old services are destroyed before the new ones are built; assigning alone would have
    // both alive for a moment.
    services.reset();
    services = std::make_unique<VM::CommonVMServices>(*this, "SGame", 2, Cmd::SGAME);
    // The services must exist by now, because the module's requests of majors 1 to 7 go through
    // that pointer as soon as the engine waits for a reply.
    Create();
    SendMsg<VM::GameStaticInitMsg>(Sys::Milliseconds());
}

void GameVM::Shutdown(bool restart) {
    if (!IsRunning())
        return;
    // The drop is caught here so that Release still runs when the module fails during its own
    // shutdown.
    try {
        SendMsg<VM::GameShutdownMsg>(restart);
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error during sgame shutdown: %s", err.what());
    }
    Release();
}

void GameVM::Release() {
    // The module goes first, while the services and the region it uses still exist. A drop is
    // caught so that the steps below are not skipped.
    try {
        Free();
    } catch (const Sys::DropErr& err) {
        Log::Notice("Error while freeing sgame: %s", err.what());
    }
    services.reset();
    gameData.Close();
    // The pointers in sv led into the region just closed. Once null, they make SV_GentityNum and
    // SV_GameClientNum drop instead of reading unmapped memory. A host other than gvm leaves them
    // alone.
    if (this == &gvm)
        SV_ClearGameData();
}

void GameVM::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    int major = IPC::MajorOf(id);
    int minor = IPC::MinorOf(id);
    if (major == 0)
        GameSyscall(minor, reader, channel);
    else if (major <= 7)
        services->Syscall(major, minor, reader, channel);
    else
        Sys::Drop("Bad major game syscall number: %d", major);
}

// Adopts a new region in three steps: check the descriptor, map it, then let SV_LocateGameData
// check the layout before the old region is given up.
void GameVM::LocateGameDataShm(IPC::OwnedHandle& handle, int numEntities, int entitySize, int clientSize) {
    if (handle.GetTag() != IPC::TAG_SHARED_MEMORY)
        Sys::Drop("SV_LocateGameData: Invalid game data parameters");
    int fd = handle.GetDescriptor();
    struct stat st;
    // The size comes from the descriptor itself, not from the module's message, and the seal keeps
    // it from falling afterwards. An empty region is refused too.
    if (!SealedAgainstShrinking(fd) || fstat(fd, &st) != 0 || st.st_size <= 0)
        Sys::Drop("SV_LocateGameData: the shared memory region is not sealed against shrinking");
    IPC::SharedMemory region = IPC::SharedMemory::Map(handle.TakeDescriptor(), static_cast<size_t>(st.st_size));
    // This runs while gameData still holds the old region. If it drops, nothing in sv has changed
    // and only the new mapping goes away.
    SV_LocateGameData(static_cast<uint8_t*>(region.GetBase()), region.GetSize(), numEntities, entitySize,
                      clientSize);
    // From here the old mapping is no longer needed, since sv and the client entities already
    // point into the new one. The move must keep the base address for that to hold.
    gameData = std::move(region);
}

// Each case number equals the minor in its message type's Id, so the two lists must change
// together. Arguments come from the module, so handlers check indexes and sizes before using them
// as such.
void GameVM::GameSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 0:
            IPC::HandleMsg<LocateGameDataShmMsg>(channel, reader, [this](IPC::OwnedHandle& h, int n, int e, int c) {
                LocateGameDataShm(h, n, e, c);
            });
            break;
        // Gives new counts and sizes for the region already held. Before any region has been
        // handed over, the size check in SV_LocateGameData drops.
        case 1:
            IPC::HandleMsg<LocateGameDataMsg>(channel, reader, [this](int n, int e, int c) {
                SV_LocateGameData(static_cast<uint8_t*>(gameData.GetBase()), gameData.GetSize(), n, e, c);
            });
            break;
        case 2:
            IPC::HandleMsg<AdjustAreaPortalStateMsg>(channel, reader, [](int num, bool open) {
                const uint8_t* ent = SV_GentityNum(num);
                int area1 = EntInt(ent, SharedEntity::AREA);
                int area2 = EntInt(ent, SharedEntity::AREA2);
                CM_AdjustAreaPortalState(area1, area2, open);
            });
            break;
        case 3:
            IPC::HandleMsg<DropClientMsg>(channel, reader, [](int num, std::string& reason) {
                // A client number out of range is ignored here, unlike the getters below, which
                // drop.
                if (num >= 0 && num < SV_MaxClients())
                    SV_DropClientIfLive(svs.clients[num], reason.c_str());
            });
            break;
        case 4:
            IPC::HandleMsg<SendServerCommandMsg>(channel, reader, [](int num, std::string& text) {
                // -1 names no single client and -2 goes to SV_PrintCommandText; other numbers
                // outside the client range are ignored. The text travels as an argument of "%s" so
                // that percent signs in it are not taken as formatting.
                if (num == -1)
                    SV_SendReliableCommand(nullptr, "%s", text);
                else if (num == -2)
                    SV_PrintCommandText(text.c_str());
                else if (num >= 0 && num < SV_MaxClients())
                    SV_SendReliableCommand(&svs.clients[num], "%s", text);
            });
            break;
        case 5:
            IPC::HandleMsg<SetConfigstringMsg>(channel, reader, [](int index, std::string& value) {
                SV_SetConfigstring(index, value.c_str());
            });
            break;
        case 6:
            IPC::HandleMsg<GetConfigstringMsg>(channel, reader, [](int index, int size, std::string& out) {
                if (size < 1)
                    Sys::Drop("SV_GetConfigstring: bufferSize == %i", size);
                if (index < 0 || index >= MAX_CONFIGSTRINGS)
                    Sys::Drop("SV_GetConfigstring: bad index %i", index);
                out = Cut(sv.configstrings[index], size);
            });
            break;
        case 7:
            IPC::HandleMsg<NothingMsg>(channel, reader, [] {});
            break;
        case 8:
            IPC::HandleMsg<SetUserinfoMsg>(channel, reader,
                                           [](int num, std::string& value) { SV_SetUserinfo(num, value.c_str()); });
            break;
        case 9:
            IPC::HandleMsg<GetUserinfoMsg>(channel, reader, [](int num, int size, std::string& out) {
                if (size < 1)
                    Sys::Drop("SV_GetUserinfo: bufferSize == %i", size);
                CheckClient(num, "SV_GetUserinfo: bad index %i");
                out = Cut(svs.clients[num].userinfo, size);
            });
            break;
        case 10:
            IPC::HandleMsg<GetServerinfoMsg>(channel, reader, [](int size, std::string& out) {
                if (size < 1)
                    Sys::Drop("SV_GetServerinfo: bufferSize == %i", size);
                out = Cut(Cvar::GetInfoString(Cvar::SERVER_INFO, false), size);
            });
            break;
        case 11:
            IPC::HandleMsg<GetUsercmdMsg>(channel, reader, [](int num, UserCmd& out) {
                CheckClient(num, "SV_GetUsercmd: bad clientNum:%i");
                out = svs.clients[num].lastMove;
            });
            break;
        case 12:
            // Hands out the map's entity text one token per call; sv.entityParsePoint carries the
            // position between calls and SV_InitGameVM rewinds it.
            IPC::HandleMsg<GetEntityTokenMsg>(channel, reader, [](bool& more, std::string& token) {
                const char* start = cm.entityString.c_str();
                const char* cursor = start + std::min(sv.entityParsePoint, cm.entityString.size());
                token = COM_ParseExt(&cursor, true);
                // The parser sets the cursor to null when the text runs out, so the position is
                // then parked at the end instead of being computed from null.
                sv.entityParsePoint = cursor ? static_cast<size_t>(cursor - start) : cm.entityString.size();
                // An empty token alone is not the end, as the text may contain "". If the last
                // token is "}", that call still reports true, and the next one, empty and at the
                // end, reports false.
                more = !(token.empty() && sv.entityParsePoint >= cm.entityString.size());
            });
            break;
        case 13:
            IPC::HandleMsg<EncryptChallengeMsg>(channel, reader,
                                                [](std::string& key, int32_t& ok, std::string& clear,
                                                   std::string& encrypted) { EncryptChallenge(key, ok, clear, encrypted); });
            break;
        case 14:
            IPC::HandleMsg<Md5HexMsg>(channel, reader,
                                      [](int length, std::vector<uint8_t>& data, int size, std::string& out) {
                                          // The digest reads `length` bytes, so a length beyond
                                          // the received data must be stopped first. The sign test
                                          // comes before the cast, which would make a negative
                                          // length huge.
                                          if (length < 0 || static_cast<size_t>(length) > data.size())
                                              Sys::Drop("Md5Hex: length %i is outside the data", length);
                                          if (size < 1)
                                              Sys::Drop("Md5Hex: bufferSize == %i", size);
                                          // An MD5 digest is 16 bytes, so 32 hex digits and the
                                          // terminating zero.
                                          char text[33] = "";
                                          MD5_AppendHexDigest(data.data(), length, text, sizeof(text));
                                          out = Cut(text, size);
                                      });
            break;
        case 15:
            IPC::HandleMsg<GetPlayerPubkeyMsg>(channel, reader, [](int num, int size, std::string& out) {
                if (size < 1)
                    Sys::Drop("SV_GetPlayerPubkey: size == %i", size);
                CheckClient(num, "SV_GetPlayerPubkey: bad clientNum %i");
                out = Cut(svs.clients[num].pubkey, size);
            });
            break;
        case 16:
            IPC::HandleMsg<FormatTimeMsg>(channel, reader,
                                          [](int size, std::string& format, TimeRecord& t, std::string& out) {
                                              if (size < 1 || size > MAX_FORMAT_TIME_BUFFER)
                                                  Sys::Drop("FormatTime: bad bufferSize %i", size);
                                              // Zeroing first covers members some platforms add to
                                              // std::tm beyond the nine copied below.
                                              std::tm tm{};
                                              tm.tm_sec = t.fields[0];
                                              tm.tm_min = t.fields[1];
                                              tm.tm_hour = t.fields[2];
                                              tm.tm_mday = t.fields[3];
                                              tm.tm_mon = t.fields[4];
                                              tm.tm_year = t.fields[5];
                                              tm.tm_wday = t.fields[6];
                                              tm.tm_yday = t.fields[7];
                                              tm.tm_isdst = t.fields[8];
                                              std::string buffer(static_cast<size_t>(size), '\0');
                                              // strftime returns 0 when the text and its
                                              // terminator do not fit, so the reply is then empty,
                                              // not cut short. "%Y" for 2024 needs size 5; size 4
                                              // gives nothing.
                                              size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
                                              out.assign(buffer.data(), n);
                                          });
            break;
        case 17:
            IPC::HandleMsg<BotAllocateClientMsg>(channel, reader, [](int32_t& out) { out = SV_BotAllocateClient(); });
            break;
        case 18:
            IPC::HandleMsg<BotFreeClientMsg>(channel, reader, [](int num) { SV_BotFreeClient(num); });
            break;
        case 19:
            IPC::HandleMsg<BotGetConsoleMessageMsg>(channel, reader, [](int num, int size, int32_t& flag, std::string&) {
                CheckClient(num, "BotGetConsoleMessage: bad clientNum %i");
                if (size < 1)
                    Sys::Drop("BotGetConsoleMessage: bufferSize == %i", size);
                ServerClient& cl = svs.clients[num];
                cl.lastReceiveTime = svs.time;
                flag = 0;
                // Each call acknowledges at most one waiting command, moving reliableAck one step
                // towards reliableSeq. The flag is 1 only if that command's text is not empty. The
                // mask wraps the index and needs a ring length that is a power of two.
                if (cl.reliableAck != cl.reliableSeq) {
                    cl.reliableAck++;
                    flag = cl.reliableRing[cl.reliableAck & (MAX_RELIABLE_COMMANDS - 1)][0] != '\0';
                }
            });
            break;
        case 20:
            // No renderer draws bot debug geometry in this engine.
            IPC::HandleMsg<BotDebugDrawMsg>(channel, reader, [](std::vector<uint8_t>&) {});
            break;
        default:
            Sys::Drop("Bad game system trap: %d", minor);
    }
}

// The shared region.

void SV_LocateGameData(uint8_t* base, uint64_t regionSize, int numEntities, int entitySize, int clientSize) {
    // All checks come before the first assignment, so a drop leaves the earlier layout in force.
    // Entity sizes must be multiples of 4 so that the integer fields of each entity stay aligned.
    if (entitySize < 0 || clientSize < 0 || numEntities > MAX_GENTITIES || numEntities < 0 || entitySize % 4)
        Sys::Drop("SV_LocateGameData: Invalid game data parameters");
    // The engine reads the entity fields up to `area2` and the client
    // fields up to the client number.
    if (entitySize < SharedEntity::MIN_SIZE || clientSize < MIN_GAME_CLIENT_SIZE)
        Sys::Drop("SV_LocateGameData: Invalid game data parameters");
    // Room is needed for all MAX_GENTITIES slots, whatever numEntities says, because the clients
    // start after the full entity array. The products are taken in 64 bits since module-supplied
    // sizes could overflow an int.
    uint64_t needed = uint64_t(MAX_GENTITIES) * uint64_t(entitySize) +
                      uint64_t(std::max(SV_MaxClients(), 1)) * uint64_t(clientSize);
    if (!base || regionSize < needed)
        Sys::Drop("SV_LocateGameData: Shared memory region too small");
    sv.gentities = base;
    sv.gentitySize = entitySize;
    sv.numEntities = numEntities;
    sv.gameClientSize = clientSize;
    sv.gameClients = base + uint64_t(MAX_GENTITIES) * entitySize;
    // The module may hand over another region at any time, and the one the
    // clients' entities lay in is then gone: they move to the new one.
    for (size_t i = 0; i < svs.clients.size(); i++)
        if (svs.clients[i].entity)
            svs.clients[i].entity = base + uint64_t(i) * uint64_t(entitySize);
}

// The sizes keep their old values; the null pointers are what the accessors test.
void SV_ClearGameData() {
    sv.gentities = nullptr;
    sv.gameClients = nullptr;
    sv.numEntities = 0;
    for (ServerClient& cl : svs.clients)
        cl.entity = nullptr;
}

// The limit is MAX_GENTITIES and not sv.numEntities, so a slot beyond the current count is valid;
// SV_LocateGameData made sure the region covers it.
uint8_t* SV_GentityNum(int num) {
    if (num < 0 || num >= MAX_GENTITIES || !sv.gentities)
        Sys::Drop("SV_GentityNum: bad num %d", num);
    return sv.gentities + int64_t(num) * sv.gentitySize;
}

uint8_t* SV_GameClientNum(int num) {
    if (num < 0 || num >= SV_MaxClients() || !sv.gameClients)
        Sys::Drop("SV_GameClientNum: bad num");
    return sv.gameClients + int64_t(num) * sv.gameClientSize;
}

// The number is read from shared memory once, so the value checked is the value used as index. A
// null entity becomes -1 and drops.
SvEntity* SV_SvEntityForGentity(const uint8_t* ent) {
    int number = ent ? EntInt(ent, 0) : -1;
    if (number < 0 || number >= MAX_GENTITIES)
        Sys::Drop("SV_SvEntityForGentity: bad gEnt");
    return &sv.entities[number];
}

// Takes the first free slot past the private ones and returns its number, or -1 if none is free.
// Slot 0 never goes to a bot: with no private slots the search starts at 1, with 4 it starts at 4.
int SV_BotAllocateClient() {
    for (int i = std::max(1, sv_privateClients.Get()); i < SV_MaxClients(); i++) {
        ServerClient& cl = svs.clients[i];
        if (cl.state != CS_FREE)
            continue;
        // This drops when no region is shared, so it comes before the slot is marked as taken.
        cl.entity = SV_GentityNum(i);
        EntSetInt(cl.entity, 0, i);
        cl.state = CS_ACTIVE;
        cl.channel.remoteAddress.type = ADDR_BOT;
        cl.rate = 16384;
        cl.lastReceiveTime = svs.time;
        return i;
    }
    return -1;
}

void SV_BotFreeClient(int clientNum) {
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Sys::Drop("SV_BotFreeClient: bad clientNum: %i", clientNum);
    // The free state alone makes the slot available to SV_BotAllocateClient again.
    svs.clients[clientNum].state = CS_FREE;
    svs.clients[clientNum].name[0] = '\0';
}

// Needs a started module. It resets what the previous map left, has the game initialise, then
// installs the player state layout the module reports.
void SV_InitGameVM() {
    // Both resets precede the init message, during which the module may read entity tokens or hand
    // over a region; SV_LocateGameData would rebase any entity pointer that is not null.
    sv.entityParsePoint = 0;
    for (ServerClient& cl : svs.clients)
        cl.entity = nullptr;
    gvm.SendMsg<VM::GameInitMsg>(sv.time, Sys::Milliseconds(), sv_cheats.Get(), SV_HasClient());
    auto [fields, size] = gvm.SendMsg<VM::GetPlayerStateFieldsMsg>();
    // The size is the module's claim, so it is bounded before the network code receives it.
    if (size < 0 || size > MAX_PS_BYTES)
        Sys::Drop("bad playerstate netcode table");
    std::vector<netField_t> table;
    // The module sends bits, offset, name, while netField_t starts with name, offset, bits; its
    // fourth member starts at 0.
    for (auto& [bits, offset, name] : fields)
        table.push_back({name, offset, bits, 0});
    MSG_SetPlayerStateNetcodeTable(std::move(table), size);
}

void SV_StopGameVM() {
    gvm.Shutdown(false);
}
