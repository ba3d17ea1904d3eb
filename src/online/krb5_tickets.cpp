// Service and user-to-user tickets, and the authentication contexts of the lobby login and of the
// peer authentication.
//
// Tickets are looked up in the credential cache on the main thread first; only when nothing
// usable is there does the KDC thread ask the KDC. The contexts carry fixed stand-in addresses
// (1.2.3.4 and 5.6.7.8, ports made of their first two bytes) instead of the real ones, which NAT
// and relays would change: both ends use the same values, mirrored, so KRB-PRIV messages check.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "online/async_krb5_wrapper.h"

namespace {

// Not const, because krb5_address points to its contents without const; InitAuthContext points
// straight into these arrays.
krb5_octet AddressA[4] = {1, 2, 3, 4};
krb5_octet AddressB[4] = {5, 6, 7, 8};

// match->second_ticket only borrows the bytes of the request's Ticket. Freed with the match, they
// would leave the request pointing at released memory.
void FreeMatchKeepingSecondTicket(krb5_context ctx, krb5_creds* match) {
  // The second ticket belongs to the request.
  match->second_ticket.length = 0;
  match->second_ticket.data = nullptr;
  krb5_free_cred_contents(ctx, match);
}

}  // namespace

// Callers poll by name: the first call starts the work, and later ones get
// KRB5_WRAPPER_EINPROGRESS until a result is there. In KDCRequests a null value marks work under
// way and a non-null one a finished request. The credentials handed out still belong to that
// request, so the caller must not free them. Only the name is the key: once a request has
// succeeded, a different `ticket` changes nothing.
krb5_error_code async_krb5_wrapper::GetCredsToServiceOrUser(const char* name, krb5_creds** creds,
                                                            const krb5_data* ticket, bool Retry) {
  ASSERT(OnMainThread() && main_thread_ctx);
  ASSERT(name);
  if (!name || !main_thread_ctx) return EINVAL;
  if (krb5_error_code err = Login(false)) return err;
  ASSERT(main_thread_cc);
  if (!main_thread_cc) return KRB5_FCC_NOFILE;

  kdc_request* req = nullptr;
  {
    std::lock_guard<std::mutex> hold(KDCRequestsLock);
    auto it = KDCRequests.find(name);
    if (it != KDCRequests.end()) {
      if (!it->second) return KRB5_WRAPPER_EINPROGRESS;
      kdc_request* done = it->second;
      if (done->Result == 0) {
        ASSERT(done->Creds);
        if (creds) *creds = done->Creds;
        return 0;
      }
      // A failure kept in the table is repeated until a caller passes Retry, so that polling does
      // not ask the KDC again on each call.
      if (!Retry) return done->Result;
      ASSERT(done->ServicePrinc && !done->Creds);
      // The retry reuses the request with its parsed principal, but takes the cache and keytab
      // names anew.
      req = done;
      req->Result = KRB5_WRAPPER_EINPROGRESS;
      req->CCacheName = CCacheName_;
      req->KeytabName = KeytabName_;
    }
    // Claims the name before the lock is let go, so that a second call during the unlocked look-up
    // below does not start the same work.
    KDCRequests[name] = nullptr;
  }

  krb5_error_code err = 0;
  if (!req) {
    req = NewRequest(name);
    err = krb5_parse_name(main_thread_ctx, name, &req->ServicePrinc);
    ASSERT(!err && req->ServicePrinc);
  }

  krb5_creds match;
  // Zeroed first, so that the clean-up below works whichever step fails.
  memset(&match, 0, sizeof match);
  if (!err) {
    err = krb5_copy_principal(main_thread_ctx, req->ServicePrinc, &match.server);
    ASSERT_MESSAGE(!err, "err: %d", err);
  }
  if (!err) {
    err = krb5_cc_get_principal(main_thread_ctx, main_thread_cc, &match.client);
    ASSERT_MESSAGE(!err, "err: %d", err);
  }
  // User-to-user: `ticket` is the other user's ticket-granting ticket, and the service ticket will
  // be sealed with its session key. The request keeps its own copy, because the KDC thread may
  // need it after this call has returned; a retry replaces the earlier copy.
  if (!err && ticket) {
    ASSERT(ticket->length && ticket->data);
    if (!ticket->length || !ticket->data) {
      err = EINVAL;
    } else {
      req->Options = KRB5_GC_USER_USER;
      krb5_free_data(main_thread_ctx, req->Ticket);
      req->Ticket = nullptr;
      err = krb5_copy_data(main_thread_ctx, ticket, &req->Ticket);
      if (!err) match.second_ticket = *req->Ticket;
    }
  }
  if (!err) {
    // KRB5_GC_CACHED restricts the look-up to the credential cache, so the main thread does not
    // wait for the network.
    err = krb5_get_credentials(main_thread_ctx, req->Options | KRB5_GC_CACHED, main_thread_cc, &match, &req->Creds);
    if (!err) {
      ASSERT(req->Creds);
      // A cached ticket that fails the time check is dropped and treated as not found, which sends
      // the request on to the KDC.
      if (CheckTicketTimes(main_thread_ctx, req->Creds->times, TicketMargin)) {
        krb5_free_creds(main_thread_ctx, req->Creds);
        req->Creds = nullptr;
        err = KRB5_CC_NOTFOUND;
      }
    }
  }
  FreeMatchKeepingSecondTicket(main_thread_ctx, &match);

  if (err == KRB5_CC_NOTFOUND) {
    ASSERT(!req->Creds);
    {
      std::lock_guard<std::mutex> hold(KDCRequestsLock);
      req->Generation = Generation_;
    }
    // From here on the request is the KDC thread's to change, so nothing below may touch it.
    Post(2, req);
    return KRB5_WRAPPER_EINPROGRESS;
  }
  std::lock_guard<std::mutex> hold(KDCRequestsLock);
  auto it = KDCRequests.find(name);
  ASSERT(it != KDCRequests.end());
  // A local error removes the entry instead of keeping it, so the next call starts afresh without
  // Retry.
  if (err) {
    if (it != KDCRequests.end()) {
      ASSERT(!it->second);
      KDCRequests.erase(it);
    }
    DestroyRequest(main_thread_ctx, req);
    return err;
  }
  req->Result = 0;
  KDCRequests[name] = req;
  if (creds) *creds = req->Creds;
  return 0;
}

