#include "audio/audio.h"

namespace Audio {

namespace {
bool initialized = false;
}  // namespace

bool Init() {
    initialized = true;
    return true;
}

void Shutdown() {
    initialized = false;
}

void StopAllSounds() {}

void Update() {
    if (!initialized) {
        return;
    }
}

}  // namespace Audio
