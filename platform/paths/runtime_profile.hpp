#pragma once
// The one resolver of the per-user application data directory.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error/error.hpp"

namespace runtime_profile {

inline constexpr std::string_view kAppIdentifier = "com.vornsorvel.app";

// The XDG rule both programs share, from the two values as given (none: unset):
// XDG_DATA_HOME when it holds an absolute path (an empty or relative one is ignored),
// else the home folder joined with ".local/share" when that is an absolute path; none
// otherwise.
std::optional<std::filesystem::path> xdg_data_home(std::optional<std::string_view> xdg_data_home,
                                                   std::optional<std::string_view> home);

// The XDG data home of this process; a HOME that is unset or not absolute falls back
// to the password database's home folder.
vs::Result<std::filesystem::path> data_home();

// The data home joined with the application identifier.
vs::Result<std::filesystem::path> app_data_root(std::string_view identifier = kAppIdentifier);

}  // namespace runtime_profile
