#pragma once
// The ranking of note search: "notes_rank(notes_fts)", an FTS5 auxiliary function
// giving the value bm25(notes_fts) gives (default weights), bit for bit, so that
// ordering by it keeps every order, ties included. It reads the document lengths
// itself, walking the lengths table alongside the match instead of looking up each
// matched row on its own, which is most of bm25's cost on common words.
#include <cstdint>

#include "brimel-core/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel::query {

inline constexpr const char* kNotesRankFunction = "notes_rank";

// Once per connection, before any statement uses the function.
Status register_notes_rank(vs::sqlite::Connection& conn);

// A query of one phrase needs the number of rows it matches for its rank, which
// bm25 counts in a second pass over them. Bound as the function's second argument
// ("notes_rank(notes_fts, ?)"), this lets the caller, who reads every row anyway,
// count them instead: the statement's values are then passed through finish_rank.
struct DeferredRank {
  bool deferred = false;  // set by the function; false: the values are final ranks
  int64_t rows = 0;       // rows in the table
};
Status bind_deferred_rank(vs::sqlite::Statement& stmt, int index, DeferredRank& out);
// The rank bm25 gives a row, from the statement's value and the number of rows matched.
double finish_rank(const DeferredRank& deferred, double value, int64_t matches);

}  // namespace brimel::query
