// In-band package downloads in a temporary home path: the requests the
// client queues, blocks in and out of order, the end of a file, the
// refusals and drops of bad payloads, and redirects to a package server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "client/client.h"
#include "client/Periphery.h"
#include "HttpServerSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "client/Download.h"
#include "client/ClientLocal.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One svc_download payload, coded as the server codes it.
struct Payload {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg{};
    Payload() { InitNetMessage(&msg, buffer.data(), MAX_MSGLEN); }
    Payload& Int16(int v) {
        MSG_WriteInt16(&msg, v);
        return *this;
    }
    Payload& Int32(int v) {
        MSG_WriteInt32(&msg, v);
        return *this;
    }
    Payload& Text(const std::string& s) {
        MSG_WriteString(&msg, s.c_str());
        return *this;
    }
    Payload& Bytes(const std::string& s) {
        MSG_WriteBytes(&msg, s.data(), static_cast<int>(s.size()));
        return *this;
    }
    msg_t* Read() {
        MSG_BeginReading(&msg);
        return &msg;
    }
};

class InBandDownload : public testing::Test {
protected:
    void SetUp() override {
        FS::Initialize(home_.path(), home_.path(), {});
        for (const char* name : {"cl_downloadName", "cl_downloadSize", "cl_downloadCount", "cl_downloadTime"}) {
            Cvar_GetOrCreate(name, "", 0);
        }
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_DOWNLOADING;
    }
    void TearDown() override { DL_Cleanup(); }

    // The reliable commands queued since the last call.
    std::vector<std::string> Commands() {
        ClientConnection& clc = CL_Connection();
        std::vector<std::string> out;
        for (; seen_ < clc.reliableSequence; seen_++) {
            out.push_back(clc.reliableCommands[(seen_ + 1) & (MAX_RELIABLE_COMMANDS - 1)]);
        }
        clc.reliableAcknowledge = clc.reliableSequence;
        return out;
    }
    void Request(const std::string& local, const std::string& remote) {
        CL_Connection().downloadList.emplace_back(local, remote);
        CL_Connection().downloadListFromServer = true;
    }

    TestSupport::TempDir home_{"download"};
    int seen_ = 0;
};

using Strings = std::vector<std::string>;

TEST_F(InBandDownload, BlocksFillTheFileAndTheListGoesOn) {
    Request("pkg/map_1.0.kzp", "map_1.0_0000abcd.kzp");
    Request("pkg/tex_2.0.kzp", "tex_2.0_00001234.kzp");
    CL_NextDownload();
    EXPECT_EQ(Commands(), Strings{"download map_1.0_0000abcd.kzp"});
    EXPECT_EQ(std::string(Cvar_GetString("cl_downloadName")), "map_1.0_0000abcd.kzp");

    Payload b0;
    CL_ParseDownload(b0.Int16(0).Int32(8).Int16(5).Bytes("01234").Read());
    Payload repeated;
    CL_ParseDownload(repeated.Int16(0).Int32(8).Int16(5).Bytes("01234").Read());
    Payload b1;
    CL_ParseDownload(b1.Int16(1).Int16(3).Bytes("567").Read());
    EXPECT_EQ(Commands(), (Strings{"nextdl 0", "nextdl 1"}));
    EXPECT_EQ(std::string(Cvar_GetString("cl_downloadCount")), "8");
    // The second package is asked for only once the first one's end arrived.
    Payload end;
    CL_ParseDownload(end.Int16(2).Int16(0).Read());
    EXPECT_EQ(Commands(), (Strings{"nextdl 2", "download tex_2.0_00001234.kzp"}));
    EXPECT_EQ(ReadAll(home_ / "pkg/map_1.0.kzp"), "01234567");
    EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/map_1.0.kzp.tmp"));

    Payload only;
    CL_ParseDownload(only.Int16(0).Int32(0).Int16(0).Read());
    EXPECT_EQ(Commands(), (Strings{"nextdl 0", "donedl"}));
    EXPECT_EQ(ReadAll(home_ / "pkg/tex_2.0.kzp"), "");
}

