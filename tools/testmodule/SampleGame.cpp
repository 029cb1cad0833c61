/*
 * Runs the server side of the sample: it keeps entities and player states in a memory region
 * shared with the engine and moves players from their user commands. Handle dispatches the
 * engine's messages. Init has to come first, as it creates the region, finds a spawn point and
 * loads the map's planes, nodes and leafs. ClientBegin and ClientThink then write a player's
 * state, and both end in Relink, which copies the position into the player's entity and uses
 * PointLeaf to say where in the map it is. InfoValue and ReplyPlayerStateTable also serve the
 * client side.
 */
#include "SampleGame.h"

#include "CommandRing.h"
#include "CommonSyscalls.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace TestModule {

using namespace Module;
namespace S = Module::Syscalls;

namespace {

constexpr int MAX_GENTITIES = 8192;
constexpr int MAX_INFO_STRING = 8192;

// Entity-state and shared-entity offsets the engine reads.
constexpr int ENT_NUMBER = 0;
// Positions in bytes within an entity of ENTITY_SIZE bytes. Relink writes through them, and the
// engine reads the same memory, so they must agree with its layout.
constexpr int ENT_POS_TRBASE = 24;
constexpr int ENT_ORIGIN = 92;
constexpr int ENT_LINKED = 248;
constexpr int ENT_CLUSTER_COUNT = 360;
constexpr int ENT_CLUSTERS = 364;
constexpr int ENT_AREA = 436;
constexpr int ENT_AREA2 = 440;

// The player state.
constexpr int PS_ORIGIN = 0;
constexpr int PS_SCORE = 16;
constexpr int PS_VIEWHEIGHT = 80;
constexpr int PS_CLIENTNUM = 84;
constexpr int PS_DELTA_ANGLES = 88;
constexpr int PS_VIEWANGLES = 100;
constexpr int PS_COMMANDTIME = 112;

constexpr float SPEED = 320.0f;
constexpr int MAX_THINK_MSEC = 200;

// These helpers go through memcpy because the region is plain bytes: casting the pointers would
// break the aliasing rules.
void PutInt(uint8_t* p, int offset, int32_t v) {
    std::memcpy(p + offset, &v, 4);
}
int32_t GetInt(const uint8_t* p, int offset) {
    int32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
void PutFloat(uint8_t* p, int offset, float v) {
    std::memcpy(p + offset, &v, 4);
}
float GetFloat(const uint8_t* p, int offset) {
    float v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// Gives 0 when fewer than four bytes are left at the position, so a short map file yields zeros
// and no read past its end.
int32_t LittleInt(const std::string& data, size_t at) {
    if (at + 4 > data.size())
        return 0;
    int32_t v;
    std::memcpy(&v, data.data() + at, 4);
    return v;
}

float LittleFloat(const std::string& data, size_t at) {
    int32_t v = LittleInt(data, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// The words of a client's command, as the engine escapes them: blanks
// inside quotes stay in the word, and a backslash takes the next character
// as it is.
std::vector<std::string> CommandWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A backslash as the very last character has nothing to take, so it falls through and is
        // kept as a plain character.
        if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (c == '"') {
            // A quote starts a word even when nothing is inside it, so "" gives an empty word. The
            // line say "a b" c gives the three words say, a b and c.
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it; an unclosed quote also ends here.
    if (inWord)
        words.push_back(word);
    return words;
}

// Filled straight from the bytes of the engine's reply, so the order and widths of the fields are
// fixed. The assertion below catches a change in size, though not a swap of fields.
struct UserCmd {
    int32_t serverTime;
    int32_t angles[3];
    int8_t forwardmove, rightmove, upmove;
    uint8_t rest[5];
};
static_assert(sizeof(UserCmd) == 24);

// Maps the 65536 steps of a turn to degrees from -180 up to just below 180. The mask lets sums
// wrap: 16384 gives 90, and 49152 becomes -16384 and gives -90.
float ShortToAngle(int v) {
    return static_cast<float>(static_cast<int16_t>(v & 0xffff)) * (360.0f / 65536.0f);
}

}  // namespace

SampleGame::SampleGame(Runtime& rt) : rt_(rt) {}

// The mapping and the descriptor are released separately, since a failed mapping leaves a
// descriptor without a base.
SampleGame::~SampleGame() {
    if (base_)
        munmap(base_, size_);
    if (fd_ != -1)
        close(fd_);
}

uint8_t* SampleGame::Entity(int num) {
    return base_ + static_cast<size_t>(num) * ENTITY_SIZE;
}

// The client states lie behind the full table of MAX_GENTITIES entities. Neither accessor checks
// its number or the base, so callers must do that first.
uint8_t* SampleGame::Client(int num) {
    return base_ + static_cast<size_t>(MAX_GENTITIES) * ENTITY_SIZE + static_cast<size_t>(num) * CLIENT_SIZE;
}

// The engine takes the region only when it cannot shrink under it.
void SampleGame::CreateRegion() {
    // One block holds both tables: the size here must match the arithmetic in Entity and Client.
    size_ = static_cast<size_t>(MAX_GENTITIES) * ENTITY_SIZE + static_cast<size_t>(MAX_CLIENTS) * CLIENT_SIZE;
    fd_ = CreateMemoryDescriptor(size_);
    if (fd_ == -1) {
        S::Error(rt_, "sgame: cannot create the game data region");
        return;
    }
    // Mapped as shared, so that what is written here is seen by the engine through the same
    // descriptor. On failure base_ stays null, and the client methods then do nothing.
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        S::Error(rt_, "sgame: cannot map the game data region");
        return;
    }
    base_ = static_cast<uint8_t*>(p);
    // Tells the engine where the data is and how far apart the records are; it is sent only after
    // the mapping has succeeded.
    rt_.Send(Writer(MakeId(0, 0))
                 .Fd({fd_, TAG_SHARED_MEMORY, size_})
                 .I32(NUM_ENTITIES)
                 .I32(ENTITY_SIZE)
                 .I32(CLIENT_SIZE));
}

// Reads the map's entity text token by token until the engine reports the end. Keys may come in
// either order, so an entity is judged only at its closing brace. If none fits, spawn_ keeps its
// value.
void SampleGame::FindSpawnPoint() {
    bool inEntity = false, found = false;
    std::string classname, origin;
    while (true) {
        Reader r = rt_.Call(Writer(MakeId(0, 12)));
        bool more = r.Bool();
        std::string token = r.Str();
        if (!more)
            break;
        if (token == "{") {
            inEntity = true;
            classname.clear();
            origin.clear();
            continue;
        }
        if (token == "}") {
            inEntity = false;
            // A prefix test, so info_player_start and info_player_deathmatch both match; the first
            // such entity wins. Coordinates that cannot be parsed leave their part of spawn_
            // unchanged.
            if (!found && classname.rfind("info_player", 0) == 0) {
                found = true;
                std::sscanf(origin.c_str(), "%f %f %f", &spawn_[0], &spawn_[1], &spawn_[2]);
            }
            continue;
        }
        if (!inEntity)
            continue;
        // Inside an entity tokens come in pairs, so the value is taken right after its key.
        // Otherwise it would be read as the next key.
        Reader v = rt_.Call(Writer(MakeId(0, 12)));
        v.Bool();
        std::string value = v.Str();
        if (token == "classname")
            classname = value;
        else if (token == "origin")
            origin = value;
    }
}

// Without a map name or a readable file the geometry stays empty, and PointLeaf then answers -1.
void SampleGame::LoadMap() {
    std::string info = rt_.Call(Writer(MakeId(0, 10)).I32(MAX_INFO_STRING)).Str();
    std::string map = InfoValue(info, "mapname");
    if (map.empty())
        return;
    auto [length, handle] = S::FOpenPakFile(rt_, "maps/" + map + ".bsp");
    if (length <= 0 || handle <= 0)
        return;
    std::string data;
    // Reads in pieces of at most 65536 bytes: a file of 150000 takes 65536, 65536 and 18928. An
    // empty piece or an error ends the loop, so it cannot spin on a file that stops early.
    while (static_cast<int32_t>(data.size()) < length) {
        auto [chunk, result] = S::Read(rt_, handle, std::min<int32_t>(length - static_cast<int32_t>(data.size()), 65536));
        if (result <= 0 || chunk.empty())
            break;
        data += chunk;
    }
    S::Close(rt_, handle);
    // Finds a table through the directory at byte 8, which has an offset and a length of four
    // bytes each per entry; entry 2 is at bytes 24 and 28. It returns the start of the table and
    // sets count to the number of whole records.
    auto lump = [&](int n, size_t size, size_t& count) -> size_t {
        int32_t offset = LittleInt(data, 8 + n * 8), len = LittleInt(data, 12 + n * 8);
        // Negative values are refused before the casts, and the sum is made in size_t so that it
        // cannot overflow 32 bits. A table that reaches past the data read counts as empty.
        if (offset < 0 || len < 0 || static_cast<size_t>(offset) + static_cast<size_t>(len) > data.size()) {
            count = 0;
            return 0;
        }
        count = static_cast<size_t>(len) / size;
        return static_cast<size_t>(offset);
    };
    size_t count;
    size_t at = lump(2, 16, count);
    for (size_t i = 0; i < count; i++)
        planes_.push_back({{LittleFloat(data, at + i * 16), LittleFloat(data, at + i * 16 + 4),
                            LittleFloat(data, at + i * 16 + 8)},
                           LittleFloat(data, at + i * 16 + 12)});
    at = lump(3, 36, count);
    for (size_t i = 0; i < count; i++)
        nodes_.push_back({LittleInt(data, at + i * 36),
                          {LittleInt(data, at + i * 36 + 4), LittleInt(data, at + i * 36 + 8)}});
    at = lump(4, 48, count);
    for (size_t i = 0; i < count; i++)
        leafs_.push_back({LittleInt(data, at + i * 48), LittleInt(data, at + i * 48 + 4)});
}

// Walks down the tree from node 0, taking the first child when the point is on or in front of the
// node's plane and the second when it is behind. Gives the leaf's index, or -1 when the data leads
// nowhere valid. A map with leafs but no nodes has just leaf 0.
int SampleGame::PointLeaf(const float p[3]) const {
    if (leafs_.empty())
        return -1;
    if (nodes_.empty())
        return 0;
    int num = 0;
    // A sound tree cannot take more steps than it has nodes. The limit ends the walk if damaged
    // data forms a loop, and num, still not negative, then gives -1.
    for (size_t steps = 0; num >= 0 && steps <= nodes_.size(); steps++) {
        if (static_cast<size_t>(num) >= nodes_.size())
            return -1;
        const Node& n = nodes_[num];
        if (n.plane < 0 || static_cast<size_t>(n.plane) >= planes_.size())
            return -1;
        const Plane& pl = planes_[n.plane];
        float d = pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist;
        num = d < 0 ? n.children[1] : n.children[0];
    }
    // A negative child stands for a leaf: -1 is leaf 0 and -5 is leaf 4.
    int leaf = -1 - num;
    return num < 0 && static_cast<size_t>(leaf) < leafs_.size() ? leaf : -1;
}

void SampleGame::Init() {
    // A later Init clears the region in place, so the engine's mapping stays good and no new
    // descriptor is sent.
    if (!base_)
        CreateRegion();
    else
        std::memset(base_, 0, size_);
    FindSpawnPoint();
    // Geometry that is already held is kept: loading again would append a second copy to the
    // vectors.
    if (planes_.empty())
        LoadMap();
}

// Only clears the flag; the rest of the entity and the player state stay as they were until
// ClientBegin.
void SampleGame::Unlink(int clientNum) {
    if (base_ && clientNum >= 0 && clientNum < MAX_CLIENTS)
        Entity(clientNum)[ENT_LINKED] = 0;
}

// Must follow each change of a player's origin, or the entity would stay at the old place. It
// checks neither the number nor the base, as both callers have done so.
void SampleGame::Relink(int clientNum) {
    uint8_t* ent = Entity(clientNum);
    const uint8_t* ps = Client(clientNum);
    float origin[3];
    for (int j = 0; j < 3; j++) {
        origin[j] = GetFloat(ps, PS_ORIGIN + j * 4);
        PutFloat(ent, ENT_ORIGIN + j * 4, origin[j]);
        PutFloat(ent, ENT_POS_TRBASE + j * 4, origin[j]);
    }
    PutInt(ent, ENT_NUMBER, clientNum);
    // A point outside the leafs gets area -1 and no cluster, as does one in a leaf whose cluster
    // is negative, apart from the area, which is then the leaf's own.
    int leaf = PointLeaf(origin);
    int cluster = leaf >= 0 ? leafs_[leaf].cluster : -1;
    int area = leaf >= 0 ? leafs_[leaf].area : -1;
    PutInt(ent, ENT_AREA, area);
    PutInt(ent, ENT_AREA2, -1);
    if (cluster >= 0) {
        PutInt(ent, ENT_CLUSTER_COUNT, 1);
        PutInt(ent, ENT_CLUSTERS, cluster);
    } else {
        PutInt(ent, ENT_CLUSTER_COUNT, 0);
    }
    ent[ENT_LINKED] = 1;
}

// Starts the player afresh at the spawn point. Fields not set here, such as the view height and
// the delta angles, are 0 from the memset.
void SampleGame::ClientBegin(int clientNum) {
    if (!base_ || clientNum < 0 || clientNum >= MAX_CLIENTS)
        return;
    uint8_t* ps = Client(clientNum);
    std::memset(ps, 0, CLIENT_SIZE);
    for (int j = 0; j < 3; j++)
        PutFloat(ps, PS_ORIGIN + j * 4, spawn_[j]);
    PutInt(ps, PS_CLIENTNUM, clientNum);
    PutInt(ps, PS_SCORE, 0);
    Reader r = rt_.Call(Writer(MakeId(0, 11)).I32(clientNum));
    UserCmd cmd;
    r.Bytes(&cmd, sizeof(cmd));
    // Movement is timed from the current command. With the time left at 0, the first ClientThink
    // would move the player by the full limit.
    PutInt(ps, PS_COMMANDTIME, cmd.serverTime);
    Relink(clientNum);
}

// Applies the latest user command: view angles first, then movement along them. The position is
// not tested against the map, so a player flies freely through walls.
void SampleGame::ClientThink(int clientNum) {
    if (!base_ || clientNum < 0 || clientNum >= MAX_CLIENTS)
        return;
    Reader r = rt_.Call(Writer(MakeId(0, 11)).I32(clientNum));
    UserCmd cmd;
    r.Bytes(&cmd, sizeof(cmd));
    uint8_t* ps = Client(clientNum);
    float angles[3];
    for (int j = 0; j < 3; j++) {
        angles[j] = ShortToAngle(cmd.angles[j] + GetInt(ps, PS_DELTA_ANGLES + j * 4));
        PutFloat(ps, PS_VIEWANGLES + j * 4, angles[j]);
    }
    // A command older than the last gives 0 and does not move the player back; a long gap counts
    // as 200 ms. The command's own time is stored either way, so time cut off here is not made up
    // later.
    int msec = std::clamp(cmd.serverTime - GetInt(ps, PS_COMMANDTIME), 0, MAX_THINK_MSEC);
    PutInt(ps, PS_COMMANDTIME, cmd.serverTime);
    const float rad = static_cast<float>(M_PI) / 180.0f;
    float sp = std::sin(angles[0] * rad), cp = std::cos(angles[0] * rad);
    float sy = std::sin(angles[1] * rad), cy = std::cos(angles[1] * rad);
    float sr = std::sin(angles[2] * rad), cr = std::cos(angles[2] * rad);
    float forward[3] = {cp * cy, cp * sy, -sp};
    float right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    float up[3] = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    // Scales so that a move value of 127 means full speed. Over 50 ms that is 320 * 0.05 = 16
    // units, and no single axis can bring more than 64 units in one command at the 200 ms limit.
    float scale = SPEED * static_cast<float>(msec) / 1000.0f / 127.0f;
    for (int j = 0; j < 3; j++) {
        float move = forward[j] * cmd.forwardmove + right[j] * cmd.rightmove + up[j] * cmd.upmove;
        PutFloat(ps, PS_ORIGIN + j * 4, GetFloat(ps, PS_ORIGIN + j * 4) + move * scale);
    }
    Relink(clientNum);
}

// A userinfo of \name\Bob publishes n\Bob. InfoValue ends a value at the next backslash, so a name
// cannot add further keys to the string.
void SampleGame::ClientUserinfoChanged(int clientNum) {
    Reader r = rt_.Call(Writer(MakeId(0, 9)).I32(clientNum).I32(1024));
    std::string name = InfoValue(r.Str(), "name");
    // One configuration string per player, holding its name.
    rt_.Send(Writer(MakeId(0, 5)).I32(544 + clientNum).Str("n\\" + name));
}

void SampleGame::ReplyPlayerStateFields() {
    ReplyPlayerStateTable(rt_);
}

// Walks an info string of the form \key\value\key\value and gives the value of the first exact
// match, case included. For \mapname\q\x\1 the key x gives 1. A missing key, a key without a value
// and a string that does not start with a backslash all give an empty string.
std::string InfoValue(const std::string& info, const std::string& key) {
    size_t pos = 0;
    while (pos < info.size() && info[pos] == '\\') {
        size_t keyEnd = info.find('\\', pos + 1);
        if (keyEnd == std::string::npos)
            return "";
        size_t valueEnd = info.find('\\', keyEnd + 1);
        if (valueEnd == std::string::npos)
            valueEnd = info.size();
        if (info.compare(pos + 1, keyEnd - pos - 1, key) == 0)
            return info.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        pos = valueEnd;
    }
    return "";
}

// Sends the count, then the bits, offset and name of each field, and last the size of a client
// state. Both sample modules answer with this one table, so the two descriptions cannot drift
// apart.
void ReplyPlayerStateTable(Runtime& rt) {
    struct Field {
        int bits, offset;
        const char* name;
    };
    // The rows with 0 bits are the ones stored as floats; the others are stored as 32-bit
    // integers. The offsets come from the constants the game writes through, so moving a field
    // needs no change here.
    const Field fields[] = {
        {32, PS_COMMANDTIME, "commandTime"},   {0, PS_ORIGIN, "origin[0]"},
        {0, PS_ORIGIN + 4, "origin[1]"},       {0, PS_ORIGIN + 8, "origin[2]"},
        {0, PS_VIEWANGLES, "viewangles[0]"},   {0, PS_VIEWANGLES + 4, "viewangles[1]"},
        {0, PS_VIEWANGLES + 8, "viewangles[2]"}, {16, PS_DELTA_ANGLES, "delta_angles[0]"},
        {16, PS_DELTA_ANGLES + 4, "delta_angles[1]"}, {16, PS_DELTA_ANGLES + 8, "delta_angles[2]"},
        {-16, PS_VIEWHEIGHT, "viewheight"},    {8, PS_CLIENTNUM, "clientNum"},
        {-16, PS_SCORE, "score"},
    };
    Writer w = Runtime::ReplyWriter();
    w.U32(sizeof(fields) / sizeof(fields[0]));
    for (const Field& f : fields)
        w.I32(f.bits).I32(f.offset).Str(f.name);
    w.I32(SampleGame::CLIENT_SIZE);
    rt.Reply(w);
}

// The handlers may call the engine themselves, and the reply goes out after they finish, so the
// region is up to date by the time the engine gets its answer. Case 3 sends its own reply and
// returns; an unknown id returns false unanswered.
bool SampleGame::Handle(uint32_t id, Reader& r) {
    switch (id) {
        case 0:
            r.I32();
            break;
        case 1:
            r.I32();
            r.I32();
            r.Bool();
            r.Bool();
            Init();
            break;
        case 2:
            r.Bool();
            break;
        case 3: {
            r.I32();
            r.Bool();
            r.I32();
            rt_.Reply(Runtime::ReplyWriter().Bool(false).Str(""));
            return true;
        }
        case 4:
            ClientBegin(r.I32());
            break;
        case 5:
            ClientUserinfoChanged(r.I32());
            break;
        case 6:
            Unlink(r.I32());
            break;
        case 7: {
            int32_t clientNum = r.I32();
            std::vector<std::string> words = CommandWords(r.Str());
            // Other commands, and a "say" with no words after it, are ignored but still get the
            // empty reply. From client 3, say hi there goes out as print "3: hi there" with a
            // newline inside the quotes.
            if (words.size() >= 2 && words[0] == "say") {
                std::string said;
                // Quotes and backslashes would end or escape the quoted
                // text of the command that repeats it to everyone.
                for (size_t i = 1; i < words.size(); i++) {
                    // The words are joined again with single blanks, so the original spacing
                    // survives only inside quotes.
                    if (i > 1)
                        said += ' ';
                    for (char c : words[i])
                        if (c != '"' && c != '\\')
                            said += c;
                }
                rt_.Call(Writer(MakeId(0, 4)).I32(-1).Str("print \"" + std::to_string(clientNum) + ": " + said +
                                                          "\n\""));
            }
            break;
        }
        case 8:
            ClientThink(r.I32());
            break;
        case 9:
            r.I32();
            break;
        default:
            return false;
    }
    rt_.Reply(Runtime::ReplyWriter());
    return true;
}

}  // namespace TestModule
