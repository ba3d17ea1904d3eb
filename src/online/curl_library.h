// libcurl, with the TLS, LDAP and SSH libraries it pulls in, is opened by the first download or
// upload instead of by the loader at every start of the game and of its helper.
#pragma once

// Plain prototypes: the functions are called through pointers to the library opened on demand.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/shared_library.h"

#define VQ_CURL_FUNCTIONS(X) \
  X(curl_global_init)        \
  X(curl_easy_init)          \
  X(curl_easy_setopt)        \
  X(curl_easy_perform)       \
  X(curl_easy_getinfo)       \
  X(curl_easy_cleanup)       \
  X(curl_easy_strerror)      \
  X(curl_mime_init)          \
  X(curl_mime_addpart)       \
  X(curl_mime_name)          \
  X(curl_mime_filename)      \
  X(curl_mime_type)          \
  X(curl_mime_data)          \
  X(curl_mime_free)

struct curl_library {
  VQ_CURL_FUNCTIONS(VQ_LIBRARY_FUNCTION)
};
inline curl_library Curl;

// True once libcurl is open and set up; otherwise *error says why.
inline bool OpenCurl(std::string* error) {
  curl_library& library = Curl;
  if (!platform::OpenSharedLibraryOnce<curl_library>("libcurl.so.4", {VQ_CURL_FUNCTIONS(VQ_LIBRARY_SYMBOL)}, error))
    return false;
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = Curl.curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!started && error) *error = "the HTTP library could not start";
  return started;
}