TEST_F(InBandDownload, AFetchedPackageIsLoadedBeforeTheNextGamestate) {
    // A real package, and the checksum the file system finds for it.
    TestSupport::TempDir source{"download-source"};
    std::string zip = source / "tmdl_1.0.kzp";
    std::string make = "cd '" + source.path() + "' && mkdir -p tmdl && printf fetched > tmdl/hello.txt && zip -q -r '" +
                       zip + "' tmdl";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // Packages are looked for in the home path's "pkg", as korvan does.
    std::filesystem::create_directories(home_ / "pkg");
    FS::Initialize(home_.path(), home_.path(), {home_ / "pkg"});
    std::filesystem::copy_file(zip, home_ / "pkg/tmdl_1.0.kzp");
    FS::PakPath::UnloadAllPaks();
    ASSERT_TRUE(FS_LoadPakByName("tmdl"));
    std::optional<uint32_t> checksum;
    for (const FS::LoadedPakInfo& pak : FS::PakPath::GetLoadedPaks()) {
        if (pak.name == "tmdl")
            checksum = pak.realChecksum;
    }
    ASSERT_TRUE(checksum.has_value());
    std::filesystem::remove(home_ / "pkg/tmdl_1.0.kzp");
    FS::PakPath::UnloadAllPaks();
    ASSERT_FALSE(FS::PakPath::FileExists("tmdl/hello.txt"));

    std::string remote = FS::FormatPakFileName("tmdl", "1.0", *checksum);
    CL_Active().configStrings[1] = "\\sv_paks\\" + remote;
    Request("pkg/tmdl_1.0.kzp", remote);
    CL_NextDownload();
    std::ifstream in(zip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_LT(bytes.size(), 32768u);
    Payload block;
    CL_ParseDownload(block.Int16(0).Int32(static_cast<int>(bytes.size())).Int16(static_cast<int>(bytes.size()))
                         .Bytes(bytes)
                         .Read());
    Payload end;
    CL_ParseDownload(end.Int16(1).Int16(0).Read());
    EXPECT_EQ(Commands(), (Strings{"download " + remote, "nextdl 0", "nextdl 1", "donedl"}));
    // Loaded before the server answers "donedl": its gamestate finds
    // nothing missing, and the level starts only then.
    EXPECT_TRUE(FS::PakPath::FileExists("tmdl/hello.txt"));
    EXPECT_TRUE(FS::GetMissingPaks().empty());
    EXPECT_EQ(CL_Static().state, CA_DOWNLOADING);
    FS::PakPath::UnloadAllPaks();
}

TEST_F(InBandDownload, BadPayloadsAndNames) {
    struct Case {
        const char* name;
        std::function<void(Payload&)> build;
        const char* drop;  // null: no drop
        Strings commands;
    };
    const std::vector<Case> cases = {
        {"chunk of 40000", [](Payload& p) { p.Int16(0).Int32(40000).Int16(40000); },
         "CL_ParseDownload: Invalid size -25536 for download chunk.", {}},
        {"negative chunk", [](Payload& p) { p.Int16(0).Int32(10).Int16(-5); },
         "CL_ParseDownload: Invalid size -5 for download chunk.", {}},
        {"cut chunk", [](Payload& p) { p.Int16(0).Int32(10).Int16(300).Bytes("abc"); },
         "CL_ParseDownload: Invalid size 300 for download chunk.", {}},
        {"server error", [](Payload& p) { p.Int16(0).Int32(-1).Text("File not found."); }, "File not found.", {}},
        {"later block first", [](Payload& p) { p.Int16(3).Int16(2).Bytes("zz"); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CL_Connection() = ClientConnection();
        seen_ = 0;
        Request("pkg/x_1.kzp", "x_1_00000001.kzp");
        CL_NextDownload();
        Commands();
        Payload p;
        c.build(p);
        if (c.drop) {
            try {
                CL_ParseDownload(p.Read());
                ADD_FAILURE() << "no drop";
            } catch (const Sys::DropErr& err) {
                EXPECT_STREQ(err.what(), c.drop);
            }
        } else {
            CL_ParseDownload(p.Read());
        }
        EXPECT_EQ(Commands(), c.commands);
    }

    // The local paths the words of a server make; the drop names the word.
    const std::pair<const char*, const char*> references[] = {
        {"pkg/../../x_1.0.kzp", "../../x_1.0_00000001.kzp"},
        {"x.kzp", "x_00000001.kzp"},
        {"pkg/a/b_1.kzp", "a/b_1_00000001.kzp"},
        {"pkg/.kzp", "_00000001.kzp"},
    };
    for (const auto& [local, remote] : references) {
        SCOPED_TRACE(local);
        CL_Connection() = ClientConnection();
        Request(local, remote);
        try {
            CL_NextDownload();
            ADD_FAILURE() << "no drop";
        } catch (const Sys::DropErr& err) {
            EXPECT_EQ(std::string(err.what()), std::string("Invalid pak reference from server: ") + remote);
        }
    }
}

// Blocks may fill the announced size but not pass it: the block that would
// is refused with the drop, and the partial file goes. Without an announced
// size only the fixed limit holds.
TEST_F(InBandDownload, BlocksPastTheAnnouncedSizeDropAndLeaveNoFile) {
    Request("pkg/big_1.0.kzp", "big_1.0_00000001.kzp");
    CL_NextDownload();
    Payload b0;
    CL_ParseDownload(b0.Int16(0).Int32(6).Int16(4).Bytes("0123").Read());
    // The first block sent again with a larger size is ignored, size and
    // all: it does not raise the limit of the blocks that follow.
    Payload again;
    CL_ParseDownload(again.Int16(0).Int32(1 << 30).Int16(4).Bytes("0123").Read());
    Payload b1;
    CL_ParseDownload(b1.Int16(1).Int16(2).Bytes("45").Read());
    ASSERT_TRUE(std::filesystem::exists(home_ / "pkg/big_1.0.kzp.tmp"));
    Payload b2;
    try {
        CL_ParseDownload(b2.Int16(2).Int16(1).Bytes("6").Read());
        ADD_FAILURE() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_STREQ(
            err.what(),
            "CL_ParseDownload: the server sent more of pkg/big_1.0.kzp than the 6 bytes it announced");
    }
    EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/big_1.0.kzp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/big_1.0.kzp"));
    EXPECT_TRUE(CL_Connection().downloadTempName.empty());

    CL_Connection() = ClientConnection();
    Request("pkg/open_1.0.kzp", "open_1.0_00000001.kzp");
    CL_NextDownload();
    Payload u0;
    CL_ParseDownload(u0.Int16(0).Int32(0).Int16(5).Bytes("01234").Read());
    Payload u1;
    CL_ParseDownload(u1.Int16(1).Int16(0).Read());
    EXPECT_EQ(ReadAll(home_ / "pkg/open_1.0.kzp"), "01234");
}

// A redirect to a real package server: a copy larger than the server
// announced fails the transfer ("wwwdl fail") and leaves no partial file; the
// right copy lands in "pkg".
TEST_F(InBandDownload, ARedirectedTransferPastTheAnnouncedSizeLeavesNoFile) {
    TestSupport::TempDir site{"download-site"};
    std::filesystem::create_directories(site / "pkg");
    std::ofstream(site / "pkg/PAKSERVER", std::ios::binary) << "ALLOW_UNRESTRICTED_DOWNLOAD";
    const std::string package(5000, 'p');
    std::ofstream(site / "pkg/web_1.0.kzp", std::ios::binary) << package;
    ClientHttpTest::HttpServer server(site.path());
    ASSERT_NE(server.Port(), 0);
    const std::string url = server.Url("pkg/web_1.0.kzp");
    for (int announced : {4000, 5000}) {
        SCOPED_TRACE(announced);
        DL_StopDownloads();
        CL_Connection() = ClientConnection();
        CL_Connection().serverAddress.type = ADDR_LOOPBACK;
        CL_Static().httpDownloadRequested = false;
        CL_Static().httpAbortRequested = false;
        seen_ = 0;
        Request("pkg/web_1.0.kzp", "web_1.0_00000001.kzp");
        CL_NextDownload();
        Commands();
        Payload p;
        CL_ParseDownload(
            p.Int16(-1).Text(url).Int32(announced).Int32(static_cast<int>(url.rfind('/')) + 1).Read());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CL_Static().httpDownloadRequested && !CL_Static().httpAbortRequested &&
               std::chrono::steady_clock::now() < deadline) {
            CL_HttpDownloadFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/web_1.0.kzp.tmp"));
        if (announced < 5000) {
            EXPECT_EQ(Commands(), (Strings{"wwwdl ack", "wwwdl fail"}));
            EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/web_1.0.kzp"));
        } else {
            EXPECT_EQ(Commands(), (Strings{"wwwdl ack", "wwwdl done", "donedl"}));
            EXPECT_EQ(ReadAll(home_ / "pkg/web_1.0.kzp"), package);
        }
    }
}

// A redirect to a package server that passes the check, then sends the
// package's headers and a few bytes and nothing more, holding the
// connection open: after 30 s without data the transfer fails with a text
// naming the time-out ("wwwdl fail"), no partial file is left, and every
// frame of the client meanwhile returns at once.
TEST_F(InBandDownload, ARedirectedTransferThatStallsFailsAndLeavesNoFile) {
    const std::string program =
        "import socket, time\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(4)\n"
        "print('Serving HTTP on 127.0.0.1 port %d' % s.getsockname()[1])\n"
        "held = []\n"
        "while True:\n"
        "    c, _ = s.accept()\n"
        "    request = c.recv(65536)\n"
        "    if b'PAKSERVER' in request:\n"
        "        c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 27\\r\\nConnection: close\\r\\n\\r\\n'\n"
        "                  b'ALLOW_UNRESTRICTED_DOWNLOAD')\n"
        "        c.close()\n"
        "    else:\n"
        "        c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: 5000\\r\\n\\r\\n0123456789')\n"
        "        held.append(c)\n";
    ClientHttpTest::HttpServer server("", nullptr, program);
    ASSERT_NE(server.Port(), 0);
    const std::string url = server.Url("pkg/stall_1.0.kzp");
    CL_Connection().serverAddress.type = ADDR_LOOPBACK;
    CL_Static().httpDownloadRequested = false;
    CL_Static().httpAbortRequested = false;
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Request("pkg/stall_1.0.kzp", "stall_1.0_00000001.kzp");
    CL_NextDownload();
    Commands();
    Payload p;
    CL_ParseDownload(p.Int16(-1).Text(url).Int32(5000).Int32(static_cast<int>(url.rfind('/')) + 1).Read());
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(90);
    std::chrono::steady_clock::duration longestFrame{};
    bool partial = false;
    while (CL_Static().httpDownloadRequested && !CL_Static().httpAbortRequested &&
           std::chrono::steady_clock::now() < deadline) {
        auto before = std::chrono::steady_clock::now();
        CL_HttpDownloadFrame();
        longestFrame = std::max(longestFrame, std::chrono::steady_clock::now() - before);
        partial = partial || std::filesystem::exists(home_ / "pkg/stall_1.0.kzp.tmp");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(partial) << "the transfer never began";
    EXPECT_EQ(Commands(), (Strings{"wwwdl ack", "wwwdl fail"}));
    EXPECT_GE(waited, std::chrono::seconds(29));
    EXPECT_LT(longestFrame, std::chrono::seconds(5));
    EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/stall_1.0.kzp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(home_ / "pkg/stall_1.0.kzp"));
    EXPECT_TRUE(log.ContainsSubstring("Download request terminated with error: Timeout was reached"))
        << log.Joined();
    DL_StopDownloads();
}

TEST_F(InBandDownload, UnaskedBlocksAreRefused) {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    for (int block : {0, 1, -1}) {
        Payload p;
        p.Int16(block);
        if (block == -1) {
            p.Text("http://127.0.0.1/pkg/a.kzp").Int32(5).Int32(21);
        } else {
            if (block == 0) {
                p.Int32(4);
            }
            p.Int16(4).Bytes("abcd");
        }
        CL_ParseDownload(p.Read());
    }
    EXPECT_EQ(Commands(), (Strings{"stopdl", "stopdl", "stopdl"}));
    bool logged = false;
    for (const std::string& line : log.Lines()) {
        logged = logged || line.find("Server sending download, but no download was requested") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(std::filesystem::is_empty(home_ / "pkg") || !std::filesystem::exists(home_ / "pkg/a.kzp"));
}

TEST_F(InBandDownload, RedirectsAreCheckedBeforeAnyTransfer) {
    struct Case {
        const char* name;
        std::string url;
        int prefix;
        bool badChecksum;
        Strings commands;
        bool checkStarted;
        // The game server's address: the loopback unless given.
        const char* server = nullptr;
    };
    // The list of packages with a bad checksum lasts as long as the
    // process: an earlier run of this case must not have named this one.
    static int run = 0;
    const std::string package = "x" + std::to_string(run++) + "_1";
    const std::string url = "http://127.0.0.1:9/pkg/" + package + ".kzp";
    const std::vector<Case> cases = {
        {"good", url, 23, false, {"wwwdl ack"}, true},
        {"prefix not at a slash", url, 22, false, {"wwwdl ack", "wwwdl fail"}, false},
        {"bad checksum before", url, 23, true, {"wwwdl ack", "wwwdl fail"}, false},
        // Only a server on the loopback may send the client to its own
        // machine; nothing is sent to these servers.
        {"server on the local network", url, 23, false, {"wwwdl ack", "wwwdl fail"}, false, "192.168.1.5"},
        {"remote server", url, 23, false, {"wwwdl ack", "wwwdl fail"}, false, "198.51.100.7"},
        {"remote server to link-local", "http://169.254.1.1/pkg/" + package + ".kzp", 23, false,
         {"wwwdl ack", "wwwdl fail"}, false, "198.51.100.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DL_StopDownloads();
        CL_Connection() = ClientConnection();
        CL_Connection().serverAddress.type = ADDR_LOOPBACK;
        if (c.server) {
            ASSERT_TRUE(NET_StringToAddress(c.server, &CL_Connection().serverAddress, ADDR_IP));
        }
        CL_Static().httpDownloadRequested = false;
        CL_Static().httpAbortRequested = false;
        seen_ = 0;
        if (c.badChecksum) {
            CL_AddBadChecksumPak("pkg/" + package + ".kzp");
        }
        Request("pkg/" + package + ".kzp", package + "_00000001.kzp");
        CL_NextDownload();
        Commands();
        Payload p;
        CL_ParseDownload(p.Int16(-1).Text(c.url).Int32(5000).Int32(c.prefix).Read());
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_TRUE(CL_Static().httpDownloadRequested);
        EXPECT_EQ(CL_Static().httpAbortRequested, !c.checkStarted);
        EXPECT_EQ(CL_Static().packageServerCheck != nullptr, c.checkStarted);
        EXPECT_EQ(std::string(Cvar_GetString("cl_downloadSize")), "5000");
        // A second redirect while one is active is read and ignored.
        Payload again;
        CL_ParseDownload(again.Int16(-1).Text(c.url).Int32(1).Int32(c.prefix).Read());
        EXPECT_TRUE(Commands().empty());
    }
}

}  // namespace
