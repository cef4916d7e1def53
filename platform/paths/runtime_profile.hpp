#pragma once
// The one resolver of the per-user application data directory.
#include <filesystem>
#include <string_view>

#include "platform/error/error.hpp"

namespace runtime_profile {

inline constexpr std::string_view kAppIdentifier = "com.vornsorvel.app";

// The XDG data home (XDG_DATA_HOME when it holds an absolute path, else ~/.local/share).
vs::Result<std::filesystem::path> data_home();

// The data home joined with the application identifier.
vs::Result<std::filesystem::path> app_data_root(std::string_view identifier = kAppIdentifier);

}  // namespace runtime_profile
