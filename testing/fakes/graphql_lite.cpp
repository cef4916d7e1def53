/*
 * Turns a GraphQL request into operations, checks them against a schema and cuts held JSON down to
 * the answer they ask for. Text goes through a lexer and a one-token-lookahead parser, and each
 * resulting operation shares one set of the document's fragments. A schema read from a
 * tab-separated table then validates an operation and its variables, collecting messages instead
 * of stopping at the first. After that, executable() applies @skip and @include and expands
 * spreads, and project() walks stored data along the result. That order matters: expansion does
 * not guard against fragment cycles, and projection refuses a spread that was not expanded.
 */
#include "testing/fakes/graphql_lite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <fstream>
#include <sstream>

namespace vs::fakes::gql {
namespace {

// ---- lexer ----

struct Token {
  // The default kind is End, so a Token that next() returns untouched marks the end of the source.
  // For String the text is already unescaped; for Int and Float it stays as written until value_of
  // converts it.
  enum class Kind { End, Punct, Name, Int, Float, String } kind = Kind::End;
  std::string text;
  // Both count from 1 and point at the token's first character. Columns are counted in bytes.
  size_t line = 1, column = 1;
};

// Hands out one token per next() call over a view of the source, which must outlive the lexer. The
// position only moves forward, and at the end of the source each further call gives another End
// token.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  Result<Token> next() {
    skip_ignored();
    Token t;
    t.line = line_;
    t.column = pos_ - line_start_ + 1;
    if (pos_ >= src_.size()) return t;
    char c = src_[pos_];
    // Only three dots in a row form a token. A lone dot matches no branch below and ends as an
    // unexpected character.
    if (c == '.' && src_.substr(pos_, 3) == "...") {
      pos_ += 3;
      t.kind = Token::Kind::Punct;
      t.text = "...";
      return t;
    }
    // The comma is absent because GraphQL treats it as white space, so skip_ignored has already
    // dropped it.
    if (std::string_view("!$()&:=@[]{}|").find(c) != std::string_view::npos) {
      ++pos_;
      t.kind = Token::Kind::Punct;
      t.text = std::string(1, c);
      return t;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = pos_;
      while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_')) ++pos_;
      t.kind = Token::Kind::Name;
      t.text = std::string(src_.substr(b, pos_ - b));
      return t;
    }
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      size_t b = pos_;
      if (c == '-') ++pos_;
      while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      // A dot or an exponent makes the number a Float, whatever its value: 10 is an Int, while
      // 10.0 and 1e1 are Floats. The difference counts later, as validate_literal refuses a Float
      // literal where Int is expected.
      bool is_float = false;
      if (pos_ < src_.size() && src_[pos_] == '.') {
        is_float = true;
        ++pos_;
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      }
      if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
        while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      }
      t.kind = is_float ? Token::Kind::Float : Token::Kind::Int;
      t.text = std::string(src_.substr(b, pos_ - b));
      if (t.text == "-") return error(t, "Invalid number, expected digit but got \"-\".");
      return t;
    }
    if (c == '"') {
      // The triple quote has to be tested before the plain string, or its first two quotes would
      // read as an empty string. A real empty string followed by anything but a quote fails this
      // test and takes the loop below zero times.
      if (src_.substr(pos_, 3) == "\"\"\"") {
        size_t end = src_.find("\"\"\"", pos_ + 3);
        if (end == std::string_view::npos) return error(t, "Unterminated string.");
        t.kind = Token::Kind::String;
        t.text = std::string(src_.substr(pos_ + 3, end - pos_ - 3));
        // The body is skipped in one jump, so newlines inside it never reach skip_ignored.
        // Counting them here keeps the positions of later tokens right; the token itself keeps the
        // line and column of its opening quotes.
        for (size_t k = pos_; k < end; ++k)
          if (src_[k] == '\n') {
            ++line_;
            line_start_ = k + 1;
          }
        pos_ = end + 3;
        return t;
      }
      ++pos_;
      std::string out;
      while (pos_ < src_.size() && src_[pos_] != '"') {
        char d = src_[pos_++];
        // A plain string may not span lines, so a forgotten closing quote is reported at the
        // string's start and doesn't swallow the rest of the document.
        if (d == '\n') return error(t, "Unterminated string.");
        if (d != '\\') {
          out += d;
          continue;
        }
        if (pos_ >= src_.size()) return error(t, "Unterminated string.");
        char e = src_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            if (pos_ + 4 > src_.size()) return error(t, "Invalid Unicode escape sequence.");
            unsigned cp = std::stoul(std::string(src_.substr(pos_, 4)), nullptr, 16);
            pos_ += 4;
            if (cp < 0x80) {
              out += static_cast<char>(cp);
            } else if (cp < 0x800) {
              out += static_cast<char>(0xC0 | (cp >> 6));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
              out += static_cast<char>(0xE0 | (cp >> 12));
              out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
              out += static_cast<char>(0x80 | (cp & 0x3F));
            }
            break;
          }
          // An escaped quote, backslash or slash stands for the character itself.
          default: out += e;
        }
      }
      if (pos_ >= src_.size()) return error(t, "Unterminated string.");
      ++pos_;
      t.kind = Token::Kind::String;
      t.text = std::move(out);
      return t;
    }
    return error(t, fmt::format("Unexpected character: \"{}\".", c));
  }

 private:
  // Moves past white space, commas and comments. A comment is skipped up to its newline but not
  // over it, so that the newline branch still counts the line.
  void skip_ignored() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == ',') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }
  // Takes the position from the token under construction, not from pos_, so the message names
  // where the faulty token began.
  static Result<Token> error(const Token& at, std::string message) {
    return fail(fmt::format("Syntax Error: {} ({}:{})", message, at.line, at.column));
  }

  std::string_view src_;
  size_t pos_ = 0, line_ = 1, line_start_ = 0;
};

// ---- parser ----

class Parser {
 public:
  // Nothing is read yet: tok_ holds a default End token until document() makes the first
  // advance(). From then on tok_ is the next unconsumed token, and each parsing method returns
  // with tok_ just past what it read.
  explicit Parser(std::string_view src) : lexer_(src) {}

  // Reads definitions until the source ends. Fragments and operations may come in either order, so
  // fragments go into one shared object that is attached to the operations at the end. Empty
  // source is a syntax error, but a document holding only fragments yields an empty list.
  Result<std::vector<Operation>> document() {
    VS_TRY(advance());
    std::vector<Operation> ops;
    auto fragments = std::make_shared<Fragments>();
    if (tok_.kind == Token::Kind::End) return unexpected();
    while (tok_.kind != Token::Kind::End) {
      if (tok_.kind == Token::Kind::Name && tok_.text == "fragment") {
        VS_TRY(advance());
        Fragment f;
        // A fragment can't be named "on", since "... on X" in a selection would then be ambiguous
        // between a spread and an inline fragment.
        if (tok_.kind == Token::Kind::Name && tok_.text == "on") return unexpected();
        VS_TRY_DECL(f.name, name());
        if (!(tok_.kind == Token::Kind::Name && tok_.text == "on")) return expected_name("on");
        VS_TRY(advance());
        VS_TRY_DECL(f.on, name());
        VS_TRY_DECL(f.directives, directives());
        VS_TRY_DECL(f.selection, selection_set());
        fragments->definitions.push_back(std::move(f));
        continue;
      }
      Operation op;
      // A bare selection set is the short form of a query. op.kind keeps its default here, and
      // validate() reads any kind other than mutation or subscription as a query.
      if (is_punct("{")) {
        VS_TRY_DECL(op.selection, selection_set());
      } else if (tok_.kind == Token::Kind::Name &&
                 (tok_.text == "query" || tok_.text == "mutation" || tok_.text == "subscription")) {
        op.kind = tok_.text;
        VS_TRY(advance());
        if (tok_.kind == Token::Kind::Name) {
          op.name = tok_.text;
          VS_TRY(advance());
        }
        if (is_punct("(")) {
          VS_TRY(advance());
          // Ends on malformed input too: at the end of the source expect("$") fails, so the loop
          // can't spin.
          while (!is_punct(")")) {
            VariableDefinition def;
            VS_TRY(expect("$"));
            VS_TRY_DECL(def.name, name());
            VS_TRY(expect(":"));
            VS_TRY_DECL(def.type, type_ref());
            if (is_punct("=")) {
              VS_TRY(advance());
              VS_TRY_DECL(auto v, value());
              def.default_value = std::move(v);
            }
            VS_TRY_DECL(def.directives, directives());
            op.variables.push_back(std::move(def));
          }
          VS_TRY(advance());
        }
        VS_TRY_DECL(op.directives, directives());
        VS_TRY_DECL(op.selection, selection_set());
      } else {
        return unexpected();
      }
      ops.push_back(std::move(op));
    }
    // Gathers the spreads of all operations, not one by one, because validate_fragments needs them
    // to tell an unused fragment from one that only another operation uses.
    for (const auto& op : ops) spreads_in(op.selection, fragments->spread_by_operations);
    // The pointer is shared, so each operation keeps the fragments alive after the parser is gone.
    // validate_fragments and executable() dereference it without a null check.
    for (auto& op : ops) op.fragments = fragments;
    return ops;
  }

