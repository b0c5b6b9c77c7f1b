// The network, archive and SSH libraries of the vetra binary, loaded on their first use
// instead of at every start: each function the runner calls is defined here and hands on to
// the library's own, found on the first call (platform/shared_library.h). Linked with
// --as-needed, the binary then no longer names these libraries, nor the dozens they pull in.
// The declarations of the libraries' headers check every signature below.
#define CURL_DISABLE_TYPECHECK
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <cstdarg>

#include "platform/shared_library.h"

namespace {

// The three library file names come from build-time macros and are the soname of every lookup made
// for that library.
constexpr char kCurl[] = VETRA_LAZY_CURL;
constexpr char kArchive[] = VETRA_LAZY_ARCHIVE;
constexpr char kSsh[] = VETRA_LAZY_SSH;

// Turns the untyped address that platform::RequireSharedSymbol gives for `name` in `soname` into
// the function pointer type Fn; the cast is only correct while Fn matches the library's real
// signature.
template <typename Fn>
Fn Resolve(const char* soname, const char* name) {
  return reinterpret_cast<Fn>(platform::RequireSharedSymbol(soname, name));
}

}  // namespace

// Defines an extern "C" function with the library's own name and parameter list, so callers link
// to it instead of to the library. The function-local static is initialized on the first call
// only, and C++ runs that initialization once even when threads race, so each symbol is looked up
// once per process. Later calls go straight through `real` with `args`, which must name the
// parameters of `params` in the same order.
#define VETRA_LAZY(lib, ret, name, params, args)                \
  extern "C" ret name params {                                  \
    using Fn = ret(*) params;                                   \
    static const Fn real = Resolve<Fn>(lib, #name);             \
    return real args;                                           \
  }

// ---- libcurl

VETRA_LAZY(kCurl, CURLcode, curl_global_init, (long flags), (flags))
VETRA_LAZY(kCurl, CURL*, curl_easy_init, (void), ())
VETRA_LAZY(kCurl, CURLcode, curl_easy_perform, (CURL * curl), (curl))
VETRA_LAZY(kCurl, void, curl_easy_cleanup, (CURL * curl), (curl))
VETRA_LAZY(kCurl, const char*, curl_easy_strerror, (CURLcode code), (code))
VETRA_LAZY(kCurl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data), (list, data))
VETRA_LAZY(kCurl, void, curl_slist_free_all, (struct curl_slist * list), (list))

// The option's number tells the type of its one argument.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  // A variadic call cannot be passed on as it stands, so the one optional argument is read here
  // with the type it was passed as and handed on as a single argument of that type.
  static const Fn real = Resolve<Fn>(kCurl, "curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // Reading a va_arg with a type other than the one passed is undefined, so the type comes from
  // the option's range: options below CURLOPTTYPE_OBJECTPOINT take a long, those from
  // CURLOPTTYPE_OFF_T up to CURLOPTTYPE_BLOB take a curl_off_t, and all others are read as a
  // pointer. For example CURLOPT_URL lies in the object pointer range, so its char* reaches the
  // library as a void*.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(curl, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = real(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = real(curl, option, va_arg(ap, void*));  // data, function and blob pointers
  }
  // Each branch only stores its result in rc, so va_end runs on every path before the return.
  va_end(ap);
  return rc;
}

