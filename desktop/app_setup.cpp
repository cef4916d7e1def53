#include "desktop/app_setup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app_config.hpp"
#include "desktop/assets/embedded_assets.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/migration.hpp"
#include "desktop/endpoints.hpp"
#include "desktop/ipc/command_table.hpp"
#include "desktop/ipc/registrars.hpp"
#include "desktop/sync_state.hpp"
#include "platform/app/builtin_ops.hpp"
#include "platform/app/facilities/single_instance.hpp"
#include "platform/app/facilities/updater.hpp"
#include "platform/paths/runtime_profile.hpp"
#include "platform/log/log.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/sync.hpp"
#include "desktop/db/workspaces/demo_data.hpp"
#include "desktop/db/notes/commands.hpp"
#include "desktop/deep_links.hpp"
#include "desktop/deep_links_setup.hpp"
#include "desktop/auth/oauth.hpp"
#include "desktop/raycast_bridge/server.hpp"
#include "ledger/db_faults.hpp"

namespace desktop {

namespace {

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;  // 8 MiB
constexpr int kStartupFailureCode = 101;
constexpr int kAutomationRefusedCode = 1;

// Our own flag for the WebDriver tests. It allows automation and lets several copies run;
// nothing else (no environment variable) turns it on.
constexpr std::string_view kAutomationFlag = "--automation";
// Test-hook builds only: automation that stays the one instance on the test's private bus,
// so that a second launch brings its link here as it would to a user's copy.
constexpr std::string_view kAutomationSingleInstanceFlag = "--automation-single-instance";

// Start-up can block for as long as the Secret Service takes to answer (a first-run
// "new keyring" prompt, a service that never replies), and the window loop's signal
// handlers only run when the loop turns again. Until the setup step has returned,
// SIGTERM and SIGINT end the process at once, with the shell's status for the signal;
// nothing has started yet that a cut-off would damage (SQLite and the token file are
// written to survive a crash).
extern "C" void exit_during_startup(int sig) { _exit(128 + sig); }

void exit_on_signals() {
  struct sigaction act {};
  act.sa_handler = exit_during_startup;
  sigemptyset(&act.sa_mask);
  for (int sig : {SIGINT, SIGTERM}) sigaction(sig, &act, nullptr);
}

struct ConfigJob {
  std::optional<vs::Result<vs::app::AppContext>> result;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->result.emplace(generate_context(desktop_assets::embedded_assets()));
  } catch (const std::exception& e) {
    job->result.emplace(vs::fail(e.what()));
  }
  return nullptr;
}

// The generated context is built once on a thread of its own with an 8 MiB stack, and
// joined; 101 ends the process when that fails.
std::optional<vs::app::AppContext> context_on_config_thread() {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
                 pthread_create(&thread, &attr, build_config, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    vs::log::line("unable to create thread with 8MiB stack");
    return std::nullopt;
  }
  pthread_setname_np(thread, "vs-app-config");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    vs::log::linef("the generated application context failed during creation: {}",
                   job.result ? job.result->error().message : std::string("no result"));
    return std::nullopt;
  }
  return std::move(**job.result);
}

std::optional<db::KeptConnection>& kept_connection() {
  static std::optional<db::KeptConnection> kept;
  return kept;
}

}  // namespace

// A full disk or a file that is no database ends start-up with what to do about it, in a
// dialog as well as on stderr: the program has no window to say it in otherwise.
static vs::Status told(vs::app::App& app, vs::Status status) {
  if (!status && db_faults::is_explained(status.error())) {
    app.run_error_dialog("Vorn Sorvel cannot start", status.error().message);
  }
  return status;
}

vs::Status setup(vs::app::App& app) {
  const vs::app::AppHandle handle = app.handle();

  // 1. Database state: the data directory (created with its parents) and the file in it.
  auto db = DbState::create();
  if (!db) return told(app, std::unexpected(db.error()));
  auto db_state = std::make_shared<DbState>(std::move(*db));

  // 2. The whole schema, applied again at every start.
  VS_TRY(told(app, db::migration::init_db(db_state->path)));
  // Held until the exit event, so that no command's own connection is the last to close.
  if (auto kept = db::KeptConnection::open(db_state->path)) {
    kept_connection() = std::move(*kept);
  } else {
    vs::log::linef("the database connection kept for the run could not be opened: {}", kept.error().message);
  }
  // Every later connection to the file comes from the pool.
  db::pool_connections(db_state->path);

  // 3-4. The token store's master key, then the move of tokens older versions kept in
  // workspace configurations.
  VS_TRY_DECL(auto tokens, secure_tokens::TokenStore::at_app_data_root());
  VS_TRY(secure_tokens::init_oauth_store_master_key(tokens));
  VS_TRY(secure_tokens::migrate_legacy_oauth_tokens_to_store(tokens, db_state->path));
  auto token_store = std::make_shared<secure_tokens::TokenStore>(std::move(tokens));

  // 5. The online flag and the wake signal, the very objects the sync loop gets.
  auto online = std::make_shared<NetworkOnlineState>();
  auto wake = std::make_shared<SyncWakeState>();
  // A detached thread; only its creation can fail, and that stops the program.
  VS_TRY(sync_engine::start_sync_loop(db_state, handle, online, wake));

  // 6. Shared state, in its fixed order; the launcher bridge's manager comes last.
  handle.manage(db_state);
  handle.manage(online);
  handle.manage(wake);
  handle.manage(std::make_shared<deep_links::PendingDeepLinksState>());
  handle.manage(std::make_shared<auth::OAuthState>());
  // The login starts open the authorize page through the URL opener facility.
  auth::set_url_opener([&app](const std::string& url) -> vs::Status {
    if (app.facility(vs::app::Slot::url_opener) == nullptr) return vs::fail("the URL opener facility is not installed");
    return app.open_external(url);
  });
  // Before the launch URLs are routed: one of them may be the callback.
  deep_links::set_oauth_callback_handler(
      [](const vs::app::AppHandle& h, const std::string& link) { auth::handle_oauth_callback(h, link); });
  handle.manage(token_store);  // how commands holding the application handle reach the store
  // seed_dummy_data looks this up to write the demo notes before the manager view.
  handle.manage(std::make_shared<db::DemoNotesSeederState>(
      db::DemoNotesSeederState{[](vs::sqlite::Connection& conn, std::string_view workspace_id) {
        return db::commands::seed_demo_brimel_entries(conn, workspace_id);
      }}));
  handle.manage(std::make_shared<raycast_bridge::RaycastBridgeManager>(handle, db_state));

  // 7. Launcher bridge autostart (logged, never fatal). A start that fails is left to the
  // server thread's own line.
  if (auto started = raycast_bridge::maybe_start_from_settings(handle); !started) {
    vs::log::linef("raycast bridge autostart failed: {}", started.error().message);
  }
  // 8-10. Scheme registration (logged, never fatal), open-URL notifications, launch URLs.
  deep_links::start_routing(app);
  return {};
}

