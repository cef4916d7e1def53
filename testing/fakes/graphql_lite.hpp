#pragma once
// A small GraphQL reader for the Linear fake: it parses executable documents (operations,
// fragments, the @include and @skip directives), validates them against a field table of
// Linear's published schema (made at build time by testing/api-definitions/linear-schema.mjs)
// with the messages a GraphQL server gives, and cuts an answer down to the fields a query
// selects. The full check of every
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

struct Directive {
  std::string name;  // without the "@"
  std::vector<std::pair<std::string, Literal>> arguments;
};

// One entry of a selection set: a field, a fragment spread (`...Name`: `name` is the
// fragment's) or an inline fragment (`... on Type { }`: `on` is the type, empty when none).
struct Field {
  enum class Kind { Field, Spread, Inline } kind = Kind::Field;
  std::string alias;  // the answer's key: the alias, else the name
  std::string name;
  std::string on;
  std::vector<std::pair<std::string, Literal>> arguments;
  std::vector<Directive> directives;
  bool has_selection = false;
  std::vector<Field> selection;
  const Literal* argument(std::string_view arg) const;
};

struct VariableDefinition {
  std::string name;
  std::string type;  // as written: "String!", "[IssueSortInput!]"
  std::optional<Literal> default_value;
  std::vector<Directive> directives;
};

struct Fragment {
  std::string name;
  std::string on;
  std::vector<Directive> directives;
  std::vector<Field> selection;
};

// What the operations of one document share: its fragments, and the fragments its
// operations spread themselves (for the fragments no operation uses).
struct Fragments {
  std::vector<Fragment> definitions;
  std::vector<std::string> spread_by_operations;
  const Fragment* find(std::string_view name) const;
};

struct Operation {
  std::string kind = "query";  // query, mutation, subscription
  std::string name;
  std::vector<VariableDefinition> variables;
  std::vector<Directive> directives;
  std::vector<Field> selection;
  std::shared_ptr<const Fragments> fragments = std::make_shared<Fragments>();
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
  // The operation as it runs with these variables (of a valid operation): what @skip and
  // @include leave out is gone, fragments that apply to their parent's type are spread
  // into it and fields of one answer key merged; a fragment on a type only the answer can
  // tell stays an inline fragment, which project() applies to each object.
  Operation executable(const Operation& op, const json::Value& variables) const;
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
    std::vector<std::string> values;  // enum values, union members, the interfaces a type implements
    std::map<std::string, FieldDef> fields;
    std::vector<std::string> field_order;
  };
  const TypeDef* type(const std::string& name) const;
  // The object types a value of this type can be.
  const std::vector<std::string>& possible_types(const std::string& name) const;
  bool overlap(const std::string& a, const std::string& b) const;
  bool applies(const std::string& condition, const std::string& object_type) const;
  void validate_selection(const std::vector<Field>& selection, const std::string& parent,
                          std::vector<std::string>& errors, std::vector<std::string>& used_variables,
                          const Operation& op) const;
  void validate_directives(const std::vector<Directive>& directives, std::string_view location,
                           std::vector<std::string>& errors, std::vector<std::string>& used_variables,
                           const Operation& op) const;
  void validate_fragments(const Operation& op, std::vector<std::string>& errors,
                          std::vector<std::string>& used_variables) const;
  void collect(const std::vector<Field>& selection, const std::string& parent, const json::Value& variables,
               const Fragments& fragments, std::vector<Field>& out) const;
  std::vector<Field> executable(const std::vector<Field>& selection, const std::string& parent,
                                const json::Value& variables, const Fragments& fragments) const;
  void validate_literal(const Literal& value, const std::string& type_ref, std::vector<std::string>& errors,
                        std::vector<std::string>& used_variables, const Operation& op) const;
  std::optional<std::string> check_value(const json::Value& value, const std::string& type_ref) const;

  std::map<std::string, TypeDef> types_;
  std::map<std::string, std::vector<std::string>> possible_;
};

// The schema table the build made, read once; an error names the file.
Result<const Schema*> linear_schema();

}  // namespace vs::fakes::gql
