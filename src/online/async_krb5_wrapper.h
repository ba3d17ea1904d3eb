// The Kerberos wrapper: the one object through which the game uses Kerberos 5.
//
// It keeps the player's long-term key in a keytab made from the typed password, gets the
// ticket-granting ticket and service and user-to-user tickets from the KDC, and builds the
// authentication contexts the lobby client uses (AP-REQ / AP-REP / KRB-PRIV with fixed stand-in
// addresses). Every public operation runs on the main thread and returns at once: one that needs
// the KDC hands a request to the wrapper's own KDC thread and returns EINPROGRESS (10036) until
// the answer is in; the caller asks again on a later frame.
//
// Requests live in a table keyed by name (" LOGIN " for the ticket-granting ticket, else the
// principal asked for). An entry is absent, in flight (null: the request belongs to the KDC
// thread) or finished (the request with its result). Finished requests come back through a reply
// queue that ProcessReplies() empties into the table; every poll empties it first too, so a
// caller never waits on the frame's drain. Each thread has its own krb5 context and cache handle;
// the lock is never held across a krb5 call that may reach the KDC or the disk.
//
// Secrets: the keytab is as good as the password. Keytab and credential cache are written 0600
// in the data folder (made 0700 by start-up); no password or key ever reaches the log. Contexts
// read no configuration file or environment: realm, domain and KDC come from the settings below
// through a private profile written by the wrapper.
#pragma once

#include <krb5.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Where the KDC is. Read when the wrapper is made (Initialize); realm empty means the domain in
// upper case. The port is separate so that a throw-away KDC can run on a high loopback port.
namespace krb5_settings {
extern std::string Domain;   // default "velquist.test"
extern std::string Realm;    // default empty: upper-cased Domain
extern std::string KdcHost;  // default "localhost"
extern uint16_t KdcPort;     // default 88
}  // namespace krb5_settings

// The result of an operation whose KDC request is still pending.
constexpr krb5_error_code KRB5_WRAPPER_EINPROGRESS = 10036;

struct kdc_request {
  krb5_error_code Result = KRB5_WRAPPER_EINPROGRESS;
  std::string Name;
  krb5_principal ServicePrinc = nullptr;
  krb5_creds* Creds = nullptr;
  krb5_data* Ticket = nullptr;
  krb5_flags Options = 0;
  // Filled on the main thread when posted, so the KDC thread never reads the wrapper's strings.
  std::string CCacheName;
  std::string KeytabName;
  uint64_t Generation = 0;
};

class async_krb5_wrapper {
 public:
  // The one instance the game uses.
  static bool Initialize();
  static async_krb5_wrapper* Get();
  static void Shutdown();

  // Further instances are for tests that play two users in one process.
  async_krb5_wrapper();
  ~async_krb5_wrapper();
  async_krb5_wrapper(const async_krb5_wrapper&) = delete;
  async_krb5_wrapper& operator=(const async_krb5_wrapper&) = delete;

  // --- files and user ---
  void SetClientDirectory(const char* dir, const char* prefix);
  // Another name drops every ticket in memory; files stay on disk.
  void SetUsername(const char* name);
  krb5_error_code GetKeytabUsernames(std::vector<std::string>& names);
  // ENOENT when the current user has no keytab file.
  krb5_error_code ReadUsernameFromKeytab();
  // A fresh keytab (one AES256 key, kvno 1) for the user, replacing the old keytab and cache.
  krb5_error_code CreateKeytab(const char* username, const char* password);
  void ClearCredentials(bool DeleteCCacheFile, bool DeleteKeytabFile);
  // Removes this program's credential files (named with the prefix) in the data folder; refuses
  // while the folder was never set, so nothing in the working folder is touched.
  void DeleteAllCredentials();

  // --- tickets ---
  // The ticket-granting ticket: 0 when a usable one is cached, EINPROGRESS while the KDC is asked.
  // With Forget a failure is reported once, and the next call starts afresh.
  krb5_error_code Login(bool Forget);
  // A service ticket (ticket null) or a user-to-user ticket to the user `name` (ticket = that
  // user's ticket-granting ticket). *creds stays the wrapper's until credentials are cleared.
  krb5_error_code GetCredsToServiceOrUser(const char* name, krb5_creds** creds, const krb5_data* ticket,
                                          bool Retry);
  // Moves finished KDC requests into the table. For the frame's drain; the polls call it too.
  void ProcessReplies();