 private:
  Status advance() {
    VS_TRY_DECL(tok_, lexer_.next());
    return {};
  }
  bool is_punct(std::string_view p) const { return tok_.kind == Token::Kind::Punct && tok_.text == p; }
  std::unexpected<Error> unexpected() const {
    std::string what = tok_.kind == Token::Kind::End    ? "<EOF>"
                       : tok_.kind == Token::Kind::Name ? "Name \"" + tok_.text + "\""
                       : tok_.kind == Token::Kind::Punct ? "\"" + tok_.text + "\""
                                                        : "\"" + tok_.text + "\"";
    return fail(fmt::format("Syntax Error: Unexpected {}. ({}:{})", what, tok_.line, tok_.column));
  }
  std::unexpected<Error> expected_name(std::string_view keyword) const {
    return fail(fmt::format("Syntax Error: Expected \"{}\", found {}. ({}:{})", keyword,
                            tok_.kind == Token::Kind::End ? std::string("<EOF>") : "\"" + tok_.text + "\"", tok_.line,
                            tok_.column));
  }
  // Walks nested selections as well, but doesn't follow a spread into its fragment. Names may
  // repeat; the reachable() step in validate_fragments follows the chain and drops duplicates.
  static void spreads_in(const std::vector<Field>& selection, std::vector<std::string>& out) {
    for (const auto& f : selection) {
      if (f.kind == Field::Kind::Spread) out.push_back(f.name);
      spreads_in(f.selection, out);
    }
  }
  // Without an opening parenthesis the result is an empty list and no token is consumed, so
  // callers can call this after any name.
  Result<std::vector<std::pair<std::string, Literal>>> arguments() {
    std::vector<std::pair<std::string, Literal>> out;
    if (!is_punct("(")) return out;
    VS_TRY(advance());
    // GraphQL's grammar has no empty argument list: f() is a syntax error, while plain f is fine.
    if (is_punct(")")) return unexpected();
    while (!is_punct(")")) {
      VS_TRY_DECL(std::string arg, name());
      VS_TRY(expect(":"));
      VS_TRY_DECL(Literal v, value());
      out.emplace_back(std::move(arg), std::move(v));
    }
    VS_TRY(advance());
    return out;
  }
  // Consumes as many directives as follow, possibly none. Unknown or repeated names pass here and
  // are reported by validate_directives.
  Result<std::vector<Directive>> directives() {
    std::vector<Directive> out;
    while (is_punct("@")) {
      VS_TRY(advance());
      Directive d;
      VS_TRY_DECL(d.name, name());
      VS_TRY_DECL(d.arguments, arguments());
      out.push_back(std::move(d));
    }
    return out;
  }
  // Checks the current token and then moves past it, so after success tok_ is the token that
  // follows p.
  Status expect(std::string_view p) {
    if (!is_punct(p))
      return fail(fmt::format("Syntax Error: Expected \"{}\", found {}. ({}:{})", p,
                              tok_.kind == Token::Kind::End ? std::string("<EOF>") : "\"" + tok_.text + "\"",
                              tok_.line, tok_.column));
    return advance();
  }
  Result<std::string> name() {
    if (tok_.kind != Token::Kind::Name) {
      return unexpected();
    }
    std::string n = tok_.text;
    VS_TRY(advance());
    return n;
  }
  // Rebuilds the type as canonical text without spaces, which the type helpers and error messages
  // rely on. "[ ID ! ] !" becomes "[ID!]!": the inner call returns "ID!", the brackets wrap it,
  // and the trailing mark is added last.
  Result<std::string> type_ref() {
    std::string out;
    if (is_punct("[")) {
      VS_TRY(advance());
      VS_TRY_DECL(std::string inner, type_ref());
      VS_TRY(expect("]"));
      out = "[" + inner + "]";
    } else {
      VS_TRY_DECL(out, name());
    }
    if (is_punct("!")) {
      VS_TRY(advance());
      out += "!";
    }
    return out;
  }
  // Builds a literal tree and checks syntax only; whether a value suits its place is left to
  // validate_literal. Variables may sit at any depth, as in {a: [$x, 1]}. An unclosed list or
  // object ends in an error, because value() and name() both refuse the End token.
  Result<Literal> value() {
    Literal v;
    if (is_punct("$")) {
      VS_TRY(advance());
      v.kind = Literal::Kind::Variable;
      VS_TRY_DECL(v.text, name());
      return v;
    }
    if (is_punct("[")) {
      VS_TRY(advance());
      v.kind = Literal::Kind::List;
      while (!is_punct("]")) {
        VS_TRY_DECL(Literal item, value());
        v.items.push_back(std::move(item));
      }
      VS_TRY(advance());
      return v;
    }
    if (is_punct("{")) {
      VS_TRY(advance());
      v.kind = Literal::Kind::Object;
      while (!is_punct("}")) {
        VS_TRY_DECL(std::string key, name());
        VS_TRY(expect(":"));
        VS_TRY_DECL(Literal item, value());
        v.fields.emplace_back(std::move(key), std::move(item));
      }
      VS_TRY(advance());
      return v;
    }
    switch (tok_.kind) {
      case Token::Kind::Int: v.kind = Literal::Kind::Int; break;
      case Token::Kind::Float: v.kind = Literal::Kind::Float; break;
      case Token::Kind::String: v.kind = Literal::Kind::String; break;
      case Token::Kind::Name:
        // true, false and null arrive as ordinary names. Any other bare name is taken as an enum
        // value, so a misspelt keyword surfaces only at validation.
        if (tok_.text == "true" || tok_.text == "false") {
          v.kind = Literal::Kind::Boolean;
          v.boolean = tok_.text == "true";
        } else if (tok_.text == "null") {
          v.kind = Literal::Kind::Null;
        } else {
          v.kind = Literal::Kind::Enum;
        }
        break;
      default: return unexpected();
    }
    v.text = tok_.text;
    VS_TRY(advance());
    return v;
  }
  // Reads one braced level and recurses for nested ones. Entries keep document order, since
  // executable() and project() build the answer in that order.
  Result<std::vector<Field>> selection_set() {
    VS_TRY(expect("{"));
    std::vector<Field> out;
    // An empty pair of braces is refused, so has_selection on an entry means that at least one
    // entry was written inside.
    if (is_punct("}")) return unexpected();
    while (!is_punct("}")) {
      Field f;
      if (is_punct("...")) {
        VS_TRY(advance());
        // After the dots, a name other than "on" is a spread. What remains is an inline fragment
        // in one of three forms: "... on T {", "... @include(if: $x) {" or "... {". In the last
        // two f.on stays empty, which later code reads as the enclosing type.
        if (tok_.kind == Token::Kind::Name && tok_.text != "on") {
          f.kind = Field::Kind::Spread;
          VS_TRY_DECL(f.name, name());
          VS_TRY_DECL(f.directives, directives());
        } else {
          f.kind = Field::Kind::Inline;
          if (tok_.kind == Token::Kind::Name) {
            VS_TRY(advance());
            VS_TRY_DECL(f.on, name());
          }
          VS_TRY_DECL(f.directives, directives());
          f.has_selection = true;
          VS_TRY_DECL(f.selection, selection_set());
        }
        out.push_back(std::move(f));
        continue;
      }
      VS_TRY_DECL(f.name, name());
      // The first name is the alias only if a colon follows it: "mine: issues" gives alias mine
      // and name issues. Without a colon the alias equals the name, so for a field the alias can
      // always serve as its key in the answer.
      if (is_punct(":")) {
        VS_TRY(advance());
        f.alias = f.name;
        VS_TRY_DECL(f.name, name());
      } else {
        f.alias = f.name;
      }
      VS_TRY_DECL(f.arguments, arguments());
      VS_TRY_DECL(f.directives, directives());
      if (is_punct("{")) {
        f.has_selection = true;
        VS_TRY_DECL(f.selection, selection_set());
      }
      out.push_back(std::move(f));
    }
    VS_TRY(advance());
    return out;
  }

