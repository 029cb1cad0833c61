#include "core/core.h"
#include "system/application/Application.h"

namespace Cmd {

namespace {

// Registered without kind bits, like injectFault, so no listing shows it.
class ShowFPSCommand : public StaticCmd {
public:
    ShowFPSCommand() : StaticCmd("showfps", 0, "prints engine frame rate") {}

    void Run(const Args&) const override {
        Print("FPS: %.1f", Application::GetApp().GetFrameRateAverage());
    }
};

const ShowFPSCommand showFPSRegistration;

}  // namespace

}  // namespace Cmd
