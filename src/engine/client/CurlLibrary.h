#pragma once

// libcurl, opened the first time an HTTP download needs it rather than when
// the program starts: with the libraries it pulls in (TLS, Kerberos, LDAP,
// SSH, IDN, ...) it is a fifth of what the dynamic loader maps at start-up,
// and most sessions never download a package over HTTP. Only the types and
// constants come from <curl/curl.h>; the calls go through this table.
//
// Main thread only. The library stays loaded until the process ends (its
// handles may be cleaned up by destructors that run at exit).

#include <curl/curl.h>

#include <string>

struct CurlLibrary {
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_version) version;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_strerror) multi_strerror;
};

// The soname of the ABI the header describes: a libcurl of another major
// version is not what the table's types say.
constexpr const char* CURL_SONAME = "libcurl.so.4";

// Fills the table from the library `soname`; false, with the reason in
// `error` and the table untouched, when the library or one of its functions
// is missing. A library that loads stays loaded until the process ends.
bool LoadCurlLibrary(const std::string& soname, CurlLibrary& table, std::string& error);
