/*
 * Builds the not-found error and the text callers show: causes of outside failures get their kind
 * as a prefix, while message and not-found errors show their text bare.
 */
#include "brimel-core/error.hpp"

namespace brimel {

BrimelError BrimelError::not_found(std::string_view id) {
  return BrimelError(Kind::NotFound, "note not found: " + std::string(id), 0, 0);
}

std::string BrimelError::display() const {
  switch (kind_) {
    case Kind::Io: return "IO error: " + cause_;
    case Kind::Database: return "database error: " + cause_;
    case Kind::Yaml: return "YAML error: " + cause_;
    case Kind::Json: return "JSON error: " + cause_;
    case Kind::Notify: return "notify error: " + cause_;
    case Kind::Message:
    case Kind::NotFound: return cause_;
  }
  return cause_;
}

}  // namespace brimel
