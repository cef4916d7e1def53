#pragma once
// The application context the program is built from: identity, the main window, the
// permission set of the built-in operations, the embedded front end, the deep-link scheme,
// the updater and the sidecar. Fixed at build time; nothing is read at run time.
#include "platform/app/app.hpp"
#include "platform/error/error.hpp"
#include "vs/version.hpp"

namespace desktop {

inline constexpr const char* kProductName = "Vorn Sorvel";
inline constexpr const char* kAppVersion = VS_VERSION;
inline constexpr const char* kAppIdentifier = "com.vornsorvel.app";
inline constexpr const char* kDeepLinkScheme = "vornsorvel";
// The names the window framework uses on the product's behalf: the own pages' scheme, the
// page's message handler and client object (web/src/lib reads both), the log prefix.
inline constexpr const char* kPageScheme = "vornsorvel-app";
inline constexpr const char* kIpcHandler = "vornIpc";
inline constexpr const char* kPageGlobal = "__VORN_SORVEL__";
inline constexpr const char* kProgramName = "vorn-sorvel";
inline constexpr const char* kDevServerUrl = "http://127.0.0.1:17420";
inline constexpr const char* kMcpSidecar = "bin/vorn-sorvel-mcp";

// The built-in operations the pages may call (module|operation names, IPC.md).
vs::app::PermissionSet permission_set();

// Validates the build settings; an invalid one (a version that is not semantic, an
// updater endpoint that is not HTTPS, a key of the wrong form) fails.
vs::Result<vs::app::AppContext> generate_context(vs::app::AssetTable assets);

// The updater key's form: base64 of a minisign public key file (a comment line and the
// key line), 152 characters. Empty means the build has no updater configured.
vs::Status check_updater_key(std::string_view key);

}  // namespace desktop
