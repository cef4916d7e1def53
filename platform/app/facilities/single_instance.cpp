#include "platform/app/facilities/single_instance.hpp"

namespace vs::app {

namespace {

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(SecondLaunchCallback callback) : callback_(std::move(callback)) {}
  std::string_view name() const override { return "single instance"; }

  Status install(App& app) override {
    if (!callback_) return fail("no second-launch callback given");
    // The framework asks GApplication for uniqueness once a handler is set (and not in
    // the automation mode); the remote side's plain arguments arrive here.
    AppHandle handle = app.handle();
    SecondLaunchCallback callback = callback_;
    app.set_second_launch_handler([handle, callback](std::vector<std::string> args) { callback(handle, args); });
    return {};
  }

 private:
  SecondLaunchCallback callback_;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SecondLaunchCallback callback) {
  return std::make_unique<SingleInstanceFacility>(std::move(callback));
}

}  // namespace vs::app
