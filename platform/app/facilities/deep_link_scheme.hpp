#pragma once
// The program's URL scheme registered with the desktop: a desktop entry in the user's
// applications folder and the x-scheme-handler default in mimeapps.list (both through
// GIO, no shell). Also the URLs the process was launched with, and listeners for URLs
// delivered while it runs.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/json/json.hpp"

namespace vs::app {

struct SchemeRegistration {
  std::filesystem::path desktop_file;
  std::string desktop_id;
};

// Writes "<identifier>-handler.desktop" into $XDG_DATA_HOME/applications and makes it the
// default handler of x-scheme-handler/<scheme> ($XDG_CONFIG_HOME/mimeapps.list).
Result<SchemeRegistration> register_url_scheme(std::string_view scheme, std::string_view identifier,
                                               std::string_view app_name, const std::filesystem::path& executable);

// One argument of a desktop entry's Exec line, quoted where the format asks for it.
std::string desktop_exec_argument(std::string_view arg);

// Launch arguments that are links of `scheme` (case-insensitive scheme).
std::vector<std::string> scheme_urls(const std::vector<std::string>& args, std::string_view scheme);

class DeepLinkFacility final : public Facility {
 public:
  std::string_view name() const override { return "deep links"; }
  Status install(App& app) override;

  // Registers the context's scheme for this executable.
  Result<SchemeRegistration> register_scheme();
  // The URLs of the scheme this process was started with.
  std::vector<std::string> launch_urls() const;
  // Listeners of URLs delivered while the program runs (payload: a JSON array of URLs).
  // On Linux later URLs come through a second launch, so nothing calls deliver() today.
  void on_open_url(std::function<void(const json::Value& urls)> listener);
  void deliver(const json::Value& urls);

 private:
  App* app_ = nullptr;
  std::vector<std::function<void(const json::Value&)>> listeners_;
};

std::unique_ptr<DeepLinkFacility> make_deep_link_facility();

}  // namespace vs::app
