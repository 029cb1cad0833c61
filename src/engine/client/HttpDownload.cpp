/*
 * Fetches packages through libcurl, which is loaded at run time, with one multi and one easy
 * handle per transfer. CurlTransfer sets the handles up and Perform steps them; libcurl hands
 * received bytes to Write, which passes them to the subclass's OnData and stores the answer as the
 * status. FileDownload writes the bytes to a file under a size limit, while PakserverCheck
 * compares them with a fixed text. Both DL_Begin functions call DL_Init before building a
 * transfer, and DL_Cleanup destroys the transfers before it shuts the library down. Redirect URLs
 * and package names are judged separately, without a transfer.
 */
#include "client/ClientLocal.h"
#include "client/CurlLibrary.h"
#include "client/Periphery.h"
#include "client/Download.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

Log::Logger downloadLog("client.pakDownload", "", Log::Level::NOTICE);

constexpr const char* PAKSERVER_TEXT = "ALLOW_UNRESTRICTED_DOWNLOAD";
// libcurl reads its numeric options as long, so these constants and the literals passed to
// easy_setopt must keep that type.
constexpr long CONNECT_TIMEOUT_SECONDS = 15;
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long STALL_SECONDS = 30;

bool& CurlStarted() {
    static bool started = false;
    return started;
}

// The library, loaded at the first download; null when it is not
// installed, which the first caller is told with the reason.
const CurlLibrary* Curl() {
    // The outcome of the first attempt is kept for the whole run: after a failure, later calls
    // return null at once, without another load or another warning.
    static CurlLibrary table{};
    static int state = 0;  // 0 not tried, 1 loaded, 2 failed
    if (state == 0) {
        std::string error;
        state = LoadCurlLibrary(CURL_SONAME, table, error) ? 1 : 2;
        if (state == 2) {
            downloadLog.Warn("HTTP downloads need %s, which could not be loaded: %s", CURL_SONAME, error);
        }
    }
    return state == 1 ? &table : nullptr;
}

