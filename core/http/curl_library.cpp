// libcurl is loaded when the first transfer starts, not with korvel: linking it would load,
// at start, the libraries it brings (GnuTLS through its LDAP and RTMP libraries, p11-kit,
// libssh2, OpenSSL's libssl) and run their constructors, though korvel's first request comes
// a minute after start (the update check) or later. The libcurl functions the client calls
// are defined here under their own names and forward to the library's, which the transfer
// loop opens when it starts (load_curl).
//
// Each function forwards with the arguments it was given; the two taking a variable argument
// read it by the type the option's or the item's number says, as libcurl itself does.
#define CURL_DISABLE_TYPECHECK
#include "core/http/curl_library.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace korvel::http::detail {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlFunctions {
  CURLcode (*global_init)(long);
  curl_version_info_data* (*version_info)(CURLversion);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_pause)(CURL*, int);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

struct CurlLibrary {
  CurlFunctions f{};
  std::string error;  // empty once loaded
};

template <typename F>
void find_function(void* handle, const char* name, F& into, const char*& missing) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  if (!into && !missing) missing = name;
}

CurlLibrary open_curl_library() {
  CurlLibrary lib;
  // The handle is kept for the life of the process: libcurl's threads and the TLS library's
  // state outlive any one transfer.
  void* handle = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    lib.error.assign("could not load ").append(kCurlLibrary);
    if (const char* why = dlerror()) lib.error.append(": ").append(why);
    return lib;
  }
  CurlFunctions& f = lib.f;
  const char* missing = nullptr;
  find_function(handle, "curl_global_init", f.global_init, missing);
  find_function(handle, "curl_version_info", f.version_info, missing);
  find_function(handle, "curl_easy_init", f.easy_init, missing);
  find_function(handle, "curl_easy_cleanup", f.easy_cleanup, missing);
  find_function(handle, "curl_easy_setopt", f.easy_setopt, missing);
  find_function(handle, "curl_easy_getinfo", f.easy_getinfo, missing);
  find_function(handle, "curl_easy_pause", f.easy_pause, missing);
  find_function(handle, "curl_easy_strerror", f.easy_strerror, missing);
  find_function(handle, "curl_multi_init", f.multi_init, missing);
  find_function(handle, "curl_multi_cleanup", f.multi_cleanup, missing);
  find_function(handle, "curl_multi_add_handle", f.multi_add_handle, missing);
  find_function(handle, "curl_multi_remove_handle", f.multi_remove_handle, missing);
  find_function(handle, "curl_multi_perform", f.multi_perform, missing);
  find_function(handle, "curl_multi_info_read", f.multi_info_read, missing);
  find_function(handle, "curl_multi_poll", f.multi_poll, missing);
  find_function(handle, "curl_multi_wakeup", f.multi_wakeup, missing);
  find_function(handle, "curl_multi_strerror", f.multi_strerror, missing);
  find_function(handle, "curl_slist_append", f.slist_append, missing);
  find_function(handle, "curl_slist_free_all", f.slist_free_all, missing);
  if (missing) {
    lib.error.assign("libcurl has no function ").append(missing);
    return lib;
  }
  const curl_version_info_data* info = f.version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) lib.error = "libcurl was built without TLS";
  return lib;
}

const CurlLibrary& curl_library() {
  static std::once_flag once;
  static CurlLibrary lib;
  std::call_once(once, [] { lib = open_curl_library(); });
  return lib;
}

// The functions, for the forwarding definitions below; only reached after load_curl()
// succeeded, as the transfer loop calls nothing of libcurl's otherwise.
const CurlFunctions& fns() { return curl_library().f; }

}  // namespace

std::expected<void, std::string> load_curl() {
  const CurlLibrary& lib = curl_library();
  if (!lib.error.empty()) return std::unexpected(lib.error);
  return {};
}

}  // namespace korvel::http::detail

using korvel::http::detail::fns;

extern "C" {

CURLcode curl_global_init(long flags) { return fns().global_init(flags); }
CURL* curl_easy_init() { return fns().easy_init(); }
void curl_easy_cleanup(CURL* easy) { fns().easy_cleanup(easy); }
CURLcode curl_easy_pause(CURL* easy, int bitmask) { return fns().easy_pause(easy, bitmask); }
const char* curl_easy_strerror(CURLcode code) { return fns().easy_strerror(code); }
CURLM* curl_multi_init() { return fns().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return fns().multi_cleanup(multi); }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return fns().multi_add_handle(multi, easy);
}
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return fns().multi_remove_handle(multi, easy);
}
CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return fns().multi_perform(multi, running);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return fns().multi_info_read(multi, left);
}
CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int count, int timeout_ms,
                          int* ready) {
  return fns().multi_poll(multi, extra, count, timeout_ms, ready);
}
CURLMcode curl_multi_wakeup(CURLM* multi) { return fns().multi_wakeup(multi); }
const char* curl_multi_strerror(CURLMcode code) { return fns().multi_strerror(code); }
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return fns().slist_append(list, text);
}
void curl_slist_free_all(curl_slist* list) { fns().slist_free_all(list); }

// An option's number says the type of its value: below 10000 a long, below 30000 an object
// or a function pointer, below 40000 a curl_off_t, and a blob's pointer above.
CURLcode(curl_easy_setopt)(CURL* easy, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = fns().easy_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = fns().easy_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // A function pointer travels as one; any function pointer type holds it unchanged.
    code = fns().easy_setopt(easy, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = fns().easy_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    code = fns().easy_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every item is read into a pointer the caller gives.
CURLcode(curl_easy_getinfo)(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* into = va_arg(args, void*);
  va_end(args);
  return fns().easy_getinfo(easy, info, into);
}

}  // extern "C"
