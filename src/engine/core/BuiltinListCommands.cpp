// The command listings: listCmds and its variants, each showing the
// registered commands that share a kind bit with its mask.

#include <string>
#include <vector>

#include "core/Command.h"

namespace Cmd {

namespace {

// Each object is one listing: its flags give its own kind, while mask picks the kinds it shows.
// Run makes two passes over the matches, because the column width is known only after the first.
class ListCmdsCmd : public StaticCmd {
public:
    // The base constructor registers this object before mask is set, so it must not run until
    // construction ends.
    ListCmdsCmd(std::string name, int flags, std::string description, int mask)
        : StaticCmd(std::move(name), flags, std::move(description)), mask(mask) {}

    void Run(const Args& args) const override {
        // These pointers refer into the registry, so no listed command may be removed before
        // printing ends. The order is the hash map's, not alphabetical.
        std::vector<std::pair<const std::string*, const CommandRecord*>> listed;
        size_t width = 0;
        for (const auto& entry : GetCommandMap()) {
            // One shared bit is enough; flags of 0 match no mask. OLD_STYLE is the sign bit, so a
            // match can be negative.
            if ((entry.second.command->GetFlags() & mask) == 0) {
                continue;
            }
            if (args.Argc() > 1 && !Str::StartsWithIgnoreCase(args.Argv(1), entry.first)) {
                continue;
            }
            listed.emplace_back(&entry.first, &entry.second);
            width = std::max(width, entry.first.size());
        }
        for (const auto& item : listed) {
            // Width is the longest listed name, so the subtraction cannot wrap: with width 14, an
            // 8-character name gets 6 spaces plus the format's own.
            Print("  %s%s %s", *item.first, std::string(width - item.first->size(), ' '),
                  item.second->description);
        }
        Print("%zu commands", listed.size());
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteCommandNames(prefix) : CompletionResult();
    }

private:
    int mask;
};

// Every bit except CVAR and ALIAS: flags 0x4 are skipped, but 0x5 still match through BASE.
const ListCmdsCmd listCmdsRegistration("listCmds", BASE, "lists all the commands",
                                       static_cast<int>(0xFFFFFFF9u));
const ListCmdsCmd listBaseCmdsRegistration("listBaseCmds", BASE, "lists all the base commands", BASE);
// Carrying both bits, this command appears in its own listing and in listBaseCmds.
const ListCmdsCmd listSystemCmdsRegistration("listSystemCmds", BASE | SYSTEM, "lists all the system commands",
                                             SYSTEM);
const ListCmdsCmd listRendererCmdsRegistration("listRendererCmds", BASE | RENDERER,
                                               "lists all the renderer commands", RENDERER);
const ListCmdsCmd listAudioCmdsRegistration("listAudioCmds", BASE | AUDIO, "lists all the audio commands",
                                            AUDIO);
const ListCmdsCmd listCGameCmdsRegistration("listCGameCmds", BASE | CGAME,
                                            "lists all the client-side game commands", CGAME);
const ListCmdsCmd listSGameCmdsRegistration("listSGameCmds", BASE | SGAME,
                                            "lists all the server-side game commands", SGAME);
const ListCmdsCmd listKeyBindingCmdsRegistration("listKeyBindingCmds", BASE | KEY_BINDING,
                                                 "lists all the key binding commands", KEY_BINDING);
const ListCmdsCmd listOldStyleCmdsRegistration("listOldStyleCmds", BASE,
                                               "lists all the commands registered through the C interface",
                                               OLD_STYLE);

}  // namespace

// Referring to this pulls the listing commands into a static link.
void InitListCommands() {}

}  // namespace Cmd