void on_run_event(const vs::app::AppHandle& app, const vs::app::RunEvent& event) {
  if (event.kind != vs::app::RunEventKind::exit) return;
  // The bridge's thread is waited for, so its port is free once the program has ended.
  if (auto bridge = app.state<raycast_bridge::RaycastBridgeManager>()) bridge->stop_server();
  // The process ends in _Exit, which runs no destructor: the idle connections close
  // first, so that the kept one's close is the last and folds the log back.
  db::stop_pooling();
  if (kept_connection()) kept_connection()->close();
}

// Updates only a user install: it needs the data folder and where this program lies.
std::unique_ptr<vs::app::Facility> make_updater() {
  vs::app::updater::FacilityOptions options;
  options.http = endpoints::http_client_options();
  if (auto root = runtime_profile::app_data_root()) options.app_data_root = *root;
  std::error_code ec;
  options.executable = std::filesystem::canonical("/proc/self/exe", ec);
  return vs::app::updater::make_updater_facility(std::move(options));
}

int run(int argc, char** argv) {
  exit_on_signals();  // until the loop takes them over after the setup step
  bool automation = false;
  std::vector<std::string> launch_args;
  bool unique_in_automation = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == kAutomationFlag) {
      automation = true;
    } else if (argv[i] == kAutomationSingleInstanceFlag && endpoints::test_hooks_enabled()) {
      automation = true;
      unique_in_automation = true;
    } else {
      launch_args.emplace_back(argv[i]);
    }
  }

  // The dispatcher: every subsystem's rows, checked before anything opens.
  auto table = std::make_shared<vs::ipc::CommandTable>();
  register_all_commands(*table);
  if (!table->problems().empty()) {
    vs::log::linef("error while building vorn-sorvel: {}", table->problems().front());
    return kStartupFailureCode;
  }

  vs::app::AppBuilder builder;
  // Facilities in their fixed order; a slot whose subsystem is not built stays empty:
  // single instance, dialogs, shell, updater, URL opener, deep links, key-value store,
  // window state, global shortcuts.
  builder.facility(vs::app::Slot::shell, vs::app::make_shell_facility());
  builder.facility(vs::app::Slot::url_opener, vs::app::make_url_opener_facility());
  builder.facility(vs::app::Slot::updater, make_updater());
  // Single instance, dialogs, deep links, window state, global shortcuts.
  deep_links::install_facilities(builder);
  builder.invoke_handler([table](vs::app::Invocation& inv, const vs::app::AppHandle& app) {
    return table->dispatch(inv, app);
  });
  builder.setup(setup);
  builder.signals_after_setup(true);
  builder.automation(automation);
  builder.unique_in_automation(unique_in_automation);
  builder.launch_args(std::move(launch_args));

  auto context = context_on_config_thread();
  if (!context) return kStartupFailureCode;

  // An automated copy beside the user's would run a second sync loop and bridge on the
  // same database. Test-hook builds run such copies on purpose, each in its own folders.
  if (automation && !endpoints::test_hooks_enabled() && vs::app::instance_running(context->info.identifier)) {
    vs::log::line("[vorn-sorvel] --automation refused: Vorn Sorvel is already running; quit it first");
    return kAutomationRefusedCode;
  }

  auto app = builder.build(std::move(*context));
  if (!app) {
    vs::log::linef("error while building vorn-sorvel: {}", app.error().message);
    return kStartupFailureCode;
  }
  deep_links::install_after_build(**app);
  int code = (*app)->run(on_run_event);
  // The process ends here. Work still running on the async runtime (a network call, say) is
  // cut off, as the detached sync thread is, rather than holding the exit up while the
  // runtime joins its threads.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace desktop