  Lexer lexer_;
  Token tok_;
};

// ---- type references ----

bool non_null(std::string_view ref) { return !ref.empty() && ref.back() == '!'; }
// Strips only the outermost mark: "[ID!]!" becomes "[ID!]", and a ref without one comes back
// unchanged.
std::string nullable(std::string_view ref) { return std::string(non_null(ref) ? ref.substr(0, ref.size() - 1) : ref); }
bool is_list(std::string_view ref) { return !ref.empty() && ref.front() == '['; }
// Cuts the first and last characters without looking at them, so a trailing "!" must be removed
// with nullable() first. "[ID!]" gives "ID!", which keeps the item's own non-null mark.
std::string element(std::string_view ref) {  // of a nullable list ref
  return std::string(ref.substr(1, ref.size() - 2));
}
// The bare type name used as a key into the schema, from any depth of wrapping: "[[Issue!]]!"
// gives "Issue".
std::string named(std::string_view ref) {
  std::string out;
  for (char c : ref)
    if (c != '[' && c != ']' && c != '!') out += c;
  return out;
}

// Whether a variable of type var may stand where loc is expected.
bool fits(const std::string& var, const std::string& loc) {
  // A stricter variable may fill a looser place but not the reverse. "[ID!]!" fits "[ID]": the
  // outer mark is dropped, the elements compare as "ID!" against "ID", and that mark is dropped
  // too. "ID" doesn't fit "ID!", nor does it fit "[ID]", as only literals may stand for a one-item
  // list.
  if (non_null(loc)) return non_null(var) && fits(nullable(var), nullable(loc));
  if (non_null(var)) return fits(nullable(var), loc);
  if (is_list(loc)) return is_list(var) && fits(element(var), element(loc));
  if (is_list(var)) return false;
  return var == loc;
}

// Writes a literal back in GraphQL notation for error messages, for example { a: 1, b: [X, $v] }.
// Strings go through the JSON writer to regain their quotes and escapes; Int, Float and Enum print
// the text they were read from.
std::string print(const Literal& v) {
  switch (v.kind) {
    case Literal::Kind::Variable: return "$" + v.text;
    case Literal::Kind::String: return json::dump(json::Value(v.text));
    case Literal::Kind::Boolean: return v.boolean ? "true" : "false";
    case Literal::Kind::Null: return "null";
    case Literal::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) out += (i ? ", " : "") + print(v.items[i]);
      return out + "]";
    }
    case Literal::Kind::Object: {
      std::string out = "{ ";
      for (size_t i = 0; i < v.fields.size(); ++i) out += (i ? ", " : "") + v.fields[i].first + ": " + print(v.fields[i].second);
      return out + " }";
    }
    default: return v.text;
  }
}

// Every variable a literal names, valid or not: a use is a use (as GraphQL counts them).
void collect_variables(const Literal& v, std::vector<std::string>& used) {
  // Serves the places where validation gives up on a value, such as an argument the schema doesn't
  // know. Without it one mistake would also bring a misleading report that the variable inside is
  // never used.
  if (v.kind == Literal::Kind::Variable) used.push_back(v.text);
  for (const auto& item : v.items) collect_variables(item, used);
  for (const auto& [_, item] : v.fields) collect_variables(item, used);
}
// The same for a whole selection, including directive arguments and nested levels. Spread
// fragments aren't followed here; validate_fragments reads the ones an operation reaches.
void collect_variables(const std::vector<Field>& selection, std::vector<std::string>& used) {
  for (const auto& f : selection) {
    for (const auto& [_, v] : f.arguments) collect_variables(v, used);
    for (const auto& d : f.directives)
      for (const auto& [_, v] : d.arguments) collect_variables(v, used);
    collect_variables(f.selection, used);
  }
}

// Whether @skip or @include leaves the entry out (its "if" read with the variables).
bool left_out(const std::vector<Directive>& directives, const json::Value& variables) {
  for (const auto& d : directives) {
    if (d.name != "skip" && d.name != "include") continue;
    for (const auto& [arg, v] : d.arguments) {
      if (arg != "if") continue;
      const json::Value on = value_of(v, variables);
      // A variable that isn't supplied reads as null and so leaves the entry in. Only a real
      // boolean decides.
      if (!on.is_boolean()) continue;
      // One directive is enough to drop the entry: with @include(if: true) @skip(if: true) the
      // first lets it through and the second returns true.
      if (d.name == "skip" ? on.get<bool>() : !on.get<bool>()) return true;
    }
  }
  return false;
}

// GraphQL's merge of two answers for one key: objects member by member, lists item by item.
void merge_answer(json::Value& into, json::Value from) {
  // Merging {"a": {"x": 1}} with {"a": {"y": 2}} gives {"a": {"x": 1, "y": 2}}. A plain
  // replacement would lose x, which another part of the selection asked for.
  if (into.is_object() && from.is_object()) {
    for (auto it = from.begin(); it != from.end(); ++it) {
      if (into.contains(it.key())) {
        merge_answer(into[it.key()], std::move(it.value()));
      } else {
        into[it.key()] = std::move(it.value());
      }
    }
    return;
  }
  // Lists of equal length are paired by index, which suits two projections of the same held list.
  // With different lengths there is no such pairing, and the later answer replaces the earlier one
  // below.
  if (into.is_array() && from.is_array() && into.size() == from.size()) {
    for (size_t k = 0; k < into.size(); ++k) merge_answer(into[k], std::move(from[k]));
    return;
  }
  into = std::move(from);
}

