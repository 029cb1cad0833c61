#pragma once

// python3's http.server serving a folder on 127.0.0.1 (over TLS if asked),
// for the package server of downloads.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TiedChild.h"

extern char** environ;

namespace ClientHttpTest {

// The same server over TLS with the given certificate chain and key, for
// the certificate checks of https transfers.
struct Tls {
    std::string certificate;
    std::string key;
};

// python3's http.server on a port of the system's choice, stopped by its
// process id.
class HttpServer {
public:
    explicit HttpServer(const std::string& root, const Tls* tls = nullptr) : HttpServer(root, tls, "") {}
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // With `program`, a server of the test's own: python3 code that prints
    // the line http.server prints, with the port, then serves.
    HttpServer(const std::string& root, const Tls* tls, const std::string& program) : tls_(tls != nullptr) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        TestSupport::TiedSpawn spawn;
        spawn.Dup(out[1], 1).Open(2, "/dev/null", O_WRONLY).Close(out[0]);
        std::vector<std::string> args = {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                                         "--directory", root};
        if (tls) {
            // The module's own line names the port; this one does likewise.
            args = {"python3", "-u", "-c",
                    "import functools, http.server, ssl, sys\n"
                    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                    "server = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
                    "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                    "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
                    "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                    "print('Serving HTTPS on 127.0.0.1 port %d' % server.server_address[1])\n"
                    "server.serve_forever()\n",
                    root, tls->certificate, tls->key};
        }
        if (!program.empty()) {
            args = {"python3", "-u", "-c", program};
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (spawn.Start(&pid_, "python3", argv.data(), environ, true) != 0) {
            pid_ = -1;
        }
        close(out[1]);
        // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ...", read
        // to its end; the pipe stays open so that the server never writes
        // into a closed one.
        output_ = out[0];
        std::string text;
        char c;
        while (pid_ > 0 && read(output_, &c, 1) == 1 && c != '\n') {
            text += c;
        }
        size_t at = text.find(" port ");
        if (at != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + 6);
        }
    }
    ~HttpServer() {
        if (output_ >= 0) {
            close(output_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + path;
    }

private:
    bool tls_;
    pid_t pid_ = -1;
    int port_ = 0;
    int output_ = -1;
};

}  // namespace ClientHttpTest