// Works with the KDC thread's own context and cache handle, because a krb5_context must not be
// used by two threads at once. Failures go back through Reply as well: without a reply the name
// would stay marked as in progress.
void async_krb5_wrapper::KdcGetTicket(kdc_request* req) {
  ASSERT(req);
  if (!req) return;
  ASSERT(req->ServicePrinc && !req->Creds);
  if (!KdcOpen(req->CCacheName)) {
    req->Result = KRB5_CC_NOMEM;
    Reply(req);
    return;
  }
  krb5_creds match;
  memset(&match, 0, sizeof match);
  krb5_error_code err = krb5_copy_principal(kdc_thread_ctx, req->ServicePrinc, &match.server);
  ASSERT_MESSAGE(!err, "err: %d", err);
  if (!err) err = krb5_cc_get_principal(kdc_thread_ctx, kdc_thread_cc, &match.client);
  if (!err && req->Ticket) match.second_ticket = *req->Ticket;
  if (!err) {
    // The same look-up as on the main thread but without KRB5_GC_CACHED, so the library may now
    // ask the KDC.
    err = krb5_get_credentials(kdc_thread_ctx, req->Options, kdc_thread_cc, &match, &req->Creds);
    ASSERT(!err || !req->Creds);
  }
  FreeMatchKeepingSecondTicket(kdc_thread_ctx, &match);
  // The library may have made the cache file just now.
  if (req->CCacheName.rfind("FILE:", 0) == 0) chmod(req->CCacheName.c_str() + 5, 0600);
  req->Result = err;
  Reply(req);
}