// Keeps empty columns and always returns at least one: "a\t\tb" gives "a", "" and "b". That is why
// from_table may read cols[0] before it checks the column count.
std::vector<std::string> split_tabs(std::string_view line) {
  std::vector<std::string> out;
  size_t b = 0;
  while (true) {
    size_t e = line.find('\t', b);
    out.emplace_back(line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace

// The first definition wins when a name is repeated; validate_fragments reports the repetition.
// The pointer leads into definitions, so it holds only while that list is left alone.
const Fragment* Fragments::find(std::string_view name) const {
  for (const auto& f : definitions)
    if (f.name == name) return &f;
  return nullptr;
}

// Null means that the argument wasn't written at all. An argument written as null comes back as a
// Literal of kind Null, and the required-argument check depends on that difference.
const Literal* Field::argument(std::string_view arg) const {
  for (const auto& [name, v] : arguments)
    if (name == arg) return &v;
  return nullptr;
}

// The parser looks at document only during this call. Names and values are copied into the
// operations, so the text may go away afterwards.
Result<std::vector<Operation>> parse(std::string_view document) { return Parser(document).document(); }

// Evaluates a literal without a schema, so an enum value becomes a plain string. A variable that
// isn't supplied becomes null. With variables {"n": 5} the literal {first: $n, order: Asc} gives
// {"first": 5, "order": "Asc"}.
json::Value value_of(const Literal& v, const json::Value& variables) {
  switch (v.kind) {
    case Literal::Kind::Variable: {
      const json::Value* found = variables.is_object() ? json::find(variables, v.text) : nullptr;
      return found ? *found : json::Value(nullptr);
    }
    case Literal::Kind::Int: return json::Value(std::stoll(v.text));
    case Literal::Kind::Float: return json::Value(std::stod(v.text));
    case Literal::Kind::String:
    case Literal::Kind::Enum: return json::Value(v.text);
    case Literal::Kind::Boolean: return json::Value(v.boolean);
    case Literal::Kind::Null: return json::Value(nullptr);
    case Literal::Kind::List: {
      json::Value out = json::Value::array();
      for (const auto& item : v.items) out.push_back(value_of(item, variables));
      return out;
    }
    case Literal::Kind::Object: {
      json::Value out = json::Value::object();
      for (const auto& [k, item] : v.fields) out[k] = value_of(item, variables);
      return out;
    }
  }
  return nullptr;
}

// Reads one record per line. A type line is a one-letter kind, a name and values; a field line is
// F, the owning type, the field, its type and name:type arguments. For example "F", "Query",
// "issues", "IssueConnection!", "first:Int", joined by tabs, adds the field issues with one
// argument. Blank lines are skipped but still counted, so reported line numbers match the table.
Result<Schema> Schema::from_table(std::string_view table) {
  Schema s;
  size_t b = 0, line_no = 0;
  while (b < table.size()) {
    size_t e = table.find('\n', b);
    std::string_view line = table.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    b = e == std::string_view::npos ? table.size() : e + 1;
    ++line_no;
    if (line.empty()) continue;
    auto cols = split_tabs(line);
    const std::string& tag = cols[0];
    if (cols.size() < 2) return fail(fmt::format("schema table line {}: too few columns", line_no));
    if (tag == "F") {
      if (cols.size() < 4) return fail(fmt::format("schema table line {}: a field needs a type", line_no));
      auto it = s.types_.find(cols[1]);
      // A field never creates its type, so a type's own line must come before its field lines.
      if (it == s.types_.end()) return fail(fmt::format("schema table line {}: field of unknown type {}", line_no, cols[1]));
      FieldDef def{cols[3], {}};
      for (size_t k = 4; k < cols.size(); ++k) {
        size_t colon = cols[k].find(':');
        if (colon == std::string::npos) return fail(fmt::format("schema table line {}: bad argument", line_no));
        def.args.emplace_back(cols[k].substr(0, colon), cols[k].substr(colon + 1));
      }
      // Order is kept beside the map so that missing required input fields are reported in table
      // order.
      it->second.field_order.push_back(cols[2]);
      it->second.fields[cols[2]] = std::move(def);
    } else if (tag.size() == 1 && std::string_view("OINSEU").find(tag[0]) != std::string_view::npos) {
      // What values holds depends on the kind: an enum's values, a union's members, or for an
      // object the further types it can stand for. The loops below and the enum checks read it
      // that way.
      TypeDef& t = s.types_[cols[1]];
      t.kind = tag[0];
      for (size_t k = 2; k < cols.size(); ++k) t.values.push_back(cols[k]);
    } else {
      return fail(fmt::format("schema table line {}: unknown tag {}", line_no, tag));
    }
  }
  if (!s.types_.contains("Query")) return fail("schema table has no Query type");
  // Runs only once the whole table is read, since types may appear in any order. An object Issue
  // whose values name Node ends up in the lists of both Issue and Node, so possible_ answers which
  // concrete objects a type can turn out to be.
  for (const auto& [name, t] : s.types_) {
    if (t.kind == 'U') s.possible_[name] = t.values;
    if (t.kind != 'O') continue;
    s.possible_[name].push_back(name);
    for (const auto& base : t.values) s.possible_[base].push_back(name);
  }
  return s;
}

// Binary mode passes the bytes on unchanged, and from_table splits on "\n" alone, so a carriage
// return would become part of a line's last column. Errors get the path in front, because
// from_table knows only line numbers.
Result<Schema> Schema::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the Linear schema table " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto s = from_table(ss.str());
  if (!s) return fail(path + ": " + s.error().message);
  return s;
}

// Expects a bare name; a ref such as "[Issue!]" has to go through named() or nullable() and
// element() first. Null means the table has no such type.
const Schema::TypeDef* Schema::type(const std::string& name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : &it->second;
}

// Scalars, enums and input types have no entry and get the shared empty list, which is static so
// that the returned reference stays valid.
const std::vector<std::string>& Schema::possible_types(const std::string& name) const {
  static const std::vector<std::string> none;
  auto it = possible_.find(name);
  return it == possible_.end() ? none : it->second;
}

// True if at least one concrete object can be both a and b. An interface and a union overlap when
// they share a single member, and two different object types never do, as each lists only itself.
bool Schema::overlap(const std::string& a, const std::string& b) const {
  if (a == b) return true;
  const auto& pa = possible_types(a);
  const auto& pb = possible_types(b);
  return std::any_of(pa.begin(), pa.end(), [&](const std::string& t) { return std::find(pb.begin(), pb.end(), t) != pb.end(); });
}

// The condition may be an object, interface or union, but object_type should be the concrete type
// of a value. With Issue listed under Node, applies("Node", "Issue") is true and applies("Issue",
// "Node") is false.
bool Schema::applies(const std::string& condition, const std::string& object_type) const {
  const auto& p = possible_types(condition);
  return condition == object_type || std::find(p.begin(), p.end(), object_type) != p.end();
}

// Returns the type with its list and non-null marks, so callers that want the type's name pass it
// through named().
std::optional<std::string> Schema::field_type(const std::string& t, const std::string& field) const {
  const TypeDef* def = type(t);
  if (!def) return std::nullopt;
  auto it = def->fields.find(field);
  if (it == def->fields.end()) return std::nullopt;
  return it->second.type;
}

// Checks one written value against the type ref and descends into lists and input objects.
// Problems are appended to errors, and each variable met is added to used for the final check in
// validate(). Variables are compared by declared type only; their actual values are the business
// of check_variables.
void Schema::validate_literal(const Literal& v, const std::string& ref, std::vector<std::string>& errors,
                              std::vector<std::string>& used, const Operation& op) const {
  if (v.kind == Literal::Kind::Variable) {
    // Recorded before the lookup, because even an ill-typed use counts as a use.
    used.push_back(v.text);
    const VariableDefinition* def = nullptr;
    for (const auto& d : op.variables)
      if (d.name == v.text) def = &d;
    if (!def) {
      errors.push_back(op.name.empty() ? fmt::format("Variable \"${}\" is not defined.", v.text)
                                       : fmt::format("Variable \"${}\" is not defined by operation \"{}\".", v.text, op.name));
      return;
    }
    std::string var_type = def->type;
    // A non-null default lets a nullable variable stand in a non-null place. With $n: Int = 5 the
    // type is read as "Int!", so $n fits an argument of type "Int!". The message below still
    // prints the type as declared.
    if (def->default_value && def->default_value->kind != Literal::Kind::Null && !non_null(var_type)) var_type += "!";
    if (!fits(var_type, ref))
      errors.push_back(fmt::format("Variable \"${}\" of type \"{}\" used in position expecting type \"{}\".", v.text,
                                   def->type, ref));
    return;
  }
  if (v.kind == Literal::Kind::Null) {
    // Null satisfies every nullable type, so this comes before any check of kind. List items and
    // input fields get the same test through the recursion, as their refs carry their own marks.
    if (non_null(ref)) errors.push_back(fmt::format("Expected value of type \"{}\", found null.", ref));
    return;
  }
  const std::string loc = nullable(ref);
  if (is_list(loc)) {
    if (v.kind == Literal::Kind::List) {
      for (const auto& item : v.items) validate_literal(item, element(loc), errors, used, op);
    } else {
      // GraphQL reads a single value in a list position as a list of one, so "x" is accepted for
      // [String!] when it is a valid String!.
      validate_literal(v, element(loc), errors, used, op);
    }
    return;
  }
  const TypeDef* t = type(loc);
  if (!t) return;
  if (v.kind == Literal::Kind::List) {
    errors.push_back(fmt::format("Expected value of type \"{}\", found {}.", ref, print(v)));
    return;
  }
  if (t->kind == 'N') {
    if (v.kind != Literal::Kind::Object) {
      errors.push_back(fmt::format("Expected value of type \"{}\", found {}.", ref, print(v)));
      return;
    }
    for (const auto& [key, item] : v.fields) {
      auto it = t->fields.find(key);
      if (it == t->fields.end()) {
        errors.push_back(fmt::format("Field \"{}\" is not defined by type \"{}\".", key, loc));
        // The field is unknown, so its value can't be checked, but the variables in it still count
        // as used.
        collect_variables(item, used);
        continue;
      }
      validate_literal(item, it->second.type, errors, used, op);
    }
    for (const auto& name : t->field_order) {
      const auto& fdef = t->fields.at(name);
      if (!non_null(fdef.type)) continue;
      bool given = false;
      // Only presence is tested. A required field written as null was already reported by the
      // recursive call above, and counting it as missing would report it twice.
      for (const auto& [key, _] : v.fields) given = given || key == name;
      if (!given)
        errors.push_back(fmt::format("Field \"{}.{}\" of required type \"{}\" was not provided.", loc, name, fdef.type));
    }
    return;
  }
  if (t->kind == 'E') {
    // Only a bare name will do: High is accepted and "High" in quotes is not. check_value differs
    // here, since JSON variables can carry enum values only as strings.
    bool ok = v.kind == Literal::Kind::Enum && std::find(t->values.begin(), t->values.end(), v.text) != t->values.end();
    if (!ok)
      errors.push_back(v.kind == Literal::Kind::Enum
                           ? fmt::format("Value \"{}\" does not exist in \"{}\" enum.", v.text, loc)
                           : fmt::format("Enum \"{}\" cannot represent non-enum value: {}.", loc, print(v)));
    return;
  }
  if (t->kind != 'S') return;
  using K = Literal::Kind;
  // Just these five built-in scalars are checked; a custom scalar takes any literal that reaches
  // this point. Two widenings apply: Float also accepts an Int literal, and ID accepts an Int as
  // well as a String.
  if (loc == "Int" && v.kind != K::Int)
    errors.push_back(fmt::format("Int cannot represent non-integer value: {}", print(v)));
  else if (loc == "Float" && v.kind != K::Int && v.kind != K::Float)
    errors.push_back(fmt::format("Float cannot represent non numeric value: {}", print(v)));
  else if (loc == "String" && v.kind != K::String)
    errors.push_back(fmt::format("String cannot represent a non string value: {}", print(v)));
  else if (loc == "Boolean" && v.kind != K::Boolean)
    errors.push_back(fmt::format("Boolean cannot represent a non boolean value: {}", print(v)));
  else if (loc == "ID" && v.kind != K::String && v.kind != K::Int)
    errors.push_back(fmt::format("ID cannot represent a non-string and non-integer value: {}", print(v)));
}

// Checks one level of a selection against the type named parent and recurses into fields and
// inline fragments. After an error it goes on with the next entry, so that one pass reports them
// all.
void Schema::validate_selection(const std::vector<Field>& selection, const std::string& parent,
                                std::vector<std::string>& errors, std::vector<std::string>& used,
                                const Operation& op) const {
  const TypeDef* p = type(parent);
  for (const Field& f : selection) {
    if (f.kind == Field::Kind::Spread) {
      validate_directives(f.directives, "FRAGMENT_SPREAD", errors, used, op);
      // Only the spread itself is judged here. The fragment's body is checked by
      // validate_fragments, once per operation, so fragments that spread each other can't make
      // this recursion endless.
      const Fragment* def = op.fragments->find(f.name);
      if (!def) {
        errors.push_back(fmt::format("Unknown fragment \"{}\".", f.name));
        continue;
      }
      // A missing or non-composite type condition is skipped in silence, because
      // validate_fragments reports it at the definition.
      const TypeDef* on = type(def->on);
      if (on && on->kind != 'S' && on->kind != 'E' && on->kind != 'N' && !overlap(parent, def->on))
        errors.push_back(fmt::format(
            "Fragment \"{}\" cannot be spread here as objects of type \"{}\" can never be of type \"{}\".", f.name,
            parent, def->on));
      continue;
    }
    if (f.kind == Field::Kind::Inline) {
      validate_directives(f.directives, "INLINE_FRAGMENT", errors, used, op);
      if (!f.on.empty()) {
        const TypeDef* on = type(f.on);
        if (!on) {
          errors.push_back(fmt::format("Unknown type \"{}\".", f.on));
          // With no usable type there is nothing to check the body against, so only its variables
          // are noted.
          collect_variables(f.selection, used);
          continue;
        }
        if (on->kind == 'S' || on->kind == 'E' || on->kind == 'N') {
          errors.push_back(fmt::format("Fragment cannot condition on non composite type \"{}\".", f.on));
          collect_variables(f.selection, used);
          continue;
        }
        if (!overlap(parent, f.on))
          errors.push_back(fmt::format(
              "Fragment cannot be spread here as objects of type \"{}\" can never be of type \"{}\".", parent, f.on));
      }
      // The body is read against the fragment's own condition, even after an overlap error, so
      // mistakes inside it are reported too.
      validate_selection(f.selection, f.on.empty() ? parent : f.on, errors, used, op);
      continue;
    }
    validate_directives(f.directives, "FIELD", errors, used, op);
    // Handled ahead of the lookup, so it is accepted on any parent type without an entry in the
    // field table.
    if (f.name == "__typename") {
      if (f.has_selection)
        errors.push_back("Field \"__typename\" must not have a selection since type \"String!\" has no subfields.");
      continue;
    }
    // When the parent type is unknown the iterator is just a default-made placeholder. The test
    // below checks p first and so never compares it.
    auto it = p ? p->fields.find(f.name) : decltype(p->fields.end()){};
    if (!p || it == p->fields.end()) {
      errors.push_back(fmt::format("Cannot query field \"{}\" on type \"{}\".", f.name, parent));
      // The field is wrapped in a list to reuse the walk over its arguments, directives and nested
      // selection.
      collect_variables(std::vector<Field>{f}, used);
      continue;
    }
    const FieldDef& def = it->second;
    for (const auto& [arg, v] : f.arguments) {
      const std::string* arg_type = nullptr;
      for (const auto& [n, t] : def.args)
        if (n == arg) arg_type = &t;
      if (!arg_type) {
        errors.push_back(fmt::format("Unknown argument \"{}\" on field \"{}.{}\".", arg, parent, f.name));
        collect_variables(v, used);
        continue;
      }
      validate_literal(v, *arg_type, errors, used, op);
    }
    // Tests for absence only; a required argument given as null has already been reported by
    // validate_literal.
    for (const auto& [n, t] : def.args)
      if (non_null(t) && !f.argument(n))
        errors.push_back(
            fmt::format("Field \"{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.", f.name, n, t));
    // List and non-null wrappers don't matter for whether a field has subfields, so the bare name
    // is looked up. A type missing from the table counts as a leaf.
    const TypeDef* target = type(named(def.type));
    bool leaf = !target || target->kind == 'S' || target->kind == 'E';
    if (leaf && f.has_selection) {
      errors.push_back(
          fmt::format("Field \"{}\" must not have a selection since type \"{}\" has no subfields.", f.name, def.type));
    } else if (!leaf && !f.has_selection) {
      errors.push_back(fmt::format(
          "Field \"{}\" of type \"{}\" must have a selection of subfields. Did you mean \"{} {{ ... }}\"?", f.name,
          def.type, f.name));
    } else if (!leaf) {
      validate_selection(f.selection, named(def.type), errors, used, op);
    }
  }
}

// Checks the directives written at one place, where location is GraphQL's name for that place.
// Variables in their arguments go into used, so one that appears only in @include(if: $x) isn't
// reported as unused.
void Schema::validate_directives(const std::vector<Directive>& directives, std::string_view location,
                                 std::vector<std::string>& errors, std::vector<std::string>& used,
                                 const Operation& op) const {
  // The directives a GraphQL server knows without its schema declaring them; only @skip
  // and @include belong in a request.
  struct Known {
    std::string_view name;
    std::vector<std::string_view> locations;
    std::vector<std::pair<std::string_view, std::string_view>> args;
  };
  // Listing directives that can't occur in a request changes the message they get: @deprecated on
  // a field is reported as misplaced, not as unknown.
  static const std::vector<Known> known = {
      {"include", {"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"}, {{"if", "Boolean!"}}},
      {"skip", {"FIELD", "FRAGMENT_SPREAD", "INLINE_FRAGMENT"}, {{"if", "Boolean!"}}},
      {"deprecated", {"FIELD_DEFINITION", "ARGUMENT_DEFINITION", "INPUT_FIELD_DEFINITION", "ENUM_VALUE"}, {{"reason", "String"}}},
      {"specifiedBy", {"SCALAR"}, {{"url", "String!"}}},
      {"oneOf", {"INPUT_OBJECT"}, {}},
  };
  std::vector<std::string> seen;
  for (const Directive& d : directives) {
    auto k = std::find_if(known.begin(), known.end(), [&](const Known& x) { return x.name == d.name; });
    if (k == known.end()) {
      errors.push_back(fmt::format("Unknown directive \"@{}\".", d.name));
      for (const auto& [_, v] : d.arguments) collect_variables(v, used);
      continue;
    }
    if (std::find(k->locations.begin(), k->locations.end(), location) == k->locations.end())
      errors.push_back(fmt::format("Directive \"@{}\" may not be used on {}.", d.name, location));
    // Each repetition is reported, so three @skip on one field give two errors.
    if (std::find(seen.begin(), seen.end(), d.name) != seen.end())
      errors.push_back(fmt::format("The directive \"@{}\" can only be used once at this location.", d.name));
    seen.push_back(d.name);
    for (const auto& [arg, v] : d.arguments) {
      auto a = std::find_if(k->args.begin(), k->args.end(), [&](const auto& x) { return x.first == arg; });
      if (a == k->args.end()) {
        errors.push_back(fmt::format("Unknown argument \"{}\" on directive \"@{}\".", arg, d.name));
        collect_variables(v, used);
        continue;
      }
      validate_literal(v, std::string(a->second), errors, used, op);
    }
    for (const auto& [arg, t] : k->args) {
      if (!non_null(t)) continue;
      bool given = std::any_of(d.arguments.begin(), d.arguments.end(), [&](const auto& x) { return x.first == arg; });
      if (!given)
        errors.push_back(fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is required, but it was not provided.",
                                     d.name, arg, t));
    }
  }
}

// Checks the fragment definitions themselves, then cycles and unused fragments, and last the
// bodies this operation reaches. The first three look at the whole document and are repeated for
// each operation validated; the last depends on op's variables.
void Schema::validate_fragments(const Operation& op, std::vector<std::string>& errors,
                                std::vector<std::string>& used) const {
  const Fragments& doc = *op.fragments;
  std::vector<std::string> names;
  for (const Fragment& f : doc.definitions) {
    // names holds the definitions seen so far, so a name defined three times is reported once, at
    // its first definition.
    if (std::count_if(doc.definitions.begin(), doc.definitions.end(), [&](const Fragment& g) { return g.name == f.name; }) > 1 &&
        std::find(names.begin(), names.end(), f.name) == names.end())
      errors.push_back(fmt::format("There can be only one fragment named \"{}\".", f.name));
    names.push_back(f.name);
    const TypeDef* on = type(f.on);
    if (!on)
      errors.push_back(fmt::format("Unknown type \"{}\".", f.on));
    else if (on->kind == 'S' || on->kind == 'E' || on->kind == 'N')
      errors.push_back(fmt::format("Fragment \"{}\" cannot condition on non composite type \"{}\".", f.name, f.on));
    validate_directives(f.directives, "FRAGMENT_DEFINITION", errors, used, op);
  }

  // Lists the spreads at any depth of one selection without entering the fragments they name. It
  // uses a work list in place of recursion, so the order isn't that of the document.
  auto spreads_of = [](const std::vector<Field>& selection) {
    std::vector<std::string> out;
    std::vector<const std::vector<Field>*> todo{&selection};
    while (!todo.empty()) {
      const auto* s = todo.back();
      todo.pop_back();
      for (const auto& f : *s) {
        if (f.kind == Field::Kind::Spread) out.push_back(f.name);
        todo.push_back(&f.selection);
      }
    }
    return out;
  };

  // A fragment that spreads itself, directly or through others, would never end.
  std::vector<std::string> done, stack;
  // Depth-first walk where stack is the path of fragments now open and done those finished. If A
  // spreads B and B spreads A, the stack is A, B when A turns up again; the names after A form the
  // "via" part, giving: Cannot spread fragment "A" within itself via "B".
  std::function<void(const Fragment&)> walk = [&](const Fragment& f) {
    stack.push_back(f.name);
    for (const auto& spread : spreads_of(f.selection)) {
      auto at = std::find(stack.begin(), stack.end(), spread);
      if (at != stack.end()) {
        std::string via;
        for (auto it = at + 1; it != stack.end(); ++it) via += (via.empty() ? "\"" : ", \"") + *it + "\"";
        errors.push_back(via.empty() ? fmt::format("Cannot spread fragment \"{}\" within itself.", spread)
                                     : fmt::format("Cannot spread fragment \"{}\" within itself via {}.", spread, via));
        // Not entering the open fragment again is what ends the walk on a cycle.
        continue;
      }
      const Fragment* next = doc.find(spread);
      // A fragment reached along two paths is walked once, so its cycles aren't reported a second
      // time.
      if (next && std::find(done.begin(), done.end(), spread) == done.end()) walk(*next);
    }
    stack.pop_back();
    done.push_back(f.name);
  };
  for (const Fragment& f : doc.definitions)
    if (std::find(done.begin(), done.end(), f.name) == done.end()) walk(f);

  // Follows spreads from the given names through fragment bodies and returns each name once. The
  // seen list also ends the search on cycles. Names without a definition are included, so callers
  // have to look them up.
  auto reachable = [&](std::vector<std::string> todo) {
    std::vector<std::string> seen;
    while (!todo.empty()) {
      std::string name = std::move(todo.back());
      todo.pop_back();
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      if (const Fragment* f = doc.find(name))
        for (auto& s : spreads_of(f->selection)) todo.push_back(std::move(s));
    }
    return seen;
  };
  // Starts from the spreads of all operations. A fragment used only by another unused fragment
  // isn't reached and is reported as well.
  const auto by_document = reachable(doc.spread_by_operations);
  for (const Fragment& f : doc.definitions)
    if (std::find(by_document.begin(), by_document.end(), f.name) == by_document.end())
      errors.push_back(fmt::format("Fragment \"{}\" is never used.", f.name));

  // The fragments this operation runs are read in its context (its variables).
  std::vector<std::string> checked;
  for (const auto& name : reachable(spreads_of(op.selection))) {
    const Fragment* f = doc.find(name);
    if (!f || std::find(checked.begin(), checked.end(), name) != checked.end()) continue;
    checked.push_back(name);
    const TypeDef* on = type(f->on);
    if (on && on->kind != 'S' && on->kind != 'E' && on->kind != 'N')
      validate_selection(f->selection, f->on, errors, used, op);
    else
      collect_variables(f->selection, used);
  }
}

// Returns the messages for one operation; an empty list means no rule was broken. Without the root
// type nothing else can be judged, so that single error is returned at once.
std::vector<std::string> Schema::validate(const Operation& op) const {
  std::vector<std::string> errors;
  std::string root = op.kind == "mutation" ? "Mutation" : op.kind == "subscription" ? "Subscription" : "Query";
  if (!type(root)) {
    errors.push_back(fmt::format("Schema is not configured to execute {} operation.", op.kind));
    return errors;
  }
  // Filled by all the checks below and read only in the last loop. That loop must stay last, since
  // a variable may be used solely in a directive or in a spread fragment.
  std::vector<std::string> used;
  validate_directives(op.directives, op.kind == "mutation" ? "MUTATION" : op.kind == "subscription" ? "SUBSCRIPTION" : "QUERY",
                      errors, used, op);
  for (const auto& def : op.variables) {
    validate_directives(def.directives, "VARIABLE_DEFINITION", errors, used, op);
    const TypeDef* t = type(named(def.type));
    if (!t)
      errors.push_back(fmt::format("Unknown type \"{}\".", named(def.type)));
    else if (t->kind != 'S' && t->kind != 'E' && t->kind != 'N')
      errors.push_back(fmt::format("Variable \"${}\" cannot be non-input type \"{}\".", def.name, def.type));
  }
  validate_selection(op.selection, root, errors, used, op);
  validate_fragments(op, errors, used);
  for (const auto& def : op.variables)
    if (std::find(used.begin(), used.end(), def.name) == used.end())
      errors.push_back(op.name.empty() ? fmt::format("Variable \"${}\" is never used.", def.name)
                                       : fmt::format("Variable \"${}\" is never used in operation \"{}\".", def.name, op.name));
  return errors;
}

// The JSON counterpart of validate_literal for supplied variables. It stops at the first problem
// and returns it, or nullopt if the value fits. For "[String!]!" the value ["a", null] passes the
// outer test, then fails on its second item, where null meets "String!".
std::optional<std::string> Schema::check_value(const json::Value& v, const std::string& ref) const {
  if (v.is_null()) {
    if (non_null(ref)) return fmt::format("Expected non-nullable type \"{}\" not to be null.", ref);
    return std::nullopt;
  }
  const std::string loc = nullable(ref);
  if (is_list(loc)) {
    if (v.is_array()) {
      for (const auto& item : v)
        if (auto e = check_value(item, element(loc))) return e;
      return std::nullopt;
    }
    // As with literals, a single value may stand for a list of one.
    return check_value(v, element(loc));
  }
  const TypeDef* t = type(loc);
  if (!t) return std::nullopt;
  if (t->kind == 'N') {
    if (!v.is_object()) return fmt::format("Expected type \"{}\" to be an object.", loc);
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto f = t->fields.find(it.key());
      if (f == t->fields.end()) return fmt::format("Field \"{}\" is not defined by type \"{}\".", it.key(), loc);
      if (auto e = check_value(it.value(), f->second.type)) return e;
    }
    // Given fields were checked above, null included, so only absent keys remain to be found here.
    for (const auto& name : t->field_order)
      if (non_null(t->fields.at(name).type) && !v.contains(name))
        return fmt::format("Field \"{}\" of required type \"{}\" was not provided.", name, t->fields.at(name).type);
    return std::nullopt;
  }
  if (t->kind == 'E') {
    if (v.is_string() && std::find(t->values.begin(), t->values.end(), v.get<std::string>()) != t->values.end())
      return std::nullopt;
    return fmt::format("Value {} does not exist in \"{}\" enum.", json::dump(v), loc);
  }
  if (loc == "Int" && !v.is_number_integer()) return "Int cannot represent non-integer value: " + json::dump(v);
  if (loc == "Float" && !v.is_number()) return "Float cannot represent non numeric value: " + json::dump(v);
  if (loc == "String" && !v.is_string()) return "String cannot represent a non string value: " + json::dump(v);
  if (loc == "Boolean" && !v.is_boolean()) return "Boolean cannot represent a non boolean value: " + json::dump(v);
  if (loc == "ID" && !v.is_string() && !v.is_number_integer())
    return "ID cannot represent a non-string and non-integer value: " + json::dump(v);
  return std::nullopt;
}

