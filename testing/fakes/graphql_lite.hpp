#pragma once
// A small GraphQL reader for the Linear fake: it parses operations (no fragments),
// validates them against a field table of Linear's published schema (made at build time
// by testing/api-definitions/linear-schema.mjs) with the messages a GraphQL server gives,
// and cuts an answer down to the fields a query selects. The full check of every
// exchange against the schema is the request-log test's (testing/api-definitions).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace vs::fakes::gql {

// A literal or a variable as written in the document.
struct Literal {
  enum class Kind { Variable, Int, Float, String, Boolean, Null, Enum, List, Object } kind = Kind::Null;
  std::string text;  // variable or enum name, the number's or string's text
  bool boolean = false;
  std::vector<Literal> items;                          // List
  std::vector<std::pair<std::string, Literal>> fields;  // Object
};

struct Field {
  std::string alias;  // the answer's key: the alias, else the name
  std::string name;
  std::vector<std::pair<std::string, Literal>> arguments;
  bool has_selection = false;
  std::vector<Field> selection;
  const Literal* argument(std::string_view arg) const;
};

struct VariableDefinition {
  std::string name;
  std::string type;  // as written: "String!", "[IssueSortInput!]"
  std::optional<Literal> default_value;
};

struct Operation {
  std::string kind = "query";  // query, mutation, subscription
  std::string name;
  std::vector<VariableDefinition> variables;
  std::vector<Field> selection;
};

// "Syntax Error: …" when the text is not a document this reader knows.
Result<std::vector<Operation>> parse(std::string_view document);

// The literal's value with the request's variables put in.
json::Value value_of(const Literal& literal, const json::Value& variables);

class Schema {
 public:
  // The table: tab-separated lines, see linear-schema.mjs.
  static Result<Schema> from_table(std::string_view table);
  static Result<Schema> load(const std::string& path);

  // Validation errors of one operation, in document order; empty when it is valid.
  std::vector<std::string> validate(const Operation& op) const;
  // Errors of the variables' values against the operation's declarations.
  std::vector<std::string> check_variables(const Operation& op, const json::Value& variables) const;
  // The answer to selection over value (of the named type): only the selected fields,
  // under their aliases; a connection's nodes cut to its "first" (50 when not given, as
  // Linear pages). Fails naming the first selected field the value does not hold.
  Result<json::Value> project(const json::Value& value, const std::vector<Field>& selection,
                              const std::string& type_ref, const json::Value& variables = json::Value::object()) const;
  // The root type's field declaration, for the type of a root field's answer.
  std::optional<std::string> field_type(const std::string& type, const std::string& field) const;

 private:
  struct FieldDef {
    std::string type;
    std::vector<std::pair<std::string, std::string>> args;  // name → type ref
  };
  struct TypeDef {
    char kind = 'S';  // O object, I interface, N input, S scalar, E enum, U union
    std::vector<std::string> values;  // enum values
    std::map<std::string, FieldDef> fields;
    std::vector<std::string> field_order;
  };
  const TypeDef* type(const std::string& name) const;
  void validate_selection(const std::vector<Field>& selection, const std::string& parent,
                          std::vector<std::string>& errors, std::vector<std::string>& used_variables,
                          const Operation& op) const;
  void validate_literal(const Literal& value, const std::string& type_ref, std::vector<std::string>& errors,
                        std::vector<std::string>& used_variables, const Operation& op) const;
  std::optional<std::string> check_value(const json::Value& value, const std::string& type_ref) const;

  std::map<std::string, TypeDef> types_;
};

// The schema table the build made, read once; an error names the file.
Result<const Schema*> linear_schema();

}  // namespace vs::fakes::gql