// Owns both libcurl handles of one request. The status starts as FAILED and turns to RUNNING only
// when the constructor reaches its end, so each early return leaves an object that reports failure
// and whose Perform does nothing. No bytes arrive during construction, so OnData is first called
// when the subclass is complete.
class CurlTransfer : public CurlDownload {
public:
    CurlTransfer(const std::string& url, int64_t maxBytes) : curl_(Curl()) {
        if (!curl_) {
            return;
        }
        multi_ = curl_->multi_init();
        if (!multi_) {
            downloadLog.Warn("curl_multi_init returned null");
            return;
        }
        easy_ = curl_->easy_init();
        if (!easy_) {
            downloadLog.Warn("curl_easy_init returned null");
            return;
        }
        std::string agent = fmt::sprintf("%s/%s %s", Version::PRODUCT_NAME, Version::PRODUCT_VERSION, curl_->version());
        std::string referer = fmt::sprintf("%s%s", "qmz://", Cvar::GetValue("cl_currentServerIP"));
        struct Option {
            bool ok;
            const char* failure;
        };
        // Every row's setopt call runs while the array is being built, in order; the loop below
        // then reports the first one that failed. libcurl copies the strings it is given, so the
        // local agent and referer may go away afterwards. FAILONERROR makes a response of 400 or
        // above end with an error instead of passing its body to OnData.
        const Option options[] = {
            {curl_->easy_setopt(easy_, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK, "Setting CURLOPT_USERAGENT failed"},
            {curl_->easy_setopt(easy_, CURLOPT_REFERER, referer.c_str()) == CURLE_OK, "Setting CURLOPT_REFERER failed"},
            {curl_->easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK, "Setting CURLOPT_URL failed"},
            {curl_->easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK,
             "Setting CURLOPT_PROTOCOLS failed"},
            {curl_->easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::Write) == CURLE_OK,
             "Setting CURLOPT_WRITEFUNCTION failed"},
            {curl_->easy_setopt(easy_, CURLOPT_WRITEDATA, this) == CURLE_OK, "Setting CURLOPT_WRITEDATA failed"},
            {curl_->easy_setopt(easy_, CURLOPT_FAILONERROR, 1L) == CURLE_OK, "Setting CURLOPT_FAILONERROR failed"},
            // A package server is checked before it is trusted; HTTPS
            // servers must prove who they are.
            {curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_->easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK,
             "Setting CURLOPT_SSL_VERIFYPEER failed"},
            {curl_->easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS) == CURLE_OK &&
                 curl_->easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                 curl_->easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS) == CURLE_OK,
             "Setting CURLOPT_LOW_SPEED_TIME failed"},
            {maxBytes < 0 ||
                 curl_->easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)) == CURLE_OK,
             "Setting CURLOPT_MAXFILESIZE_LARGE failed"},
        };
        for (const Option& option : options) {
            if (!option.ok) {
                downloadLog.Warn(option.failure);
                return;
            }
        }
        CURLMcode added = curl_->multi_add_handle(multi_, easy_);
        if (added != CURLM_OK) {
            downloadLog.Warn("curl_multi_add_handle error: %s", curl_->multi_strerror(added));
            // Clearing easy_ here keeps the destructor from freeing the handle a second time.
            curl_->easy_cleanup(std::exchange(easy_, nullptr));
            return;
        }
        added_ = true;
        status = RUNNING;
    }

    // The order matters to libcurl: the easy handle leaves the multi handle first, then is freed,
    // and the multi handle goes last. Each step checks its own handle, because the constructor may
    // have stopped at any point.
    ~CurlTransfer() override {
        if (multi_ && easy_ && added_) {
            CURLMcode removed = curl_->multi_remove_handle(multi_, easy_);
            if (removed != CURLM_OK) {
                downloadLog.Warn("curl_multi_remove_handle error: %s", curl_->multi_strerror(removed));
            }
        }
        if (easy_) {
            curl_->easy_cleanup(easy_);
        }
        if (multi_) {
            CURLMcode cleaned = curl_->multi_cleanup(multi_);
            if (cleaned != CURLM_OK) {
                downloadLog.Warn("curl_multi_cleanup error: %s", curl_->multi_strerror(cleaned));
            }
        }
    }

    // Does what libcurl can do right now and returns. While the transfer runs, the status stays
    // RUNNING; once it has ended, the result message and the HTTP code decide between DONE and
    // FAILED.
    void Perform() override {
        if (status != RUNNING) {
            return;
        }
        int running = 0;
        CURLMcode performed = curl_->multi_perform(multi_, &running);
        if (performed != CURLM_OK) {
            downloadLog.Warn("curl_multi_perform error: %s", curl_->multi_strerror(performed));
            status = FAILED;
            return;
        }
        // OnData may have settled the status during multi_perform. This has to be looked at before
        // the result message: a check that is DONE stops the transfer through a write error, which
        // would be taken for a failure further down.
        if (status != RUNNING || running > 0) {
            return;
        }
        int left = 0;
        CURLMsg* message = curl_->multi_info_read(multi_, &left);
        if (!message || message->msg != CURLMSG_DONE) {
            downloadLog.Warn("Unexpected lack of msg");
            status = FAILED;
            return;
        }
        long code = 0;
        curl_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        if (message->data.result == CURLE_HTTP_RETURNED_ERROR) {
            downloadLog.Notice("Download failed: returned HTTP %d", static_cast<int>(code));
            status = FAILED;
            return;
        }
        if (message->data.result != CURLE_OK) {
            downloadLog.Notice("Download request terminated with error: %s",
                               curl_->easy_strerror(message->data.result));
            status = FAILED;
            return;
        }
        // Redirects are not followed, since libcurl does so only on request. A 302 therefore ends
        // without a transfer error but is still refused here, as is any other code but 200.
        if (code == 200) {
            status = DONE;
        } else {
            downloadLog.Notice("Download failed: returned HTTP %d", static_cast<int>(code));
            status = FAILED;
        }
    }

