// HTTP transfers against a real python3 http.server on 127.0.0.1: the
// package server check byte by byte and to its last byte, HTTP errors, the size cap of a package
// transfer, and the checks on redirects and package names.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/client.h"
#include "HttpServerSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "client/Download.h"

// Runs curl transfers to their end and checks the rules a URL or package name must pass before
// one. The fixture gives each test its own home and site directory; a transfer test fills the
// site, starts an HttpServer on it, gets a transfer from DL_BeginPakserverCheck or
// DL_BeginDownload, and hands it to Finish, which drives it until it stops running. The result is
// then judged by status, by captured log lines or by the file written under the home path. The
// last two tests only feed tables to DL_CheckRedirect and DL_ValidPakReference and need no server.
extern char** environ;

namespace {

using ClientHttpTest::HttpServer;

// An ofstream does not create directories, so the parents are made first. The unnamed stream is
// closed at the end of its statement, so the whole text is in the file before a server is asked
// for it.
void WriteAll(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so callers cannot tell a missing file
// from an empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// After 60 seconds this gives up and returns RUNNING. No case expects that status, so a hung
// transfer becomes a failed expectation instead of a test that never ends.
CurlDownload::Status Finish(CurlDownload& transfer) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    transfer.Perform();
    while (transfer.GetStatus() == CurlDownload::RUNNING && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        transfer.Perform();
    }
    return transfer.GetStatus();
}

class HttpDownload : public testing::Test {
protected:
    void SetUp() override {
        FS::Initialize(home_.path(), home_.path(), {});
        // Zero, as a fresh process has them: a transfer without its own cap
        // takes the announced size (a download case before in the process
        // may have left one).
        for (const char* name : {"cl_downloadCount", "cl_downloadSize"}) {
            Cvar_GetOrCreate(name, "0", 0);
            // The explicit set also covers a variable that already existed with another value.
            Cvar_Set(name, "0");
        }
    }
    // Runs before the fixture's members are destroyed, so the cleanup still has both directory
    // objects alive.
    void TearDown() override { DL_Cleanup(); }
    TestSupport::TempDir home_{"httphome"};
    TestSupport::TempDir site_{"httpsite"};
};

TEST_F(HttpDownload, PakserverCheck) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        CurlDownload::Status status;
    };
    // The text is 27 bytes long and only those first 27 count: more may follow, but 26 matching
    // bytes are not enough.
    const Case cases[] = {
        {"exact", "ALLOW_UNRESTRICTED_DOWNLOAD", CurlDownload::DONE},
        {"longer", "ALLOW_UNRESTRICTED_DOWNLOAD and whatever follows", CurlDownload::DONE},
        // A file that ends before the whole text is no permission.
        {"empty", "", CurlDownload::FAILED},
        {"prefix", "ALLOW_UN", CurlDownload::FAILED},
        {"all but the last byte", "ALLOW_UNRESTRICTED_DOWNLOA", CurlDownload::FAILED},
        {"last byte differs", "ALLOW_UNRESTRICTED_DOWNLOAX", CurlDownload::FAILED},
        {"first byte differs", "XLLOW_UNRESTRICTED_DOWNLOAD", CurlDownload::FAILED},
        {"missing", nullptr, CurlDownload::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference points into the array, so the subtraction yields the case's index:
        // "missing" becomes case7. A directory of its own keeps that case from finding a PAKSERVER
        // an earlier case wrote.
        std::string dir = std::string("case") + std::to_string(&c - cases);
        if (c.content) {
            WriteAll(site_ / (dir + "/PAKSERVER"), c.content);
        }
        HttpServer server(site_.path());
        ASSERT_NE(server.Port(), 0);
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        auto check = DL_BeginPakserverCheck(server.Url(dir + "/PAKSERVER"));
        EXPECT_EQ(Finish(*check), c.status) << Joined(log.Lines());
        // A refused connection would end in FAILED too; the logged 404 shows that the server did
        // answer.
        if (!c.content) {
            bool found = false;
            for (const std::string& line : log.Lines()) {
                found = found || line.find("Download failed: returned HTTP 404") != std::string::npos;
            }
            EXPECT_TRUE(found);
        }
    }
}

// A package server over https whose certificate nobody signed: the check
// fails before any byte of its PAKSERVER counts, whatever the file says.
TEST_F(HttpDownload, AnHttpsServerWithAnUntrustedCertificateFails) {
    // The permission text is the right one, so the content cannot be what makes the check fail.
    WriteAll(site_ / "pkg/PAKSERVER", "ALLOW_UNRESTRICTED_DOWNLOAD");
    TestSupport::TempDir keys{"httpskeys"};
    ClientHttpTest::Tls tls{keys / "cert.pem", keys / "key.pem"};
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                       "subjectAltName=IP:127.0.0.1 -keyout '" +
                       tls.key + "' -out '" + tls.certificate + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    HttpServer server(site_.path(), &tls);
    ASSERT_NE(server.Port(), 0);
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    auto check = DL_BeginPakserverCheck(server.Url("pkg/PAKSERVER"));
    EXPECT_EQ(Finish(*check), CurlDownload::FAILED) << Joined(log.Lines());
    bool named = false;
    for (const std::string& line : log.Lines()) {
        named = named || (line.find("Download request terminated with error") != std::string::npos &&
                          line.find("certificate") != std::string::npos);
    }
    EXPECT_TRUE(named) << Joined(log.Lines());
}