  // --- authentication contexts (the caller frees them with krb5_auth_con_free on context()) ---
  krb5_error_code CreateClientAuthContext(krb5_auth_context* auth_con);
  // tgt null: initiator. tgt given: acceptor keyed with the own TGT's session key; *tgt gets the
  // encoded TGT (the ticket only, never its key) for the other player; the caller frees it.
  krb5_error_code CreateUserToUserAuthContext(krb5_auth_context* auth_con, krb5_data* tgt);
  krb5_error_code CreateServerAuthContext(krb5_auth_context* auth_con);
  // path null means "lobby.keytab". ENOENT when missing; else the keytab and, when asked, the
  // service principal, provided the keytab holds a key for it.
  krb5_error_code OpenServiceKeytab(krb5_keytab* kt, const char* ServiceName, const char* path,
                                    krb5_principal* principal);

  // True when `principal` is the user or service `name` (the default realm applies to a name
  // without one); the realm is compared too.
  bool PrincipalIs(krb5_const_principal principal, const char* name);

  // Unknown user or wrong password, also against a KDC that wants pre-authentication: the login
  // screens then ask again and drop the keytab made from that password.
  static bool IsBadUserOrPassword(krb5_error_code err);

  // --- logging ---
  void LogError(krb5_error_code err, const char* what);
  static void LogKrb5Error(krb5_context ctx, krb5_error_code err, const char* what);

  // A ticket counts as expired when now + margin - end > 300 s (the clock skew allowed).
  static krb5_error_code CheckTicketTimes(krb5_context ctx, const krb5_ticket_times& times, krb5_deltat margin);
  static constexpr krb5_deltat TicketMargin = 18000;

  // The main thread's context, for the lobby client's own krb5 calls.
  krb5_context context() const { return main_thread_ctx; }
  const std::string& ClientUsername() const { return ClientUsername_; }
  const std::string& KeytabFilename() const { return KeytabFilename_; }
  const std::string& CacheFilename() const { return CCacheFilename_; }

  static const char* const LoginRequestName;

 private:
  struct message {
    int id;
    kdc_request* req;
  };

  bool OnMainThread() const;
  bool InitializeKrb5Context(krb5_context* out);
  void RebuildFilenames();
  void Post(int id, kdc_request* req);
  void KdcThreadMain();
  void OnMessage(const message& msg);
  void KdcGetInitialTicket(kdc_request* req);
  void KdcGetTicket(kdc_request* req);
  bool KdcOpen(const std::string& ccache_name);
  void KdcRelease();
  void Reply(kdc_request* req);
  kdc_request* NewRequest(const std::string& name);
  static void DestroyRequest(krb5_context ctx, kdc_request* req);
  krb5_error_code LookUpCachedTgt(krb5_principal* client_out);
  krb5_error_code InitAuthContext(bool initiator, krb5_auth_context* auth_con);

  std::thread::id main_thread_;
  krb5_context main_thread_ctx = nullptr;
  krb5_ccache main_thread_cc = nullptr;
  krb5_context kdc_thread_ctx = nullptr;
  krb5_ccache kdc_thread_cc = nullptr;
  std::string kdc_thread_cc_name_;

  std::string ClientUsername_;
  std::string ClientDirectory_;
  std::string ClientPrefix_;
  bool DirectorySet_ = false;
  std::string CCacheFilename_, KeytabFilename_, CCacheName_, KeytabName_, KeytabWriteName_;

  // The private profile every context is made from.
  std::string ProfileFolder_;
  std::string ProfilePath_;

  std::mutex KDCRequestsLock;
  std::map<std::string, kdc_request*> KDCRequests;
  std::vector<kdc_request*> Replies;
  uint64_t Generation_ = 1;

  std::mutex QueueLock;
  std::condition_variable QueueSignal;
  std::deque<message> Queue;
  bool Quit = false;
  std::thread kdc_thread;
};
