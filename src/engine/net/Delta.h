#pragma once

// Delta coding of entity states and player states against a state the
// receiver already has. Both coders are table-driven and send only the
// fields that differ, up to the last one that does; the tables' order is part
// of the wire format.
//
// Failures: bad entity numbers are fatal when writing (the program's own
// fault) and drops when reading; corrupt field counts and a missing or
// malformed player-state table are drops.
// Threads: main thread only.

#include <cstdint>
#include <string>
#include <vector>

struct msg_t;

constexpr int GENTITYNUM_BITS = 13;
constexpr int MAX_GENTITIES = 1 << GENTITYNUM_BITS;
constexpr int ENTITYNUM_NONE = MAX_GENTITIES - 1;

// One 32-bit field of a state: 1..32 unsigned bits, -1..-31 signed bits, 0 a
// float, 99 an array of 16 int32 (player state only).
struct netField_t {
    std::string name;
    int32_t offset;
    int32_t bits;
    int32_t used;  // times written as changed since start-up
};

constexpr int NETF_FLOAT = 0;
constexpr int NETF_ARRAY16 = 99;

struct trajectory_t {
    int32_t trType;
    int32_t trTime;
    int32_t trDuration;
    float trBase[3];
    float trDelta[3];
};

// The network entity record: the entity number and 61 fields.
struct entityState_t {
    int32_t number;
    int32_t eType;
    int32_t eFlags;
    trajectory_t pos;
    trajectory_t apos;
    int32_t time;
    int32_t time2;
    float origin[3];
    float origin2[3];
    float angles[3];
    float angles2[3];
    int32_t otherEntityNum;
    int32_t otherEntityNum2;
    int32_t groundEntityNum;
    int32_t constantLight;
    int32_t loopSound;
    int32_t modelindex;
    int32_t modelindex2;
    int32_t clientNum;
    int32_t frame;
    int32_t solid;
    int32_t event;
    int32_t eventParm;
    int32_t eventSequence;
    int32_t events[4];
    int32_t eventParms[4];
    int32_t weapon;
    int32_t legsAnim;
    int32_t torsoAnim;
    int32_t misc;
    int32_t generic1;
    int32_t weaponAnim;
};
static_assert(sizeof(entityState_t) == 248, "entityState_t is a wire record");

constexpr int NUM_ENTITY_FIELDS = 61;

// The entity field table in wire order (its used counts change).
const std::vector<netField_t>& MSG_EntityStateFields();

// from and to may be null (absent): to null removes from's entity; force
// writes an unchanged entity anyway (15 bits).
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force);
// An entity delta kept as the bits it wrote, so that a writer sending the
// same change into several messages codes it once.
struct EntityDeltaBits {
    static constexpr int kWords = 8;  // deltas of up to 512 bits are kept
    uint64_t words[kWords];
    int32_t bits = -1;      // -1: nothing kept
    int32_t requested = 0;  // what the writes added to bitsRequested
    uint64_t changed = 0;   // the fields that differ, for their use counts
    int32_t uncounted = 0;  // writes of the kept bits not yet in the use counts
};
// MSG_WriteDeltaEntity for a present `to`, keeping what it wrote in `kept`
// (bits -1 when it could not: the message was or became full, or the delta
// is longer than kept bits hold).
void MSG_WriteDeltaEntityKept(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force,
                              EntityDeltaBits* kept);
// Writes kept bits exactly as the write that kept them wrote them (bytes,
// size, cursor, bitsRequested); false, with nothing written, when the
// message is too near its capacity: the caller then writes the delta
// itself. The fields' use counts are added later, by MSG_CountKeptDelta
// (MSG_WriteDeltaEntityKept calls it before it keeps other bits).
bool MSG_WriteKeptDelta(msg_t* msg, EntityDeltaBits& kept);
void MSG_CountKeptDelta(EntityDeltaBits& kept);
// `number` was read (13 bits) by the caller.
void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number);

// Checks and installs the game module's player-state table (drop "bad
// playerstate netcode table"). A table of more than 255 fields is refused:
// the field count travels in 8 bits.
void MSG_SetPlayerStateNetcodeTable(std::vector<netField_t> table, int stateSize);
// The installed table and its state size (0 while none is installed).
const std::vector<netField_t>& MSG_PlayerStateFields();
int MSG_PlayerStateSize();

// States are raw blocks of MSG_PlayerStateSize() bytes; from may be null (an
// all-zero state stands in).
void MSG_WriteDeltaPlayerState(msg_t* msg, const void* from, const void* to);
void MSG_ReadDeltaPlayerState(msg_t* msg, const void* from, void* to);

namespace Net {
// The readers without the drop, for callers that handle the error: false
// for a bad entity number, a corrupt field count or a missing table (the
// output is then unspecified but the reader stayed inside the message).
bool ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number);
bool ReadDeltaPlayerState(msg_t* msg, const void* from, void* to);

// Where a list of entity deltas ended.
enum class EntityListEnd {
    Done,       // at the ENTITYNUM_NONE marker
    PastEnd,    // an entity number was read past the end of the message
    BadNumber,  // a number beyond the entity table
    BadCount,   // an entity with a corrupt field count
};

// Reads entity numbers, each followed by its delta, up to the marker
// ENTITYNUM_NONE, and appends to `out` the list they make with `old` (sorted
// by number): old entities the list passes over are kept, a named one is
// read against its old state or, if old has none, against
// baselines[number] (MAX_GENTITIES states), and removed ones are left out.
// Reads exactly as MSG_ReadBits and Net::ReadDeltaEntity one entity at a
// time would, and stops with the message where they would fail; `out` is
// then unspecified and *badNumber holds a BadNumber's number. `out` must not
// be the storage of `old` or `baselines`.
EntityListEnd ReadEntityList(msg_t* msg, const entityState_t* old, size_t oldCount,
                             const entityState_t* baselines, std::vector<entityState_t>& out, int* badNumber);
}  // namespace Net

// The body of the server's "fieldinfo" command: both tables by use.
void MSG_PrintFieldInfo();