// Goes by the declared variables, so supplied values that the operation doesn't declare are
// ignored. At most one message is given per variable.
std::vector<std::string> Schema::check_variables(const Operation& op, const json::Value& variables) const {
  std::vector<std::string> errors;
  for (const auto& def : op.variables) {
    const json::Value* v = variables.is_object() ? json::find(variables, def.name) : nullptr;
    if (!v) {
      // A default covers a missing value but not an explicit null. For $n: Int! = 5 the variables
      // {} pass, while {"n": null} is refused below.
      if (non_null(def.type) && !def.default_value)
        errors.push_back(fmt::format("Variable \"${}\" of required type \"{}\" was not provided.", def.name, def.type));
      continue;
    }
    if (v->is_null() && non_null(def.type)) {
      errors.push_back(fmt::format("Variable \"${}\" of non-null type \"{}\" must not be null.", def.name, def.type));
      continue;
    }
    if (auto e = check_value(*v, def.type))
      errors.push_back(fmt::format("Variable \"${}\" got invalid value {}; {}", def.name, json::dump(*v), *e));
  }
  return errors;
}

// Flattens one level of a selection into out: dropped entries vanish, matching fragments are
// spliced in and fields with the same answer key are joined. Recursive calls share out, so a field
// inside a fragment joins the same field outside it. The operation should have passed validate()
// first, as a fragment that spreads itself would be followed without end.
void Schema::collect(const std::vector<Field>& selection, const std::string& parent, const json::Value& variables,
                     const Fragments& fragments, std::vector<Field>& out) const {
  const TypeDef* p = type(parent);
  for (const Field& f : selection) {
    if (left_out(f.directives, variables)) continue;
    if (f.kind == Field::Kind::Field) {
      // Fields match by alias, not by name, because the alias is the key in the answer. Two
      // aliases of one field remain two entries.
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const Field& g) { return g.kind == Field::Kind::Field && g.alias == f.alias; });
      if (same == out.end()) {
        out.push_back(f);
        // They have been applied by this point, so project() has no need to look at them.
        out.back().directives.clear();
      } else {
        same->has_selection = same->has_selection || f.has_selection;
        // The subselections are only appended; duplicates among them are joined when executable()
        // descends. So { issue { id } issue { title } } becomes one issue with id and title. The
        // first field's arguments are the ones kept.
        same->selection.insert(same->selection.end(), f.selection.begin(), f.selection.end());
      }
      continue;
    }
    const Fragment* def = f.kind == Field::Kind::Spread ? fragments.find(f.name) : nullptr;
    if (f.kind == Field::Kind::Spread && !def) continue;
    const std::string on = def ? def->on : f.on.empty() ? parent : f.on;
    const std::vector<Field>& inner = def ? def->selection : f.selection;
    // If the parent is an object type, its concrete type is known and the condition is settled
    // now: the body is spliced in or the fragment is dropped.
    if (on == parent || (p && p->kind == 'O' && applies(on, parent))) {
      collect(inner, parent, variables, fragments, out);
    } else if (!p || p->kind != 'O') {
      // For an interface or union the concrete type depends on each value, so the condition is
      // kept as an inline fragment for project() to decide. Its body is expanded later by
      // executable(), against the fragment's own type.
      Field kept;
      kept.kind = Field::Kind::Inline;
      kept.on = on;
      kept.has_selection = true;
      kept.selection = inner;
      out.push_back(std::move(kept));
    }
  }
}

