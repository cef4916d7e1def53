#pragma once
#include <memory>

#include "desktop/ipc/command_table.hpp"
#include "platform/time/time.hpp"

namespace manager {

// Rows of the manager views, section tree, sources, KPI metrics and the portable view
// document. The KPI metrics run on the blocking pool; every other row on the main thread.
void register_manager_commands(vs::ipc::CommandTable& table);
// The same rows with the KPI metrics' "now" taken from `clock` (tests fix it).
void register_manager_commands(vs::ipc::CommandTable& table, std::shared_ptr<const vs::time::Clock> clock);

}  // namespace manager