TEST_F(HttpDownload, PackageTransfersStopAtTheAnnouncedSize) {
    std::string package;
    // Numbers up to 999 give 20 + 270 + 3600 = 3890 bytes, and 222 more of five bytes each, up to
    // 1221, reach exactly 5000. The text does not repeat in blocks, so lost or swapped parts show
    // in the comparison.
    for (int i = 0; package.size() < 5000; i++) {
        package += std::to_string(i) + ",";
    }
    package.resize(5000);
    WriteAll(site_ / "pkg/map_1.0.kzp", package);
    HttpServer server(site_.path());
    ASSERT_NE(server.Port(), 0);
    struct Case {
        const char* path;
        int64_t cap;
        CurlDownload::Status status;
    };
    // The cap is inclusive: 5000 bytes pass a cap of 5000 and fail one of 4999. The -1 case relies
    // on SetUp having zeroed cl_downloadSize.
    const Case cases[] = {
        {"pkg/map_1.0.kzp", 5000, CurlDownload::DONE},
        {"pkg/map_1.0.kzp", -1, CurlDownload::DONE},
        {"pkg/map_1.0.kzp", 4999, CurlDownload::FAILED},
        {"pkg/missing.kzp", 5000, CurlDownload::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.cap));
        {
            // Every case reuses this name, and the 4999 case follows two that left 5000 bytes, so
            // its size check also needs the open to start the file afresh.
            FS::File file = FS::HomePath::OpenWrite("pkg/out.kzp.tmp");
            auto transfer = DL_BeginDownload(server.Url(c.path), file, c.cap);
            EXPECT_EQ(Finish(*transfer), c.status);
            // The transfer was given the file to write to, so it goes before the file is closed;
            // the close comes before the contents are read back.
            transfer.reset();
            file.Close();
        }
        if (c.status == CurlDownload::DONE) {
            EXPECT_TRUE(ReadAll(home_ / "pkg/out.kzp.tmp") == package);
        } else {
            // A failed transfer may leave bytes it had already written, so only an upper bound is
            // checked.
            EXPECT_LE(ReadAll(home_ / "pkg/out.kzp.tmp").size(), 4999u);
        }
    }
}

TEST_F(HttpDownload, RedirectTargets) {
    // What a server at each place may send the client to: loopback and
    // unspecified hosts only from a server on the loopback, link-local ones
    // from the local network too, others from anywhere.
    using Server = RedirectingServer;
    struct Case {
        std::string url;
        std::vector<Server> allowedFrom;
    };
    const std::vector<Server> all = {Server::LOOPBACK, Server::LAN, Server::REMOTE};
    const std::vector<Server> loopbackOnly = {Server::LOOPBACK};
    const std::vector<Server> local = {Server::LOOPBACK, Server::LAN};
    // IPv4 addresses mapped into IPv6 are judged like the plain ones, and the scheme is matched in
    // either case. Schemes other than http and https are refused even from the loopback.
    const Case cases[] = {
        {"http://127.0.0.1:8000/pkg/a.kzp", loopbackOnly},
        {"http://127.0.0.2/pkg/a.kzp", loopbackOnly},
        {"http://localhost/pkg/a.kzp", loopbackOnly},
        {"http://[::1]:80/pkg/a.kzp", loopbackOnly},
        {"http://[::ffff:127.0.0.1]/pkg/a.kzp", loopbackOnly},
        {"http://0.0.0.0/pkg/a.kzp", loopbackOnly},
        {"http://[::]/pkg/a.kzp", loopbackOnly},
        {"http://169.254.3.4/pkg/a.kzp", local},
        {"http://[fe80::1%25eth0]/pkg/a.kzp", local},
        {"http://[::ffff:169.254.1.1]/pkg/a.kzp", local},
        {"http://10.1.2.3/pkg/a.kzp", all},
        {"http://192.168.1.5/pkg/a.kzp", all},
        {"https://packages.example.org/pkg/a.kzp", all},
        {"HTTPS://user@packages.example.org:8443/pkg/a.kzp", all},
        {"ftp://packages.example.org/pkg/a.kzp", {}},
        {"file:///etc/pkg/a.kzp", {}},
    };
    for (const Case& c : cases) {
        for (Server server : all) {
            SCOPED_TRACE(c.url + " from " + std::to_string(static_cast<int>(server)));
            int prefix = static_cast<int>(c.url.rfind('/')) + 1;
            bool allowed = std::find(c.allowedFrom.begin(), c.allowedFrom.end(), server) != c.allowedFrom.end();
            // An empty string means the redirect is allowed; otherwise it is the reason for the
            // refusal.
            std::string refusal = DL_CheckRedirect(c.url, prefix, server);
            EXPECT_EQ(refusal.empty(), allowed) << refusal;
        }
    }
    const std::string url = "http://10.1.2.3/pkg/a.kzp";
    // The right prefix here is 20. None of these values has a slash just before it (19 stops after
    // "pkg"), and the table above allows this host from a remote server, so only the prefix can be
    // refused.
    for (int prefix : {0, 1, 5, 19, static_cast<int>(url.size()) - 1, static_cast<int>(url.size())}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(DL_CheckRedirect(url, prefix, Server::REMOTE), "Bad download base path specification");
    }
}

TEST_F(HttpDownload, PackageNamesFromServers) {
    struct Case {
        const char* name;
        bool valid;
    };
    // A valid name is a single path component ending in .kzp; the checksum part is not required,
    // as the first name shows.
    const Case cases[] = {
        {"map-arena_1.0.kzp", true}, {"map_1.0_0badf00d.kzp", true}, {"", false},         {"../x.kzp", false},
        {"a/b.kzp", false},          {".hidden.kzp", false},         {"x y.kzp", false},  {"x\\y.kzp", false},
        {"x.kzp.", false},           {"..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DL_ValidPakReference(c.name), c.valid) << c.name;
    }
}

}  // namespace
