#pragma once
// The ranking of note search: "notes_rank(notes_fts)", an FTS5 auxiliary function
// giving the value bm25(notes_fts) gives (default weights), bit for bit, so that
// ordering by it keeps every order, ties included. It reads the document lengths
// itself, walking the lengths table alongside the match instead of looking up each
// matched row on its own, which is most of bm25's cost on common words.
#include "brimel-core/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace brimel::query {

inline constexpr const char* kNotesRankFunction = "notes_rank";

// Once per connection, before any statement uses the function.
Status register_notes_rank(vs::sqlite::Connection& conn);

}  // namespace brimel::query
