#include "system/ConsoleHistoryFile.h"

#include <sys/stat.h>

#include <system_error>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "system/application/Application.h"

namespace Console {

namespace {

// A file written by this program holds at most 512 lines; anything far
// larger is damaged or not ours, and only its end is worth reading.
constexpr int64_t MAX_HISTORY_READ = 16 * 1024 * 1024;

// Reads at most the last MAX_HISTORY_READ bytes; when the start is cut, the
// partial first line is dropped.
std::string ReadHistoryFile(const FS::File& file, std::error_code& err) {
    int64_t length = file.Length(err);
    if (err) {
        return {};
    }
    if (length <= MAX_HISTORY_READ) {
        return file.ReadAll(err);
    }
    if (fseeko(file.GetHandle(), static_cast<off_t>(length - MAX_HISTORY_READ), SEEK_SET) != 0) {
        err = std::error_code(errno, std::generic_category());
        return {};
    }
    std::string text(static_cast<size_t>(MAX_HISTORY_READ), '\0');
    text.resize(file.Read(text.data(), text.size(), err));
    size_t firstEnd = text.find('\n');
    text.erase(0, firstEnd == std::string::npos ? text.size() : firstEnd + 1);
    return text;
}

void WriteHistoryFile() {
    std::string name = HistoryFileName();
    try {
        FS::File file = FS::HomePath::OpenWrite(name);
        // Before anything is written: a file left by an older version may
        // have been readable by others.
        if (fchmod(fileno(file.GetHandle()), 0600) != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        std::string text = HistoryFileText();
        file.Write(text.data(), text.size());
        file.Close();
    } catch (const std::system_error& e) {
        Log::Warn("Couldn't write %s: %s", name, e.what());
    }
}

// Every executed line of every console rewrites the file, from the first
// one on: the history is shared before start-up loads it.
struct InstallHistoryWriter {
    InstallHistoryWriter() { SetHistoryWriter(WriteHistoryFile); }
} installHistoryWriter;

}  // namespace

std::string HistoryFileName() {
    return "conhistory" + Application::GetApp().GetTraits().uniqueHomepathSuffix;
}

void LoadHistory() {
    std::string name = HistoryFileName();
    std::error_code err;
    std::string text;
    FS::File file = FS::HomePath::OpenWithMode(name, FS::OpenMode::READ, err);
    if (!err) {
        text = ReadHistoryFile(file, err);
    }
    if (err) {
        if (err != std::errc::no_such_file_or_directory) {
            Log::Warn("Couldn't read %s: %s", name, err.message());
        }
        text.clear();
    }
    std::vector<std::string> lines = ParseHistoryText(text);
    // Lines recorded before secrets were kept out must not be written again.
    std::erase_if(lines, IsSecretLine);
    ReplaceHistory(std::move(lines));
}

}  // namespace Console
