/*
 * Provides three console commands for looking into the file system: listing a folder, showing the
 * search paths and finding the pak that holds a file. They only read, through PakPath and
 * HomePath, and keep no state of their own. Each is a constant object at the end, which passes its
 * name and description to StaticCmd when constructed.
 */
#include "filesystem/FileSystem.h"
#include "filesystem/HomePath.h"
#include "filesystem/PakPath.h"

namespace FS {

namespace {

class DirCmd : public Cmd::StaticCmd {
public:
    DirCmd()
        : StaticCmd("dir", Cmd::SYSTEM,
                    "list all files in a given directory with the option to pass a filter") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            ShowUsage(args, "<path> [filter]");
            return;
        }
        const std::string& path = args.Argv(1);
        const char* filter = args.Argc() == 3 ? args.Argv(2).c_str() : nullptr;
        // Without a filter each non-empty name passes; with one, the name must also match the
        // wildcard pattern.
        auto matches = [&](const std::string& name) {
            return !name.empty() && (filter == nullptr || Com_WildcardMatch(filter, name.c_str(), 0));
        };

        Print("In Paks:");
        Print("--------");
        // The two listings have separate try blocks, so a path that no pak can list still gets its
        // home path section. Names printed before a failure stay on the console.
        try {
            for (const std::string& name : PakPath::ListFiles(path)) {
                if (matches(name)) {
                    Print(name);
                }
            }
        } catch (const std::system_error&) {
        }
        Print("\n");
        Print("In Homepath");
        Print("-----------");
        try {
            // The sentinel makes a failed open and a failure while stepping through the entries
            // both end in the catch below.
            for (const std::string& name : HomePath::ListFiles(path, throw_sentinel)) {
                if (matches(name)) {
                    Print(name);
                }
            }
        } catch (const std::system_error&) {
            Print("^1ERROR^*: Path does not exist");
        }
    }
};

class ListPathsCmd : public Cmd::StaticCmd {
public:
    ListPathsCmd() : StaticCmd("listPaths", Cmd::SYSTEM, "list filesystem search paths") {}

    void Run(const Cmd::Args&) const override {
        Print("Home path: %s", homePath);
        for (const LoadedPakInfo& pak : PakPath::GetLoadedPaks()) {
            Print("Loaded pak: %s", pak.path);
        }
    }
};

class WhichCmd : public Cmd::StaticCmd {
public:
    WhichCmd() : StaticCmd("which", Cmd::SYSTEM, "shows which pak a file is in") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2) {
            ShowUsage(args, "<file>");
            return;
        }
        const std::string& file = args.Argv(1);
        // Null means that the file was not found; otherwise the printed path is that of the pak,
        // not of the file inside it.
        const LoadedPakInfo* pak = PakPath::LocateFile(file);
        if (pak != nullptr) {
            Print("File \"%s\" found in \"%s\"", file, pak->path);
        } else {
            Print("File not found: \"%s\"", file);
        }
    }

    // Only the file name is completed, and the candidates come from the paks because that is where
    // Run searches.
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum == 1) {
            return PakPath::CompleteFilename(prefix, "", "");
        }
        return {};
    }
};

const DirCmd dirRegistration;
const ListPathsCmd listPathsRegistration;
const WhichCmd whichRegistration;

}  // namespace

}  // namespace FS