protected:
    // 0 go on, 1 has all it needs, 2 failed.
    virtual int OnData(const char* data, size_t length) = 0;

private:
    // libcurl's write callback. The size argument is always 1, so count alone is the length.
    // OnData's answers have the same numbers as Status, which allows the cast. Returning a number
    // other than count makes libcurl abort the transfer, and that is wanted for DONE as well as
    // for FAILED.
    static size_t Write(char* data, size_t, size_t count, void* user) {
        auto* self = static_cast<CurlTransfer*>(user);
        int result = self->OnData(data, count);
        self->status = static_cast<Status>(result);
        return result == 0 ? count : static_cast<size_t>(-1);
    }

    const CurlLibrary* curl_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    bool added_ = false;
};

// Keeps a reference to the caller's file, so the file must outlive this object.
class FileDownload : public CurlTransfer {
public:
    FileDownload(const std::string& url, FS::File& file, int64_t maxBytes)
        : CurlTransfer(url, maxBytes), file_(file), maxBytes_(maxBytes) {}

protected:
    // The limit is tested before anything is written, so a piece that would pass it leaves no
    // bytes behind. With a limit of 1000 and 900 received, a piece of 100 is written and one of
    // 101 fails the transfer. A limit of 0 lets no byte through, and a negative one turns the test
    // off.
    int OnData(const char* data, size_t length) override {
        // A server that sends more than it announced is not trusted with
        // the disk: the announced size is a hard limit.
        if (maxBytes_ >= 0 && received_ + static_cast<int64_t>(length) > maxBytes_) {
            downloadLog.Notice("Download is larger than the %s bytes announced", std::to_string(maxBytes_));
            return FAILED;
        }
        std::error_code err;
        file_.Write(data, length, err);
        if (err) {
            downloadLog.Notice("Error writing to download file: %s", err.message());
            return FAILED;
        }
        received_ += static_cast<int64_t>(length);
        // The piece is added to the shared counter, which stops at INT32_MAX so that a very large
        // file cannot turn it negative.
        cl_downloadCount.Set(static_cast<int>(std::min<int64_t>(int64_t{cl_downloadCount.Get()} + length, INT32_MAX)));
        return RUNNING;
    }

private:
    FS::File& file_;
    int64_t maxBytes_;
    int64_t received_ = 0;
};

class PakserverCheck : public CurlTransfer {
public:
    // No size limit: the transfer ends as soon as the text has arrived.
    explicit PakserverCheck(const std::string& url) : CurlTransfer(url, -1) {}

protected:
    // The text may arrive in pieces, so matched_ remembers how much of its 27 characters has
    // agreed. Pieces of 10 and 20 bytes give: 10 compared, 17 still expected, RUNNING; then 17
    // compared, DONE, with the last 3 bytes ignored. The first difference fails the check.
    int OnData(const char* data, size_t length) override {
        size_t expected = strlen(PAKSERVER_TEXT) - matched_;
        size_t compared = std::min(expected, length);
        if (std::memcmp(data, PAKSERVER_TEXT + matched_, compared) != 0) {
            return FAILED;
        }
        matched_ += compared;
        return length >= expected ? DONE : RUNNING;
    }

private:
    size_t matched_ = 0;
};

// The host part of an http or https URL (brackets of an IPv6 host removed).
bool SplitHost(const std::string& url, std::string& host) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    std::string name = url.substr(0, scheme);
    if (!Str::EqualsIgnoreCase(name, "http") && !Str::EqualsIgnoreCase(name, "https")) {
        return false;
    }
    size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority = authority.substr(at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
    } else {
        // Without brackets the first colon starts the port, so an IPv6 host is read correctly only
        // inside brackets.
        host = authority.substr(0, authority.find(':'));
    }
    return !host.empty();
}