krb5_error_code async_krb5_wrapper::InitAuthContext(bool initiator, krb5_auth_context* auth_con) {
  krb5_context ctx = main_thread_ctx;
  krb5_error_code err = krb5_auth_con_init(ctx, auth_con);
  if (err) {
    *auth_con = nullptr;
    return err;
  }
  // These flags replace the library's default of time stamps, so later messages are checked by
  // sequence number and do not depend on the two clocks agreeing.
  err = krb5_auth_con_setflags(ctx, *auth_con, KRB5_AUTH_CONTEXT_DO_SEQUENCE | KRB5_AUTH_CONTEXT_USE_SUBKEY);
  krb5_address a = {KV5M_ADDRESS, ADDRTYPE_INET, 4, AddressA};
  krb5_address b = {KV5M_ADDRESS, ADDRTYPE_INET, 4, AddressB};
  krb5_address a_port = {KV5M_ADDRESS, ADDRTYPE_IPPORT, 2, AddressA};
  krb5_address b_port = {KV5M_ADDRESS, ADDRTYPE_IPPORT, 2, AddressB};
  // The local address comes first, then the remote one: the initiator is A talking to B, the other
  // end B talking to A.
  if (!err) err = initiator ? krb5_auth_con_setaddrs(ctx, *auth_con, &a, &b) : krb5_auth_con_setaddrs(ctx, *auth_con, &b, &a);
  if (!err)
    err = initiator ? krb5_auth_con_setports(ctx, *auth_con, &a_port, &b_port)
                    : krb5_auth_con_setports(ctx, *auth_con, &b_port, &a_port);
  if (err) {
    krb5_auth_con_free(ctx, *auth_con);
    *auth_con = nullptr;
  }
  return err;
}

krb5_error_code async_krb5_wrapper::CreateClientAuthContext(krb5_auth_context* auth_con) {
  ASSERT(OnMainThread() && main_thread_ctx && auth_con);
  if (!main_thread_ctx || !auth_con) return EINVAL;
  krb5_error_code err = InitAuthContext(true, auth_con);
  ASSERT(!err && *auth_con);
  return err;
}

// The mirrored role: a context made here matches one from CreateClientAuthContext, not another
// made here.
krb5_error_code async_krb5_wrapper::CreateServerAuthContext(krb5_auth_context* auth_con) {
  ASSERT(OnMainThread() && main_thread_ctx && auth_con);
  if (!main_thread_ctx || !auth_con) return EINVAL;
  krb5_error_code err = InitAuthContext(false, auth_con);
  ASSERT(!err && *auth_con);
  return err;
}

