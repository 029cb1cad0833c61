// korvan_mapgen <version> <output.bsp> [unaligned]: writes the twin-rooms
// map of that BSP version.

#include "MapGen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <46|47> <output.bsp> [unaligned]\n", argv[0]);
        return 2;
    }
    int version = std::atoi(argv[1]);
    bool unaligned = argc > 3 && std::strcmp(argv[3], "unaligned") == 0;
    std::vector<uint8_t> bytes = MapGen::WriteBsp(MapGen::Build(MapGen::TwinRooms(version)), unaligned);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