// Collects the whole level before descending, because collect() may still append to a field's
// subselection until it is done. The result contains plain fields and, under interfaces or unions,
// inline fragments.
std::vector<Field> Schema::executable(const std::vector<Field>& selection, const std::string& parent,
                                      const json::Value& variables, const Fragments& fragments) const {
  std::vector<Field> out;
  collect(selection, parent, variables, fragments, out);
  for (Field& f : out) {
    if (f.kind == Field::Kind::Inline) {
      f.selection = executable(f.selection, f.on, variables, fragments);
    } else if (f.has_selection) {
      // The subselection is expanded against the field's own type. If the schema has no such
      // field, the selection stays as it was.
      auto t = field_type(parent, f.name);
      if (t) f.selection = executable(f.selection, named(*t), variables, fragments);
    }
  }
  return out;
}

// Returns a copy of the operation with only its selection replaced. Variables serve here just to
// decide @skip and @include; arguments keep their variable references, which project() resolves
// from the variables it is given.
Operation Schema::executable(const Operation& op, const json::Value& variables) const {
  json::Value given = variables.is_object() ? variables : json::Value::object();
  // Defaults fill in only variables that are absent, so an explicit null stays null. Without this
  // step @include(if: $x) with a default of false would read null and keep the entry.
  for (const auto& def : op.variables)
    if (def.default_value && !given.contains(def.name)) given[def.name] = value_of(*def.default_value, json::Value::object());
  Operation out = op;
  const std::string root = op.kind == "mutation" ? "Mutation" : op.kind == "subscription" ? "Subscription" : "Query";
  out.selection = executable(op.selection, root, given, *op.fragments);
  return out;
}

