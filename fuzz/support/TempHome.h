#pragma once

// A fresh folder for a fuzz target's files, in $TMPDIR (or /tmp), removed
// with its contents when the process exits. A run ends in exit() when its
// time is up or its corpus has been replayed, which runs the destructors of
// statics but nothing later: hold the folder in a function-local static made
// before the state that writes into it. A run that dies on a finding leaves
// its folder behind, beside the finding.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace FuzzSupport {

class TempHome {
public:
    // The prefix names the folder ("korvan-fuzz-<prefix>-XXXXXX"), so that
    // what a crashed run leaves behind says which target made it.
    explicit TempHome(const std::string& prefix) {
        const char* tmp = getenv("TMPDIR");
        std::string parent = tmp && *tmp ? tmp : "/tmp";
        std::string pattern = parent + "/korvan-fuzz-" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            abort();
        }
        path_ = buffer.data();
    }
    ~TempHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace FuzzSupport
