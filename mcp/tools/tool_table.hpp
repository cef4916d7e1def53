#pragma once
// Every tool of the server, declared once: its name, the description the assistant
// reads, its argument record and its handler. The catalogue ("tools/list"), the dispatch
// by name and the argument checks of "tools/call" are all read from this one table.
#include <span>
#include <string_view>

#include "mcp/args.hpp"
#include "mcp/tools/common.hpp"

namespace mcp::tools {

using ToolFn = vs::Result<Json> (*)(Call&);

enum class ArgsUse {
  ignored,  // any value, null included, is accepted and not looked at
  strict,   // undecodable arguments fail the call with the decoder's message
  lenient,  // undecodable arguments count as no field given
};

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  RecordSpec args;  // no fields for tools without arguments
  ArgsUse use;
  // Reads the live workspaces before the arguments are looked at.
  bool reads_allowed;
  // With no live workspace the answer is [] at once, whatever the arguments hold.
  bool empty_list_without_workspace;
  ToolFn run;
};

// In catalogue order.
std::span<const ToolSpec> tool_table();
const ToolSpec* find_tool(std::string_view name);

}  // namespace mcp::tools
