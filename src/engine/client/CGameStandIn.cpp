#include "client/client.h"

// No cgame module can be hosted yet: nothing is ever running, so every
// message returns at once as it does between two cgame instances.
namespace CGameVM {

bool IsRunning() {
    return false;
}

void Start() {}

bool SendKeyPress(Keyboard::Key key, int) {
    if (!key.IsValid() || !IsRunning()) {
        return false;
    }
    return false;
}

void SendMouseMotion(int, int) {}

void SendPointerPosition(int, int) {}

void SendTextInput(int) {}

void SendFocusChange(bool) {}

void SendRendererConfig() {}

}  // namespace CGameVM

void CL_StopCGame() {
    if (!CGameVM::IsRunning()) {
        return;
    }
}
