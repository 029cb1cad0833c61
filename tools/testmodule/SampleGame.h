#pragma once

// The sample sgame: the bundled default game. It is test and default data,
// not a game: it accepts every client, spawns each one's entity at the
// map's first "info_player*" spawn point and flies it without collision
// along its view axes, keeping the entity linked with the area and cluster
// of its leaf (the map is read through the file services, as a confined
// module must).

#include "ModuleRuntime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TestModule {

// The value of a key of an info string ("\\key\\value..."), empty when the
// key is absent.
std::string InfoValue(const std::string& info, const std::string& key);

// The reply to message 0x20000 that the sample sgame and the sample cgame
// share: one player-state layout (origin at byte 0, view height 80, delta
// angles 88, view angles 100, command time 112).
void ReplyPlayerStateTable(Module::Runtime& rt);

class SampleGame {
public:
    explicit SampleGame(Module::Runtime& rt);
    ~SampleGame();
    SampleGame(const SampleGame&) = delete;
    SampleGame& operator=(const SampleGame&) = delete;

    // Serves an sgame message (minors 0 to 9) and replies; false when the
    // id is not one of them.
    bool Handle(uint32_t id, Module::Reader& request);
    // The reply to message 0x20000: the player-state table.
    void ReplyPlayerStateFields();

    static constexpr int ENTITY_SIZE = 448;
    static constexpr int CLIENT_SIZE = 116;
    static constexpr int MAX_CLIENTS = 64;
    static constexpr int NUM_ENTITIES = MAX_CLIENTS;

private:
    void Init();
    void CreateRegion();
    void FindSpawnPoint();
    void LoadMap();
    void ClientBegin(int clientNum);
    void ClientThink(int clientNum);
    void ClientUserinfoChanged(int clientNum);
    void Unlink(int clientNum);
    void Relink(int clientNum);
    uint8_t* Entity(int num);
    uint8_t* Client(int num);
    // Leaf of a point in the loaded map, -1 without one.
    int PointLeaf(const float p[3]) const;

    Module::Runtime& rt_;
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    float spawn_[3] = {0, 0, 0};

    struct Plane {
        float normal[3];
        float dist;
    };
    struct Node {
        int plane;
        int children[2];
    };
    struct Leaf {
        int cluster;
        int area;
    };
    std::vector<Plane> planes_;
    std::vector<Node> nodes_;
    std::vector<Leaf> leafs_;
};

}  // namespace TestModule