// Numeric hosts only: names are resolved by the HTTP library, which a user
// running a local game server may point anywhere anyway.
bool IsLocalHost(const std::string& host) {
    if (Str::EqualsIgnoreCase(host, "localhost")) {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || (a >> 16) == 0xA9FE || a == 0;
    }
    in6_addr v6{};
    // inet_pton does not accept a zone such as "%eth0", so it is cut off first.
    std::string bare = host.substr(0, host.find('%'));
    if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
        static const uint8_t zero[16] = {};
        bool loopback = std::memcmp(v6.s6_addr, zero, 15) == 0 && v6.s6_addr[15] == 1;
        bool unspecified = std::memcmp(v6.s6_addr, zero, 16) == 0;
        // The link-local range fe80::/10 fixes only the top two bits of the second byte, so fe80
        // to febf match.
        bool linkLocal = v6.s6_addr[0] == 0xfe && (v6.s6_addr[1] & 0xc0) == 0x80;
        bool mapped = std::memcmp(v6.s6_addr, zero, 10) == 0 && v6.s6_addr[10] == 0xff && v6.s6_addr[11] == 0xff;
        bool mappedLocal = mapped && (v6.s6_addr[12] == 127 || (v6.s6_addr[12] == 169 && v6.s6_addr[13] == 254));
        return loopback || unspecified || linkLocal || mappedLocal;
    }
    return false;
}

}  // namespace

bool DL_Init() {
    if (CurlStarted()) {
        return true;
    }
    const CurlLibrary* curl = Curl();
    if (!curl) {
        return false;
    }
    if (curl->global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        downloadLog.Warn("Error initializing libcurl");
        return false;
    }
    CurlStarted() = true;
    downloadLog.Debug("Client download subsystem initialized");
    return true;
}

// Returns an object even when the library is missing; its status is then FAILED from the start, so
// callers need to look at the status, not for null.
std::unique_ptr<CurlDownload> DL_BeginDownload(const std::string& url, FS::File& file, int64_t maxBytes) {
    if (maxBytes < 0) {
        if (int announced = Cvar_GetInteger("cl_downloadSize"); announced > 0) {
            maxBytes = announced;
        }
    }
    DL_Init();
    return std::make_unique<FileDownload>(url, file, maxBytes);
}

std::unique_ptr<CurlDownload> DL_BeginPakserverCheck(const std::string& url) {
    DL_Init();
    return std::make_unique<PakserverCheck>(url);
}

void DL_StopDownloads() {
    ClientStatic& cls = CL_Static();
    // The transfers go before the file, because a FileDownload holds a reference to the file it
    // writes to.
    cls.packageServerCheck.reset();
    cls.fileDownload.reset();
    cls.downloadFile = FS::File();
}

void DL_Cleanup() {
    if (!CurlStarted()) {
        DL_StopDownloads();
        return;
    }
    DL_StopDownloads();
    // The started flag is set only after a successful load, so Curl() is not null here. Clearing
    // the flag lets a later DL_Init start the library again.
    Curl()->global_cleanup();
    CurlStarted() = false;
}

std::string DL_CheckRedirect(const std::string& url, int prefixLength, bool serverIsLocal) {
    if (prefixLength <= 1 || url.size() <= static_cast<size_t>(prefixLength) + 1 || url[prefixLength - 1] != '/') {
        return "Bad download base path specification";
    }
    std::string host;
    if (!SplitHost(url, host)) {
        return "Bad download base path specification";
    }
    if (!serverIsLocal && IsLocalHost(host)) {
        return fmt::sprintf("Refusing download from local address %s", host);
    }
    return {};
}

bool DL_ValidPakReference(const std::string& name) {
    // The slash has to be looked for in the bare name: once joined to "pkg/", a slash from the
    // name would look like any other separator.
    return !name.empty() && name.find('/') == std::string::npos && FS::Path::IsValid("pkg/" + name, false);
}
