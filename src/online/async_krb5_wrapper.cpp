/*
 * Obtains Kerberos login tickets without stalling the caller's thread. CreateKeytab() turns a
 * password into a keytab file; Login() first looks for a usable ticket in the cache file and
 * otherwise posts a request to the KDC thread, which uses the keytab, fills the cache and hands
 * the request back through Replies for ProcessReplies() to file. KDCRequestsLock guards the
 * request table, the replies and Generation_; QueueLock guards Queue and Quit. The krb5 contexts
 * and cache handles have no lock, since each belongs to one thread. Changing the user or clearing
 * credentials raises Generation_, so answers to earlier requests are discarded.
 */
#include "online/async_krb5_wrapper.h"

#include <fcntl.h>
#include <profile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/assert.h"
#include "base/log.h"
#include "platform/platform.h"
#include "shell/data_directory.h"

namespace krb5_settings {
std::string Domain = "velquist.test";
std::string Realm;
std::string KdcHost = "localhost";
uint16_t KdcPort = 88;
}  // namespace krb5_settings

namespace {

async_krb5_wrapper* Singleton = nullptr;

constexpr const char* kEnctype = "aes256-cts-hmac-sha1-96";

std::string RealmSetting() {
  if (!krb5_settings::Realm.empty()) return krb5_settings::Realm;
  std::string realm = krb5_settings::Domain;
  // toupper() is undefined for negative values, which a plain char above 127 can be, hence the
  // cast. The default domain "velquist.test" gives "VELQUIST.TEST".
  for (char& c : realm) c = char(toupper(static_cast<unsigned char>(c)));
  return realm;
}

// Credential files hold keys and tickets: owner only, whatever the umask made of them.
void MakeOwnerOnly(const std::string& path) {
  // Takes a plain path without the "FILE:" type prefix. A krb5 name has to lose those five
  // characters first: substr(5) turns "FILE:./krb5-ann.ccache" into "./krb5-ann.ccache".
  if (!path.empty()) chmod(path.c_str(), 0600);
}

// The login name, lower-cased, until another user is chosen.
std::string DefaultUserName() {
  std::string out = platform::UserName();
  for (char& c : out) c = char(tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const char* const async_krb5_wrapper::LoginRequestName = " LOGIN ";

// --- lifetime ---

bool async_krb5_wrapper::Initialize() {
  ASSERT(!Singleton);
  if (!Singleton) Singleton = new async_krb5_wrapper();
  ASSERT(Singleton);
  return Singleton != nullptr;
}

async_krb5_wrapper* async_krb5_wrapper::Get() {
  ASSERT(!Singleton || Singleton->OnMainThread());
  return Singleton;
}

void async_krb5_wrapper::Shutdown() {
  // The destructor joins the KDC thread, so this can block until a KDC exchange already under way
  // has ended.
  delete Singleton;
  Singleton = nullptr;
}

async_krb5_wrapper::async_krb5_wrapper() : main_thread_(std::this_thread::get_id()) {
  // krb5 1.20 cannot add relations to a profile that has no file behind it, so the relations go
  // into a private file that only this process reads (with the secure flag: no krb5.conf, no
  // environment). It lives as long as the wrapper: contexts re-read it when it changes.
  char folder[] = "/tmp/velquist-krb5-XXXXXX";
  if (const char* tmp = getenv("TMPDIR"); tmp && *tmp) {
    std::string t = std::string(tmp) + "/velquist-krb5-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) ProfileFolder_ = buf.data();
  }
  if (ProfileFolder_.empty() && mkdtemp(folder)) ProfileFolder_ = folder;
  if (!ProfileFolder_.empty()) {
    ProfilePath_ = ProfileFolder_ + "/krb5.conf";
    // The profile library refuses a list in which no file exists, so an empty file is made first.
    // O_EXCL makes open() fail if the name is already taken.
    int fd = open(ProfilePath_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    profile_t profile = nullptr;
    const char* files[] = {ProfilePath_.c_str(), nullptr};
    long err = fd >= 0 ? profile_init_flags(files, 0, &profile) : long(errno);
    if (err) {
      LogKrb5Error(nullptr, krb5_error_code(err), "while initializing profile");
    } else {
      const std::string realm = RealmSetting();
      const std::string& domain = krb5_settings::Domain;
      const std::string kdc = krb5_settings::KdcHost + ":" + std::to_string(krb5_settings::KdcPort);
      const std::string dot_domain = "." + domain;
      // Each names array is a path that ends in a null pointer. With the default settings the path
      // "realms", "VELQUIST.TEST", "kdc" is given the value "localhost:88". The pointers refer to
      // the strings above, which must outlive the loop.
      struct relation {
        const char* names[4];
        const char* value;
      } relations[] = {
          {{"libdefaults", "default_realm", nullptr}, realm.c_str()},
          {{"libdefaults", "default_tkt_enctypes", nullptr}, kEnctype},
          {{"libdefaults", "default_tgs_enctypes", nullptr}, kEnctype},
          {{"libdefaults", "permitted_enctypes", nullptr}, kEnctype},
          {{"realms", realm.c_str(), "kdc", nullptr}, kdc.c_str()},
          {{"realms", realm.c_str(), "default_domain", nullptr}, domain.c_str()},
          {{"domain_realm", dot_domain.c_str(), nullptr}, realm.c_str()},
          {{"domain_realm", domain.c_str(), nullptr}, realm.c_str()},
      };
      for (const relation& r : relations) profile_add_relation(profile, const_cast<const char**>(r.names), r.value);
      // Until the flush the relations exist only in memory, while InitializeKrb5Context() reads
      // them from the file by path. A failed flush is only logged.
      err = profile_flush(profile);
      if (err) LogKrb5Error(nullptr, krb5_error_code(err), "while writing profile");
      profile_release(profile);
    }
  }
  verify(InitializeKrb5Context(&main_thread_ctx));
  SetClientDirectory(".", "krb5-");
  // SetClientDirectory() has just set this flag. Taking it back marks the folder as a mere
  // default, so that DeleteAllCredentials() deletes no files until a caller chooses one.
  DirectorySet_ = false;
  SetUsername(DefaultUserName().c_str());
  // The thread starts last because it reads ProfilePath_ without a lock, so that must be final by
  // now. While it is not running, the ClearCredentials() call inside SetUsername() skips its
  // message.
  kdc_thread = std::thread([this] { KdcThreadMain(); });
}

async_krb5_wrapper::~async_krb5_wrapper() {
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    Quit = true;
  }
  QueueSignal.notify_all();
  if (kdc_thread.joinable()) kdc_thread.join();
  // What the KDC thread never took, and what it finished but nobody collected.
  for (const message& m : Queue) DestroyRequest(main_thread_ctx, m.req);
  Queue.clear();
  {
    std::lock_guard<std::mutex> hold(KDCRequestsLock);
    for (auto& [name, req] : KDCRequests) DestroyRequest(main_thread_ctx, req);
    KDCRequests.clear();
    for (kdc_request* req : Replies) DestroyRequest(main_thread_ctx, req);
    Replies.clear();
  }
  if (main_thread_cc) krb5_cc_close(main_thread_ctx, main_thread_cc);
  if (main_thread_ctx) krb5_free_context(main_thread_ctx);
  std::error_code ec;
  if (!ProfileFolder_.empty()) std::filesystem::remove_all(ProfileFolder_, ec);
}

// The main thread is whichever thread ran the constructor.
bool async_krb5_wrapper::OnMainThread() const { return main_thread_ == std::this_thread::get_id(); }

bool async_krb5_wrapper::InitializeKrb5Context(krb5_context* out) {
  *out = nullptr;
  if (ProfilePath_.empty()) {
    LogKrb5Error(nullptr, ENOENT, "while initializing profile");
    return false;
  }
  profile_t profile = nullptr;
  const char* files[] = {ProfilePath_.c_str(), nullptr};
  long err = profile_init_flags(files, 0, &profile);
  if (err) {
    LogKrb5Error(nullptr, krb5_error_code(err), "while initializing profile");
    return false;
  }
  // The context copies the profile.
  krb5_error_code kerr = krb5_init_context_profile(profile, KRB5_INIT_CONTEXT_SECURE, out);
  profile_release(profile);
  if (kerr) {
    LogKrb5Error(nullptr, kerr, "while initializing context");
    *out = nullptr;
    return false;
  }
  return true;
}

// --- files and user ---

void async_krb5_wrapper::SetClientDirectory(const char* dir, const char* prefix) {
  ASSERT(dir);
  if (!dir) return;
  ClientDirectory_ = dir;
  ClientPrefix_ = prefix ? prefix : "";
  DirectorySet_ = true;
  RebuildFilenames();
}

void async_krb5_wrapper::SetUsername(const char* name) {
  ASSERT(name);
  if (!name || ClientUsername_ == name) return;
  // The old user's cache handle has to be closed before the names change: LookUpCachedTgt() reuses
  // an open handle, so it would go on reading the previous user's tickets. Setting the same name
  // again returns early and keeps all tickets.
  ClearCredentials(false, false);
  ClientUsername_ = name;
  RebuildFilenames();
}

// Must run after every change of folder, prefix or user. For folder ".", prefix "krb5-" and an
// escaped name of "ann" the keytab is "./krb5-ann.keytab" and CCacheName_ is
// "FILE:./krb5-ann.ccache".
void async_krb5_wrapper::RebuildFilenames() {
  const std::string base = ClientDirectory_ + "/" + ClientPrefix_ + EscapeUserName(ClientUsername_);
  KeytabFilename_ = base + ".keytab";
  CCacheFilename_ = base + ".ccache";
  CCacheName_ = "FILE:" + CCacheFilename_;
  KeytabName_ = "FILE:" + KeytabFilename_;
  KeytabWriteName_ = "WRFILE:" + KeytabFilename_;
}

// Drops the tickets in memory and gives both threads a fresh start; the flags also remove the
// current user's files. The main context is replaced, so a pointer taken earlier from context(),
// or credentials handed out from a request, must not be used afterwards.
void async_krb5_wrapper::ClearCredentials(bool DeleteCCacheFile, bool DeleteKeytabFile) {
  if (main_thread_ctx) {
    if (main_thread_cc) krb5_cc_close(main_thread_ctx, main_thread_cc);
    main_thread_cc = nullptr;
  }
  std::vector<kdc_request*> dropped;
  {
    std::lock_guard<std::mutex> hold(KDCRequestsLock);
    for (auto& [name, req] : KDCRequests)
      if (req) dropped.push_back(req);
    KDCRequests.clear();
    dropped.insert(dropped.end(), Replies.begin(), Replies.end());
    Replies.clear();
    // A request still in flight comes back with an old generation and is thrown away.
    ++Generation_;
  }
  // Requests are destroyed outside the lock but before the context is freed, because
  // DestroyRequest() needs the context to release their krb5 data.
  for (kdc_request* req : dropped) DestroyRequest(main_thread_ctx, req);
  if (main_thread_ctx) krb5_free_context(main_thread_ctx);
  main_thread_ctx = nullptr;
  verify(InitializeKrb5Context(&main_thread_ctx));
  std::error_code ec;
  if (DeleteKeytabFile) std::filesystem::remove(KeytabFilename_, ec);
  if (DeleteCCacheFile) std::filesystem::remove(CCacheFilename_, ec);
  // Only the KDC thread may close its own handle and context, so it is asked to by message.
  // Messages already queued are handled first, and the next login request makes it open both
  // again.
  if (kdc_thread.joinable()) Post(3, nullptr);
}

void async_krb5_wrapper::DeleteAllCredentials() {
  ASSERT(DirectorySet_ && !ClientDirectory_.empty());
  // An empty prefix would match every .keytab and .ccache file in the folder, so in that case
  // nothing is deleted from disk.
  if (!DirectorySet_ || ClientDirectory_.empty() || ClientPrefix_.empty()) {
    ClearCredentials(false, false);
    return;
  }
  ClearCredentials(true, true);
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> doomed;
  // Paths are collected first and removed afterwards, because whether a directory iterator notices
  // files removed during the walk is unspecified. If the folder cannot be opened, the iterator is
  // already at its end and the loop does nothing.
  for (const auto& entry : fs::directory_iterator(ClientDirectory_, ec)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    std::error_code fec;
    if (entry.is_regular_file(fec) && name.rfind(ClientPrefix_, 0) == 0 && (ext == ".keytab" || ext == ".ccache"))
      doomed.push_back(entry.path());
  }
  for (const fs::path& p : doomed) fs::remove(p, ec);
}

krb5_error_code async_krb5_wrapper::GetKeytabUsernames(std::vector<std::string>& names) {
  ASSERT(OnMainThread() && main_thread_ctx);
  ASSERT(!ClientDirectory_.empty());
  if (!main_thread_ctx || ClientDirectory_.empty()) return EINVAL;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(ClientDirectory_, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code fec;
    if (entry.is_regular_file(fec) && name.size() >= strlen("Velquist-.keytab") && name.rfind("Velquist-", 0) == 0 &&
        name.compare(name.size() - 7, 7, ".keytab") == 0)
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  krb5_error_code result = 0;
  for (const std::string& file : files) {
    krb5_keytab kt = nullptr;
    result = krb5_kt_resolve(main_thread_ctx, ("FILE:" + file).c_str(), &kt);
    if (result) continue;
    krb5_kt_cursor cursor;
    result = krb5_kt_start_seq_get(main_thread_ctx, kt, &cursor);
    if (!result) {
      krb5_keytab_entry entry;
      result = krb5_kt_next_entry(main_thread_ctx, kt, &entry, &cursor);
      if (!result) {
        char* name = nullptr;
        result = krb5_unparse_name_flags(main_thread_ctx, entry.principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &name);
        if (!result) names.push_back(name);
        krb5_free_unparsed_name(main_thread_ctx, name);
        verify(krb5_free_keytab_entry_contents(main_thread_ctx, &entry) == 0);
      }
      verify(krb5_kt_end_seq_get(main_thread_ctx, kt, &cursor) == 0);
    }
    verify(krb5_kt_close(main_thread_ctx, kt) == 0);
  }
  return result;
}

krb5_error_code async_krb5_wrapper::ReadUsernameFromKeytab() {
  ASSERT(OnMainThread() && main_thread_ctx);
  if (!main_thread_ctx) return EINVAL;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(KeytabFilename_, ec)) return ENOENT;
  krb5_keytab kt = nullptr;
  krb5_error_code err = krb5_kt_resolve(main_thread_ctx, KeytabName_.c_str(), &kt);
  if (err) return err;
  std::string name;
  krb5_kt_cursor cursor;
  err = krb5_kt_start_seq_get(main_thread_ctx, kt, &cursor);
  if (!err) {
    krb5_keytab_entry entry;
    err = krb5_kt_next_entry(main_thread_ctx, kt, &entry, &cursor);
    if (!err) {
      char* text = nullptr;
      err = krb5_unparse_name_flags(main_thread_ctx, entry.principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &text);
      if (!err) name = text;
      krb5_free_unparsed_name(main_thread_ctx, text);
      verify(krb5_free_keytab_entry_contents(main_thread_ctx, &entry) == 0);
    }
    verify(krb5_kt_end_seq_get(main_thread_ctx, kt, &cursor) == 0);
  }
  verify(krb5_kt_close(main_thread_ctx, kt) == 0);
  // SetUsername() may free and replace the main context, so the keytab opened with it has to be
  // closed before this.
  if (!err) SetUsername(name.c_str());
  return err;
}

krb5_error_code async_krb5_wrapper::CreateKeytab(const char* username, const char* password) {
  ASSERT(OnMainThread() && main_thread_ctx);
  ASSERT(username && password);
  if (!username || !password) return EINVAL;
  // The user is switched first so that the file names are the new user's when ClearCredentials()
  // deletes the files. That second call is needed because SetUsername() does nothing for an
  // unchanged name and otherwise leaves the files on disk.
  SetUsername(username);
  ClearCredentials(true, true);
  if (!main_thread_ctx) return EINVAL;

  krb5_keytab kt = nullptr;
  krb5_error_code err = krb5_kt_resolve(main_thread_ctx, KeytabWriteName_.c_str(), &kt);
  if (err) return err;
  ASSERT(kt);
  krb5_kt_cursor cursor;
  krb5_error_code seq = krb5_kt_start_seq_get(main_thread_ctx, kt, &cursor);
  verify(seq == ENOENT);
  if (seq == 0) krb5_kt_end_seq_get(main_thread_ctx, kt, &cursor);

  krb5_enctype* enctypes = nullptr;
  krb5_enctype enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
  verify(krb5_get_permitted_enctypes(main_thread_ctx, &enctypes) == 0);
  if (enctypes && enctypes[0]) enctype = enctypes[0];
  krb5_free_enctypes(main_thread_ctx, enctypes);
  ASSERT(enctype == ENCTYPE_AES256_CTS_HMAC_SHA1_96);

  krb5_keytab_entry entry;
  memset(&entry, 0, sizeof entry);
  krb5_data salt = {0, 0, nullptr};
  krb5_timestamp now = 0;
  err = krb5_parse_name(main_thread_ctx, username, &entry.principal);
  if (!err) err = krb5_timeofday(main_thread_ctx, &now);
  // The salt is derived from the realm and the name, so the same password gives a different key
  // for another spelling of the name. The KDC must use the same salt for the keys to match.
  if (!err) err = krb5_principal2salt(main_thread_ctx, entry.principal, &salt);
  if (!err) {
    // The password's bytes are used unchanged and never copied.
    krb5_data pw;
    pw.magic = KV5M_DATA;
    pw.length = unsigned(strlen(password));
    pw.data = const_cast<char*>(password);
    err = krb5_c_string_to_key(main_thread_ctx, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &pw, &salt, &entry.key);
  }
  if (!err) {
    entry.timestamp = now;
    entry.vno = 1;
    err = krb5_kt_add_entry(main_thread_ctx, kt, &entry);
    verify(err == 0);
  }
  if (entry.principal) verify(krb5_free_keytab_entry_contents(main_thread_ctx, &entry) == 0);
  krb5_free_data_contents(main_thread_ctx, &salt);
  verify(krb5_kt_close(main_thread_ctx, kt) == 0);
  MakeOwnerOnly(KeytabFilename_);
  return err;
}

// --- requests ---

kdc_request* async_krb5_wrapper::NewRequest(const std::string& name) {
  auto* req = new kdc_request;
  req->Name = name;
  req->CCacheName = CCacheName_;
  req->KeytabName = KeytabName_;
  return req;
}

void async_krb5_wrapper::DestroyRequest(krb5_context ctx, kdc_request* req) {
  if (!req) return;
  ASSERT(ctx);
  if (ctx) {
    krb5_free_principal(ctx, req->ServicePrinc);
    krb5_free_creds(ctx, req->Creds);
    krb5_free_data(ctx, req->Ticket);
  }
  delete req;
}

void async_krb5_wrapper::Post(int id, kdc_request* req) {
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    Queue.push_back({id, req});
  }
  QueueSignal.notify_one();
}

void async_krb5_wrapper::ProcessReplies() {
  std::vector<kdc_request*> stale;
  {
    std::lock_guard<std::mutex> hold(KDCRequestsLock);
    for (kdc_request* req : Replies) {
      auto it = KDCRequests.find(req->Name);
      // A reply is accepted only if it has the current generation and its table entry is still
      // waiting (null). A login posted at generation 2 that returns after ClearCredentials() made
      // it 3 is destroyed, even if a new login under the same name is in flight.
      if (req->Generation == Generation_ && it != KDCRequests.end() && !it->second) {
        it->second = req;
      } else {
        stale.push_back(req);
      }
    }
    Replies.clear();
  }
  for (kdc_request* req : stale) DestroyRequest(main_thread_ctx, req);
}

krb5_error_code async_krb5_wrapper::CheckTicketTimes(krb5_context ctx, const krb5_ticket_times& times,
                                                     krb5_deltat margin) {
  krb5_timestamp now = 0;
  if (krb5_error_code err = krb5_timeofday(ctx, &now)) return err;
  // 64-bit: end times past 2038 wrap in krb5_timestamp.
  const int64_t left = int64_t(uint32_t(times.endtime)) - int64_t(uint32_t(now));
  // With TicketMargin at 18000, a ticket with 17700 s left gives 300 and passes; with 17699 s left
  // it gives 301 and counts as expired. So a cached ticket is refused well before its real end.
  return int64_t(margin) - left > 300 ? KRB5KRB_AP_ERR_TKT_EXPIRED : 0;
}

// Looks for a usable TGT in the cache on the main thread. 0 with *client_out set when one is found;
// KRB5KRB_AP_ERR_TKT_EXPIRED (or the cache's error) otherwise, *client_out then set when the cache
// has a principal at all.
krb5_error_code async_krb5_wrapper::LookUpCachedTgt(krb5_principal* client_out) {
  *client_out = nullptr;
  if (!main_thread_cc) {
    if (krb5_error_code err = krb5_cc_resolve(main_thread_ctx, CCacheName_.c_str(), &main_thread_cc)) {
      main_thread_cc = nullptr;
      return err;
    }
  }
  krb5_principal client = nullptr;
  krb5_error_code err = krb5_cc_get_principal(main_thread_ctx, main_thread_cc, &client);
  if (err) return err;
  *client_out = client;
  krb5_creds match, found;
  memset(&match, 0, sizeof match);
  memset(&found, 0, sizeof found);
  match.client = client;
  const krb5_data* realm = krb5_princ_realm(main_thread_ctx, client);
  // Builds the name of the realm's own ticket-granting service: for realm R that is krbtgt/R@R.
  // The realm comes from the cached principal and not from the settings.
  err = krb5_build_principal_ext(main_thread_ctx, &match.server, realm->length, realm->data, KRB5_TGS_NAME_SIZE,
                                 KRB5_TGS_NAME, realm->length, realm->data, 0);
  verify(err == 0);
  if (!err)
    err = krb5_cc_retrieve_cred(main_thread_ctx, main_thread_cc, KRB5_TC_SUPPORTED_KTYPES | KRB5_TC_MATCH_SRV_NAMEONLY,
                                &match, &found);
  if (!err) {
    err = CheckTicketTimes(main_thread_ctx, found.times, TicketMargin);
    ASSERT(!err || err == KRB5KRB_AP_ERR_TKT_EXPIRED);
    krb5_free_cred_contents(main_thread_ctx, &found);
  }
  krb5_free_principal(main_thread_ctx, match.server);
  return err;
}

// Meant to be polled. The table answers first: a null entry means still in flight, a finished one
// gives its result. Without an entry the cache file decides between instant success and a new
// request to the KDC thread.
krb5_error_code async_krb5_wrapper::Login(bool Forget) {
  ASSERT(OnMainThread() && main_thread_ctx);
  if (!main_thread_ctx) return EINVAL;
  ProcessReplies();
  {
    std::lock_guard<std::mutex> hold(KDCRequestsLock);
    auto it = KDCRequests.find(LoginRequestName);
    if (it != KDCRequests.end()) {
      if (!it->second) return KRB5_WRAPPER_EINPROGRESS;
      krb5_error_code err = it->second->Result;
      ASSERT(err != KRB5_WRAPPER_EINPROGRESS);
      // Success stays in the table and answers later calls. A failure stays too unless Forget is
      // set, so without Forget the same error is returned until the credentials are cleared.
      if (err && Forget) {
        DestroyRequest(main_thread_ctx, it->second);
        KDCRequests.erase(it);
      }
      return err;
    }
  }

  // The cache may name another principal than the current user (a keytab copied under another
  // name). That name is adopted, which starts everything afresh for it, and the lookup is made
  // once more on the adopted user's own files.
  krb5_principal client = nullptr;
  krb5_error_code err = 0;
  // Suppose the user is "ann" but the cache names "bob". Pass 0 switches to "bob"; pass 1 opens
  // bob's own cache and keeps that lookup's result if it names "bob". The limit of two passes
  // means caches that name each other cannot loop.
  for (int pass = 0; pass < 2; ++pass) {
    err = LookUpCachedTgt(&client);
    if (!client) break;
    char* name = nullptr;
    krb5_error_code uerr = krb5_unparse_name_flags(main_thread_ctx, client, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &name);
    const std::string cache_user = uerr ? std::string() : std::string(name);
    krb5_free_unparsed_name(main_thread_ctx, name);
    krb5_free_principal(main_thread_ctx, client);
    client = nullptr;
    if (uerr) {
      err = uerr;
      break;
    }
    if (cache_user == ClientUsername_) break;
    if (pass == 1) {
      err = KRB5_CC_NOTFOUND;  // the adopted user's cache names yet another: fetch afresh
      break;
    }
    LogPrintf(0, "krb5: credential cache belongs to \"%s\", switching user\n", cache_user.c_str());
    SetUsername(cache_user.c_str());  // closes the handle; the next pass reopens it
  }

  auto* req = NewRequest(LoginRequestName);
  std::lock_guard<std::mutex> hold(KDCRequestsLock);
  auto it = KDCRequests.find(LoginRequestName);
  if (it != KDCRequests.end()) {
    ASSERT(!"shouldn't get here!");
    delete req;
    return it->second ? it->second->Result : KRB5_WRAPPER_EINPROGRESS;
  }
  if (err) {
    // Read after a possible user switch, which raises Generation_; a value taken earlier would
    // make ProcessReplies() discard the answer.
    req->Generation = Generation_;
    KDCRequests[LoginRequestName] = nullptr;
    // Post() takes QueueLock while KDCRequestsLock is held. Code that holds QueueLock must
    // therefore never take KDCRequestsLock, or the two threads could deadlock.
    Post(1, req);
    return KRB5_WRAPPER_EINPROGRESS;
  }
  req->Result = 0;
  KDCRequests[LoginRequestName] = req;
  return 0;
}

// --- KDC thread ---

void async_krb5_wrapper::KdcThreadMain() {
  for (;;) {
    message m;
    {
      std::unique_lock<std::mutex> hold(QueueLock);
      QueueSignal.wait(hold, [this] { return Quit || !Queue.empty(); });
      // Quit wins over waiting messages; the destructor frees what is left in Queue after the
      // join.
      if (Quit) break;
      m = Queue.front();
      Queue.pop_front();
    }
    OnMessage(m);
  }
  KdcRelease();
}

void async_krb5_wrapper::OnMessage(const message& msg) {
  switch (msg.id) {
    case 1:
      KdcGetInitialTicket(msg.req);
      break;
    case 2:
      KdcGetTicket(msg.req);
      break;
    case 3:
      ASSERT(!msg.req);
      KdcRelease();
      break;
    default:
      break;
  }
}

void async_krb5_wrapper::KdcRelease() {
  if (kdc_thread_cc) krb5_cc_close(kdc_thread_ctx, kdc_thread_cc);
  kdc_thread_cc = nullptr;
  if (kdc_thread_ctx) krb5_free_context(kdc_thread_ctx);
  kdc_thread_ctx = nullptr;
  kdc_thread_cc_name_.clear();
}

bool async_krb5_wrapper::KdcOpen(const std::string& ccache_name) {
  if (kdc_thread_cc && kdc_thread_cc_name_ != ccache_name) {
    krb5_cc_close(kdc_thread_ctx, kdc_thread_cc);
    kdc_thread_cc = nullptr;
  }
  if (!kdc_thread_ctx) verify(InitializeKrb5Context(&kdc_thread_ctx));
  if (!kdc_thread_ctx) return false;
  if (!kdc_thread_cc) {
    krb5_error_code err = krb5_cc_resolve(kdc_thread_ctx, ccache_name.c_str(), &kdc_thread_cc);
    ASSERT_MESSAGE(!err, "err: %d", err);
    if (err) {
      kdc_thread_cc = nullptr;
      return false;
    }
    kdc_thread_cc_name_ = ccache_name;
  }
  return true;
}

void async_krb5_wrapper::Reply(kdc_request* req) {
  std::lock_guard<std::mutex> hold(KDCRequestsLock);
  // Once the lock is released the main thread owns the request and may delete it at any moment, so
  // the KDC thread must not touch it after Reply().
  Replies.push_back(req);
}

void async_krb5_wrapper::KdcGetInitialTicket(kdc_request* req) {
  ASSERT(req);
  if (!req) return;
  if (!KdcOpen(req->CCacheName)) {
    // Even a failure to open must be replied; otherwise the table entry would stay null and
    // Login() would go on reporting that the request is in progress.
    req->Result = KRB5_CC_NOMEM;
    Reply(req);
    return;
  }
  krb5_keytab kt = nullptr;
  krb5_error_code err = krb5_kt_resolve(kdc_thread_ctx, req->KeytabName.c_str(), &kt);
  krb5_keytab_entry entry;
  memset(&entry, 0, sizeof entry);
  bool have_entry = false;
  if (!err) {
    krb5_kt_cursor cursor;
    err = krb5_kt_start_seq_get(kdc_thread_ctx, kt, &cursor);
    if (!err) {
      // The keytab's first entry supplies the principal, so the ticket is asked for whoever the
      // keytab was made for, whatever name the file carries.
      err = krb5_kt_next_entry(kdc_thread_ctx, kt, &entry, &cursor);
      have_entry = !err;
      verify(krb5_kt_end_seq_get(kdc_thread_ctx, kt, &cursor) == 0);
    }
  }
  if (!err) {
    krb5_get_init_creds_opt* options = nullptr;
    verify(krb5_get_init_creds_opt_alloc(kdc_thread_ctx, &options) == 0);
    // With this option the library writes the ticket into the cache itself, which is why creds is
    // freed unused below.
    if (options) verify(krb5_get_init_creds_opt_set_out_ccache(kdc_thread_ctx, options, kdc_thread_cc) == 0);
    krb5_creds creds;
    memset(&creds, 0, sizeof creds);
    err = krb5_get_init_creds_keytab(kdc_thread_ctx, &creds, entry.principal, kt, 0, nullptr, options);
    if (!err) krb5_free_cred_contents(kdc_thread_ctx, &creds);
    krb5_get_init_creds_opt_free(kdc_thread_ctx, options);
  }
  if (have_entry) verify(krb5_free_keytab_entry_contents(kdc_thread_ctx, &entry) == 0);
  if (kt) krb5_kt_close(kdc_thread_ctx, kt);
  // The library made the cache; it holds tickets.
  if (!err) MakeOwnerOnly(req->CCacheName.substr(5));
  req->Result = err;
  Reply(req);
}

// --- logging and errors ---

bool async_krb5_wrapper::IsBadUserOrPassword(krb5_error_code err) {
  // Errors outside this list, such as an unreachable KDC, say nothing about the password and give
  // false, so they must not cost the user the keytab.
  switch (err) {
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KRB_AP_ERR_BAD_INTEGRITY:
    case KRB5_PREAUTH_FAILED:
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KDC_ERR_KEY_EXP:
      return true;
    default:
      return false;
  }
}

void async_krb5_wrapper::LogError(krb5_error_code err, const char* what) {
  ASSERT(OnMainThread() && main_thread_ctx);
  LogKrb5Error(main_thread_ctx, err, what);
}

void async_krb5_wrapper::LogKrb5Error(krb5_context ctx, krb5_error_code err, const char* what) {
  // ctx may be null, as when no context could be made yet; the library then falls back to its
  // general text for the code. The message must be freed with the same ctx.
  const char* emsg = krb5_get_error_message(ctx, err);
  ASSERT(emsg);
  LogPrintf(0, "krb5: %s (%d) %s\n", emsg ? emsg : "?", int(err), what ? what : "");
  if (emsg) krb5_free_error_message(ctx, emsg);
}
