/*
 * Turns the tool table into the JSON list that clients see. It reads the same FieldSpec entries
 * that decode_args takes, so names and required flags come from one place, while property_schema
 * maps each field kind to a JSON Schema type.
 */
#include "mcp/catalogue.hpp"

#include "mcp/tools/tool_table.hpp"

namespace mcp {

namespace {

Json property_schema(const FieldSpec& field) {
  Json schema = {{"description", field.description}};
  switch (field.kind) {
    case FieldKind::Integer: schema["type"] = "integer"; break;
    case FieldKind::TextMap:
      schema["type"] = "object";
      schema["additionalProperties"] = {{"type", "string"}};
      break;
    case FieldKind::Text:
    case FieldKind::Any: schema["type"] = "string"; break;
  }
  // Must follow the switch, since it wraps the type set there: "integer" becomes ["integer",
  // "null"].
  if (field.schema_allows_null) schema["type"] = Json::array({schema["type"], "null"});
  return schema;
}

}  // namespace

Json tools_definitions() {
  Json tools = Json::array();
  for (const auto& tool : tools::tool_table()) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& field : tool.args.fields) {
      properties[std::string(field.name)] = property_schema(field);
      if (field.required) required.push_back(field.name);
    }
    Json input = {{"type", "object"}, {"properties", std::move(properties)}};
    // With no required field the key is left out, not published as an empty list.
    if (!required.empty()) input["required"] = std::move(required);
    tools.push_back(Json{{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(input)}});
  }
  return tools;
}

}  // namespace mcp