// Shapes a held value after the selection, guided by the type ref: lists item by item, scalars and
// enums unchanged, objects field by field. The selection should come from executable(). Data that
// doesn't match the schema is returned as an error, while null passes through whatever the ref
// says.
Result<json::Value> Schema::project(const json::Value& value, const std::vector<Field>& selection,
                                    const std::string& ref, const json::Value& variables) const {
  if (value.is_null()) return json::Value(nullptr);
  const std::string loc = nullable(ref);
  if (is_list(loc)) {
    if (!value.is_array()) return fail("the Linear fake holds no list for " + ref);
    json::Value out = json::Value::array();
    for (const auto& item : value) {
      VS_TRY_DECL(json::Value p, project(item, selection, element(loc), variables));
      out.push_back(std::move(p));
    }
    return out;
  }
  const TypeDef* t = type(loc);
  if (!t || t->kind == 'S' || t->kind == 'E') return value;
  if (!value.is_object()) return fail("the Linear fake holds no object for " + loc);
  json::Value out = json::Value::object();
  for (const Field& f : selection) {
    if (f.kind == Field::Kind::Spread) return fail("the Linear fake runs no fragment spread " + f.name + " unexpanded");
    if (f.kind == Field::Kind::Inline) {
      // The held object names its concrete type in a "__typename" member; without one the declared
      // type is assumed. For a field declared as an interface, that member is what lets a fragment
      // on a concrete type match.
      const json::Value* runtime = json::find(value, "__typename");
      const std::string object_type = runtime && runtime->is_string() ? runtime->get<std::string>() : loc;
      if (!applies(f.on, object_type)) continue;
      VS_TRY_DECL(json::Value part, project(value, f.selection, f.on, variables));
      // Merged and not assigned, as several fragments may apply to one object and contribute to
      // the same keys.
      merge_answer(out, std::move(part));
      continue;
    }
    if (f.name == "__typename") {
      out[f.alias] = value.contains("__typename") ? value["__typename"] : json::Value(loc);
      continue;
    }
    const json::Value* held = json::find(value, f.name);
    // A key that is absent differs from one held as null: null is a valid answer, absence means
    // the data can't answer the query.
    if (!held) return fail("the Linear fake holds no " + loc + "." + f.name);
    auto def = t->fields.find(f.name);
    if (def == t->fields.end()) return fail("no field " + loc + "." + f.name + " in the schema");
    if (f.has_selection) {
      // Read in place; copied only when a connection's nodes are cut to its "first".
      const json::Value* sub = held;
      // Declared outside the branch because sub may point to it until the project() call below has
      // finished.
      json::Value cut;
      const json::Value* nodes = sub->is_object() ? json::find(*sub, "nodes") : nullptr;
      if (named(def->second.type).ends_with("Connection") && nodes && nodes->is_array()) {
        const Literal* first = f.argument("first");
        // Without a "first" argument the limit is 50. A value that isn't an integer, such as null
        // from a variable not supplied, or a negative one leaves the nodes uncut.
        json::Value n = first ? value_of(*first, variables) : json::Value(50);
        // With three nodes and first: 2, 3 > 2 holds and nodes 0 and 1 are kept. With first: 3 or
        // more no copy is made.
        if (n.is_number_integer() && n.get<long>() >= 0 && nodes->size() > size_t(n.get<long>())) {
          json::Value kept = json::Value::array();
          for (long k = 0; k < n.get<long>(); ++k) kept.push_back((*nodes)[size_t(k)]);
          // Only nodes is replaced; the connection's other members stay as they are held.
          cut = *sub;
          cut["nodes"] = std::move(kept);
          sub = &cut;
        }
      }
      VS_TRY_DECL(json::Value part, project(*sub, f.selection, def->second.type, variables));
      // The key can be there already when an inline fragment earlier in the selection answered the
      // same field, so the two parts are joined.
      if (out.contains(f.alias)) {
        merge_answer(out[f.alias], std::move(part));
      } else {
        out[f.alias] = std::move(part);
      }
    } else {
      out[f.alias] = *held;
    }
  }
  return out;
}

// The table is read on the first call and the outcome kept for the life of the program, a failure
// included, so later calls don't try again. C++ makes the initialisation of a local static
// thread-safe, and the returned pointer stays valid because the schema is never replaced.
Result<const Schema*> linear_schema() {
  static const Result<Schema> schema = Schema::load(VS_LINEAR_SCHEMA_TABLE);
  if (!schema) return std::unexpected(schema.error());
  return &*schema;
}

}  // namespace vs::fakes::gql
