// The game's entry: hands start-up the services of the subsystems above the shell.
#include "frontend/front_end_switches.h"
#include "match/network.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_settings.h"
#include "shell/startup.h"
#include "world/portraits.h"

namespace {

void ApplyCommandLine(const command_line_second_pass& pass) {
  if (!pass.master_lobby_host.empty()) lobby::master_lobby_host_ = pass.master_lobby_host;
  if (pass.has_master_lobby_port) lobby::master_lobby_port_ = pass.master_lobby_port;
  if (!pass.master_lobby_service_name.empty()) lobby::master_lobby_service_name_ = pass.master_lobby_service_name;
  if (pass.lobby_client_first_flag) lobby::lobby_client_first_flag_ = true;
  if (pass.lobby_chooser) {
    lobby::lobby_client_last_flag_ = true;
    QuitToLobbyChooser = 1;
  }
  if (pass.verbose_network) VerboseNetwork = true;
  if (pass.keep_main_menu_quit) KeepQuitToMainMenu = 1;
  if (pass.match_menu_switch) MatchMenuSwitch = 1;
  if (pass.invite_at_once) InviteAtOnce = 1;
  if (pass.straight_to_update) StraightToUpdate = 1;
  if (pass.visible_sfx) VisibleSfx = 1;
}

}  // namespace

int main(int argc, char** argv) {
  startup_services services;
  services.apply_command_line = &ApplyCommandLine;
  services.krb5_initialize = &async_krb5_wrapper::Initialize;
  services.krb5_set_client_directory = [](const char* directory, const char* prefix) {
    if (auto* w = async_krb5_wrapper::Get()) w->SetClientDirectory(directory, prefix);
  };
  services.krb5_set_username = [](const char* name) {
    if (auto* w = async_krb5_wrapper::Get()) w->SetUsername(name);
  };
  services.krb5_delete_all_credentials = [] {
    if (auto* w = async_krb5_wrapper::Get()) w->DeleteAllCredentials();
  };
  services.krb5_shutdown = &async_krb5_wrapper::Shutdown;
  services.network_initialize = &network::Initialize;
  services.network_shutdown = &network::Shutdown;
  services.send_assert_report = &network::SendAssertReport;
  services.render_portraits = &character::RenderPortraits;
  return VelquistMain(argc, argv, services);
}
