#pragma once
// libcurl, loaded the first time a program makes a request: a program that seldom makes one (the
// service downloads only for an update) does not carry libcurl and its libraries while idle.
#include <curl/curl.h>

namespace orvanta {

struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_getdate) getdate;
};

// The library's entries with libcurl initialized; nullptr (and a log line) when it cannot be
// loaded. Loaded once and kept for the life of the process.
const CurlLibrary* Curl();

}  // namespace orvanta
