#pragma once

// Helpers of the file-system tests: fresh temporary trees, real zip
// packages made with Python's zipfile, a log target that records lines, a
// command environment that records output, and a child-process runner for
// code that ends the process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/LogCapture.h"
#include "support/RecordingEnvironment.h"
#include "filesystem/filesystem.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace FsTest {

inline std::string Base64(const std::string& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    while (i + 2 < data.size()) {
        uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
        i += 3;
    }
    if (i + 1 == data.size()) {
        uint32_t v = uint8_t(data[i]) << 16;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Runs a shell command; returns its exit status and fills `output` with
// its standard output.
inline int Run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, got);
    }
    int status = pclose(pipe);
    if (output != nullptr) {
        *output = out;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

class TempDir : public TestSupport::TempDir {
public:
    TempDir() : TestSupport::TempDir("fs") {}
};

inline void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct ZipEntry {
    std::string name;
    std::string data;
    bool deflate = false;
    bool symlink = false;
};

// Writes a zip archive with Python's zipfile, members in the given order.
inline void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string spec = path + ".spec";
    {
        std::ofstream out(spec);
        out << Base64(path) << "\n";
        for (const ZipEntry& e : entries) {
            out << Base64(e.name) << " " << Base64(e.data) << " " << (e.deflate ? 1 : 0) << " "
                << (e.symlink ? 1 : 0) << "\n";
        }
    }
    static const char* script = R"PY(
import base64, sys, zipfile
lines = open(sys.argv[1]).read().split('\n')
path = base64.b64decode(lines[0]).decode()
with zipfile.ZipFile(path, 'w') as z:
    for line in lines[1:]:
        if not line:
            continue
        name, data, deflate, symlink = line.split(' ')
        info = zipfile.ZipInfo(base64.b64decode(name).decode('latin-1'), date_time=(2020, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if deflate == '1' else zipfile.ZIP_STORED
        info.create_system = 3
        info.external_attr = ((0o120777 if symlink == '1' else 0o100644) << 16)
        z.writestr(info, base64.b64decode(data))
)PY";
    std::string scriptPath = path + ".py";
    {
        std::ofstream out(scriptPath);
        out << script;
    }
    int status = Run("python3 " + Quote(scriptPath) + " " + Quote(spec));
    ASSERT_EQ(status, 0) << "python zipfile failed for " << path;
    unlink(spec.c_str());
    unlink(scriptPath.c_str());
}

// The package checksum computed by Python from the archive's own CRCs.
inline std::string PythonPakChecksum(const std::string& path, const std::string& prefix = "") {
    static const char* script = R"PY(
import re, sys, zipfile, zlib
path, prefix = sys.argv[1], sys.argv[2]
def valid(n):
    if not n or not re.fullmatch(r'[A-Za-z0-9\-+._~/]*', n): return False
    prev = '/'
    for c in n:
        if c in './' and prev in './': return False
        prev = c
    return prev not in './'
crc = 0
for info in zipfile.ZipFile(path).infolist():
    n = info.filename
    if not (n.startswith(prefix) or n in ('DEPS', 'DELETED')): continue
    if n.endswith('/') or not valid(n): continue
    v = info.CRC
    if ((info.external_attr >> 16) & 0xF000) == 0xA000: v ^= 0x80000000
    crc = zlib.crc32(v.to_bytes(4, 'little'), crc)
print('%08x' % crc)
)PY";
    std::string scriptPath = path + ".sum.py";
    {
        std::ofstream out(scriptPath);
        out << script;
    }
    std::string out;
    Run("python3 " + Quote(scriptPath) + " " + Quote(path) + " " + Quote(prefix), &out);
    unlink(scriptPath.c_str());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Byte surgery on zip archives (little-endian fields).
inline uint32_t Get32(const std::string& b, size_t at) {
    return uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8) | (uint8_t(b[at + 2]) << 16) |
           (uint32_t(uint8_t(b[at + 3])) << 24);
}
inline void Put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        b[at + i] = static_cast<char>(v >> (8 * i));
    }
}
inline void Put16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
// Position of the n-th central-directory record.
inline size_t CentralRecord(const std::string& b, int n) {
    size_t pos = 0;
    for (int i = 0; i <= n; i++) {
        pos = b.find(std::string("PK\x01\x02", 4), i == 0 ? 0 : pos + 4);
    }
    return pos;
}
// Sets a 32-bit field of the n-th member in both its central-directory
// record and its local header, so that minizip's consistency check passes
// and only the reader's own checks stand in the way.
inline void PatchMember(std::string& b, int n, size_t centralField, uint32_t v) {
    size_t central = CentralRecord(b, n);
    size_t local = Get32(b, central + 42);
    Put32(b, central + centralField, v);
    Put32(b, local + centralField - 2, v);
}
inline size_t EndRecord(const std::string& b) {
    return b.rfind(std::string("PK\x05\x06", 4));
}

// Records every line dispatched to the console slot.
class LogRecorder : public TestSupport::LogCapture {
public:
    LogRecorder() : TestSupport::LogCapture(Log::GRAPHICAL_CONSOLE, Backlog::KEEP) {}
    // A line equal to the text.
    bool Has(const std::string& line) { return Contains(line); }
    bool HasContaining(const std::string& part) { return ContainsSubstring(part); }
};

using TestSupport::RecordingEnvironment;

inline std::vector<std::string> RunCommand(const std::string& line) {
    RecordingEnvironment env;
    Cmd::ExecuteCommand(line, false, &env);
    return env.printed;
}

using TestSupport::ChildResult;

// A body that needs no descriptor of the pipe.
inline ChildResult RunInChild(const std::function<void()>& body) {
    return TestSupport::RunInChild([&](int) { body(); });
}

// A fresh home, library and package tree for each test, with the file
// system initialised on it; repeat suppression off and every fs line shown.
class FsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Cvar::SetValue("logs.suppression.enabled", "0");
        Cvar::SetValue("logs.level.fs", "debug");
        Cvar::SetValue("logs.level.default", "debug");
        home = tmp / "home";
        lib = tmp / "lib";
        pkg = home + "/pkg";
        std::filesystem::create_directories(lib);
    }
    void TearDown() override {
        FS::PakPath::UnloadAllPaks();
        Cvar::SetValue("fs_legacypaks", "0");
        Cvar::SetValue("fs_maxSymlinkDepth", "1");
        Cvar::SetValue("fs_pakprefixes", "");
    }
    // Search paths: lib/pkg, the extra ones, home/pkg.
    void Init(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> paths = {lib + "/pkg"};
        paths.insert(paths.end(), extra.begin(), extra.end());
        paths.push_back(pkg);
        FS::Initialize(home, lib, paths);
    }
    const FS::PakInfo& Available(const std::string& name) {
        const FS::PakInfo* pak = FS::FindLatestPak(name);
        EXPECT_NE(pak, nullptr) << name;
        static FS::PakInfo none;
        return pak != nullptr ? *pak : none;
    }
    // Loads the newest package of that name; the error code is returned.
    std::error_code Load(const std::string& name, std::optional<uint32_t> expected = std::nullopt,
                         const std::string& prefix = "", bool deps = true) {
        std::error_code err;
        const FS::PakInfo* pak = FS::FindLatestPak(name);
        if (pak == nullptr) {
            ADD_FAILURE() << "no pak " << name;
            return std::make_error_code(std::errc::no_such_file_or_directory);
        }
        FS::PakPath::LoadPakRecursive(*pak, expected, prefix, deps, err);
        return err;
    }

    TempDir tmp;
    std::string home;
    std::string lib;
    std::string pkg;
    LogRecorder log;
};

}  // namespace FsTest