// Without `tgt` this makes the initiating side. With it, it makes the accepting side: the caller
// gets our ticket-granting ticket to pass on, and the context gets that ticket's session key, with
// which the peer's service ticket will be sealed. On success the caller owns the ticket's bytes;
// on failure `tgt` is empty and the context null.
krb5_error_code async_krb5_wrapper::CreateUserToUserAuthContext(krb5_auth_context* auth_con, krb5_data* tgt) {
  ASSERT(OnMainThread() && main_thread_ctx && auth_con);
  if (!main_thread_ctx || !auth_con) return EINVAL;
  *auth_con = nullptr;
  if (!tgt) {
    krb5_error_code err = InitAuthContext(true, auth_con);
    ASSERT(!err && *auth_con);
    return err;
  }
  tgt->length = 0;
  tgt->data = nullptr;
  if (!main_thread_cc) {
    if (krb5_error_code err = krb5_cc_resolve(main_thread_ctx, CCacheName_.c_str(), &main_thread_cc)) {
      main_thread_cc = nullptr;
      return err;
    }
  }
  krb5_creds match, found;
  memset(&match, 0, sizeof match);
  memset(&found, 0, sizeof found);
  krb5_error_code err = krb5_cc_get_principal(main_thread_ctx, main_thread_cc, &match.client);
  if (err) return err;  // no cache or no principal: nothing to offer
  const krb5_data* realm = krb5_princ_realm(main_thread_ctx, match.client);
  ASSERT(realm);
  err = krb5_build_principal_ext(main_thread_ctx, &match.server, realm->length, realm->data, KRB5_TGS_NAME_SIZE,
                                 KRB5_TGS_NAME, realm->length, realm->data, 0);
  if (!err)
    err = krb5_cc_retrieve_cred(main_thread_ctx, main_thread_cc, KRB5_TC_SUPPORTED_KTYPES | KRB5_TC_MATCH_SRV_NAMEONLY,
                                &match, &found);
  // Kept apart because err is reused below, while `found` has contents to free whenever the
  // retrieval worked.
  bool have_found = !err;
  if (!err) err = InitAuthContext(false, auth_con);
  if (!err) {
    err = krb5_auth_con_setuseruserkey(main_thread_ctx, *auth_con, &found.keyblock);
    if (err) {
      krb5_auth_con_free(main_thread_ctx, *auth_con);
      *auth_con = nullptr;
    }
  }
  if (!err) {
    // Only the encoded ticket leaves: its session key stays in the cache and the context.
    *tgt = found.ticket;
    // The bytes now belong to the caller, so they are taken out of `found` before it is freed.
    found.ticket.length = 0;
    found.ticket.data = nullptr;
  }
  ASSERT_MESSAGE(!err, "err: %d", err);
  if (have_found) krb5_free_cred_contents(main_thread_ctx, &found);
  krb5_free_cred_contents(main_thread_ctx, &match);
  return err;
}

krb5_error_code async_krb5_wrapper::OpenServiceKeytab(krb5_keytab* pkt, const char* ServiceName, const char* path,
                                                      krb5_principal* principal) {
  ASSERT(OnMainThread() && main_thread_ctx);
  ASSERT(pkt && ServiceName);
  if (!pkt || !ServiceName || !main_thread_ctx) return EINVAL;
  *pkt = nullptr;
  if (principal) *principal = nullptr;
  const std::string file = path ? path : "lobby.keytab";
  struct stat st;
  // Resolving a keytab name does not open the file, so a missing one is caught here with a plain
  // ENOENT.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ENOENT;
  krb5_keytab kt = nullptr;
  krb5_error_code err = krb5_kt_resolve(main_thread_ctx, ("FILE:" + file).c_str(), &kt);
  if (err) return err;
  krb5_principal service = nullptr;
  err = krb5_parse_name(main_thread_ctx, ServiceName, &service);
  if (!err) {
    krb5_keytab_entry entry;
    // Version 0 and encryption type 0 accept any key of the service. The entry itself is not kept:
    // the look-up proves that the file can serve this name before it is handed out.
    err = krb5_kt_get_entry(main_thread_ctx, kt, service, 0, 0, &entry);
    if (!err) krb5_free_keytab_entry_contents(main_thread_ctx, &entry);
  }
  if (err) {
    krb5_free_principal(main_thread_ctx, service);
    krb5_kt_close(main_thread_ctx, kt);
    return err;
  }
  *pkt = kt;
  // The caller who asks for the principal must free it; the keytab is the caller's to close either
  // way.
  if (principal) {
    *principal = service;
  } else {
    krb5_free_principal(main_thread_ctx, service);
  }
  return 0;
}

// A name without a realm gets the default realm when parsed, and the realm takes part in the
// comparison. A name that cannot be parsed matches nothing.
bool async_krb5_wrapper::PrincipalIs(krb5_const_principal principal, const char* name) {
  ASSERT(OnMainThread() && main_thread_ctx);
  if (!principal || !name || !main_thread_ctx) return false;
  krb5_principal expected = nullptr;
  if (krb5_parse_name(main_thread_ctx, name, &expected)) return false;
  const bool same = krb5_principal_compare(main_thread_ctx, principal, expected);
  krb5_free_principal(main_thread_ctx, expected);
  return same;
}
