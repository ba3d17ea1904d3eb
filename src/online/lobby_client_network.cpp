/*
 * Builds the lobby client with its threads, and publishes it to the match code as a connection and
 * as the sink for assert reports. One heap object holds all the parts between start and stop, and
 * its pointer also tells whether the client is running. Stopping withdraws both hooks before it
 * deletes what they lead to. The connection's tick runs the client's frame, then passes on any
 * crash upload address that a login left in it.
 */
#include "online/lobby_client_network.h"

#include <memory>

#include "base/log.h"
#include "match/network.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"
#include "online/lobby_settings.h"
#include "shell/crash_handler.h"
#include "shell/log.h"
#include "shell/startup.h"

namespace lobby {

bool (*RequestCrashUpload)(const char* url, const char* log_file) = [](const char* url, const char* log_file) {
  return exceptionhandler && exceptionhandler->RequestUpload(url, log_file);
};

void StartPendingCrashUploads(LobbyClient& c) {
  if (!c.HaveCrashdumpURL) return;
  // Cleared before the attempt, so an empty address or a missing helper is not tried again every
  // frame.
  c.HaveCrashdumpURL = false;
  if (c.CrashdumpURL.empty() || !RequestCrashUpload) return;
  if (!RequestCrashUpload(c.CrashdumpURL.c_str(), LogOutputFilename.c_str()))
    LogPrintf(0, "No crash reports sent: the crash helper is not there.\n");
}

void LobbyClientConnection::Tick() {
  c_->Tick();
  StartPendingCrashUploads(*c_);
}

namespace {

struct network_parts {
  talk_base::Thread worker, dns;
  std::unique_ptr<LobbyClient> client;
  std::unique_ptr<LobbyClientConnection> connection;
  bool wrapper_started = false;
};
network_parts* g_parts = nullptr;

void SendAssertToLobby(const char* text) {
  if (client) client->SendAssert(text);
}

}  // namespace

bool StartLobbyClient(const char* update_pathname) {
  if (g_parts) return true;
  auto parts = std::make_unique<network_parts>();
  if (!parts->worker.Start() || !parts->dns.Start()) {
    LogPrintf(0, "LobbyClient could not start its threads\n");
    return false;
  }
  // A wrapper that fails to start is not fatal: the client then gets null in its place.
  parts->wrapper_started = g_pJingleWrapper->Init(nullptr, "VelquistP2P", false);
  const std::string host = master_lobby_host_;
  // With no service name set, host "example" gives "lobby/example".
  const std::string service = master_lobby_service_name_.empty() ? "lobby/" + host : master_lobby_service_name_;
  parts->client = std::make_unique<LobbyClient>(
      CLIENT_VERSION[0], CLIENT_VERSION[1], CLIENT_VERSION[2], CLIENT_VERSION[3], lobby_client_first_flag_,
      talk_base::Thread::Current(), &parts->worker, &parts->dns, parts->wrapper_started ? g_pJingleWrapper : nullptr,
      host.c_str(), master_lobby_port_, service.c_str(), lobby_client_last_flag_);
  if (update_pathname && *update_pathname) parts->client->AdoptDownloadedUpdate(update_pathname);
  parts->connection = std::make_unique<LobbyClientConnection>(parts->client.get());
  client = parts->client.get();
  network::SetLobbyConnection(parts->connection.get());
  network::AssertReportSink = &SendAssertToLobby;
  // Until here the unique_ptr owns the parts, so the early return above frees them.
  g_parts = parts.release();
  return true;
}

void StopLobbyClient() {
  if (!g_parts) return;
  network::AssertReportSink = nullptr;
  network::SetLobbyConnection(nullptr);
  g_parts->connection.reset();
  g_parts->client.reset();  // clears `client`
  if (g_parts->wrapper_started) g_pJingleWrapper->Shutdown();
  g_parts->worker.Stop();
  g_parts->dns.Stop();
  delete g_parts;
  g_parts = nullptr;
}

}  // namespace lobby