// Every piece of information is returned through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  // Looked up on the first call only, like the functions that VETRA_LAZY defines.
  static const Fn real = Resolve<Fn>(kCurl, "curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  // Only one trailing argument is read and forwarded, so callers pass exactly one pointer for the
  // library to write into.
  CURLcode rc = real(curl, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

// ---- libarchive

VETRA_LAZY(kArchive, struct archive*, archive_read_new, (void), ())
VETRA_LAZY(kArchive, int, archive_read_support_filter_gzip, (struct archive * a), (a))
VETRA_LAZY(kArchive, int, archive_read_support_format_tar, (struct archive * a), (a))
VETRA_LAZY(kArchive, int, archive_read_open_filename, (struct archive * a, const char* name, size_t block),
           (a, name, block))
VETRA_LAZY(kArchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry), (a, entry))
VETRA_LAZY(kArchive, la_ssize_t, archive_read_data, (struct archive * a, void* buf, size_t size), (a, buf, size))
VETRA_LAZY(kArchive, int, archive_read_data_skip, (struct archive * a), (a))
VETRA_LAZY(kArchive, int, archive_read_free, (struct archive * a), (a))
VETRA_LAZY(kArchive, const char*, archive_error_string, (struct archive * a), (a))
VETRA_LAZY(kArchive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
VETRA_LAZY(kArchive, __LA_MODE_T, archive_entry_perm, (struct archive_entry * e), (e))
VETRA_LAZY(kArchive, const char*, archive_entry_hardlink, (struct archive_entry * e), (e))
VETRA_LAZY(kArchive, const char*, archive_entry_pathname, (struct archive_entry * e), (e))
VETRA_LAZY(kArchive, const char*, archive_entry_pathname_utf8, (struct archive_entry * e), (e))
VETRA_LAZY(kArchive, const char*, archive_entry_symlink, (struct archive_entry * e), (e))

// ---- libssh

VETRA_LAZY(kSsh, ssh_session, ssh_new, (void), ())
VETRA_LAZY(kSsh, void, ssh_free, (ssh_session s), (s))
VETRA_LAZY(kSsh, int, ssh_options_set, (ssh_session s, enum ssh_options_e type, const void* value), (s, type, value))
VETRA_LAZY(kSsh, int, ssh_connect, (ssh_session s), (s))
VETRA_LAZY(kSsh, void, ssh_disconnect, (ssh_session s), (s))
VETRA_LAZY(kSsh, int, ssh_is_connected, (ssh_session s), (s))
VETRA_LAZY(kSsh, int, ssh_get_status, (ssh_session s), (s))
VETRA_LAZY(kSsh, const char*, ssh_get_error, (void* error), (error))
VETRA_LAZY(kSsh, void, ssh_set_blocking, (ssh_session s, int blocking), (s, blocking))
VETRA_LAZY(kSsh, enum ssh_known_hosts_e, ssh_session_is_known_server, (ssh_session s), (s))
VETRA_LAZY(kSsh, int, ssh_session_update_known_hosts, (ssh_session s), (s))
VETRA_LAZY(kSsh, int, ssh_userauth_password, (ssh_session s, const char* user, const char* password),
           (s, user, password))
VETRA_LAZY(kSsh, int, ssh_userauth_publickey, (ssh_session s, const char* user, const ssh_key key), (s, user, key))
VETRA_LAZY(kSsh, int, ssh_pki_import_privkey_base64,
           (const char* b64, const char* passphrase, ssh_auth_callback fn, void* data, ssh_key* key),
           (b64, passphrase, fn, data, key))
VETRA_LAZY(kSsh, void, ssh_key_free, (ssh_key key), (key))
VETRA_LAZY(kSsh, ssh_channel, ssh_channel_new, (ssh_session s), (s))
VETRA_LAZY(kSsh, void, ssh_channel_free, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_open_session, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_is_open, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_close, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_send_eof, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_request_env, (ssh_channel c, const char* name, const char* value), (c, name, value))
VETRA_LAZY(kSsh, int, ssh_channel_request_exec, (ssh_channel c, const char* cmd), (c, cmd))
VETRA_LAZY(kSsh, int, ssh_channel_request_send_signal, (ssh_channel c, const char* sig), (c, sig))
VETRA_LAZY(kSsh, uint32_t, ssh_channel_window_size, (ssh_channel c), (c))
VETRA_LAZY(kSsh, int, ssh_channel_write, (ssh_channel c, const void* data, uint32_t len), (c, data, len))
VETRA_LAZY(kSsh, int, ssh_set_channel_callbacks, (ssh_channel c, ssh_channel_callbacks cb), (c, cb))
VETRA_LAZY(kSsh, int, ssh_remove_channel_callbacks, (ssh_channel c, ssh_channel_callbacks cb), (c, cb))
VETRA_LAZY(kSsh, ssh_event, ssh_event_new, (void), ())
VETRA_LAZY(kSsh, void, ssh_event_free, (ssh_event e), (e))
VETRA_LAZY(kSsh, int, ssh_event_add_fd, (ssh_event e, socket_t fd, short events, ssh_event_callback cb, void* data),
           (e, fd, events, cb, data))
VETRA_LAZY(kSsh, int, ssh_event_remove_fd, (ssh_event e, socket_t fd), (e, fd))
VETRA_LAZY(kSsh, int, ssh_event_add_session, (ssh_event e, ssh_session s), (e, s))
VETRA_LAZY(kSsh, int, ssh_event_remove_session, (ssh_event e, ssh_session s), (e, s))
VETRA_LAZY(kSsh, int, ssh_event_dopoll, (ssh_event e, int timeout), (e, timeout))
