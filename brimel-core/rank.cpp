// The engine's bm25 compiles without fused multiply-add; contracting the score's
// products and sums here would change last bits, and with them the order of ties.
#pragma GCC optimize("fp-contract=off")

#include "brimel-core/rank.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace brimel::query {
namespace {

constexpr const char* kDeferredRankType = "notes_rank_deferred";

// The lengths table FTS5 keeps beside notes_fts: one row per document, a varint of
// tokens per column.
constexpr const char* kSizesSql = "SELECT id, sz FROM notes_fts_docsize WHERE id >= ?1";
// Matches come in rowid order; a row this few rows ahead is reached by stepping.
constexpr int kMaxSteps = 16;

// The lengths read so far on one connection, by rowid (-1: not read yet). They hold
// while nothing was written: no other connection committed (PRAGMA data_version) and
// this one changed no row (its count of changes, which the engine's own writes to the
// lengths table raise too).
struct KnownLengths {
  sqlite3* db = nullptr;
  int64_t data_version = -1;
  int64_t changes = -1;
  std::vector<int32_t> by_rowid;
};
// Rowids above this are looked up each time rather than remembered.
constexpr int64_t kMaxKnownRowid = 1 << 22;

void free_known(void* p) { delete static_cast<KnownLengths*>(p); }

struct QueryState {
  KnownLengths* known = nullptr;  // null: nothing remembered for this query
  int64_t changes = 0;            // the connection's count of changes when it began

  int phrases = 0;
  int columns = 0;
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;
  sqlite3_stmt* sizes = nullptr;  // null: each length comes from xColumnSize
  bool on_row = false;            // `sizes` stands on the row with id `at`
  int64_t at = 0;
  bool checked = false;  // the first row's length was compared with the engine's
  bool count_lists = true;     // instances counted from the position lists
  bool lists_checked = false;  // the first row's counts were compared with the engine's

  QueryState() = default;
  QueryState(const QueryState&) = delete;
  QueryState& operator=(const QueryState&) = delete;
  ~QueryState() {
    if (sizes != nullptr) sqlite3_finalize(sizes);
  }
};

void free_state(void* p) { delete static_cast<QueryState*>(p); }

int count_hit(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<int64_t*>(user);
  return SQLITE_OK;
}

// Table-wide figures as bm25 takes them: the average length over all rows and each
// phrase's inverse document frequency, floored at 1e-6.
double idf_of(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  return idf;
}

// Table-wide figures as bm25 takes them: the average length over all rows and each
// phrase's inverse document frequency. A deferred rank of one phrase leaves the
// frequency to the caller, who counts the matching rows anyway.
int init_state(const Fts5ExtensionApi* api, Fts5Context* fts, QueryState& s, DeferredRank* deferred) {
  s.phrases = api->xPhraseCount(fts);
  s.columns = api->xColumnCount(fts);
  s.freq.assign(static_cast<size_t>(s.phrases), 0.0);
  s.idf.assign(static_cast<size_t>(s.phrases), 0.0);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  s.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  if (deferred != nullptr) {
    deferred->deferred = s.phrases == 1;
    deferred->rows = rows;
    if (deferred->deferred) {
      s.idf[0] = 1.0;
      return SQLITE_OK;
    }
  }
  for (int i = 0; i < s.phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_hit);
    if (rc != SQLITE_OK) return rc;
    s.idf[static_cast<size_t>(i)] = idf_of(rows, hits);
  }
  return SQLITE_OK;
}

bool read_varint(const unsigned char* p, int n, int& off, uint64_t& out) {
  uint64_t v = 0;
  for (int i = 0; i < 9; ++i) {
    if (off >= n) return false;
    const unsigned char b = p[off++];
    if (i == 8) {
      out = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) {
      out = v;
      return true;
    }
  }
  return false;
}

void seek_sizes(QueryState& s, int64_t rowid) {
  sqlite3_reset(s.sizes);
  sqlite3_bind_int64(s.sizes, 1, rowid);
  s.on_row = sqlite3_step(s.sizes) == SQLITE_ROW;
  if (s.on_row) s.at = sqlite3_column_int64(s.sizes, 0);
}

// The row's length summed over its columns, or -1 where the lengths table has no
// well-formed row for it (the engine's own lookup then answers, error included).
int64_t stored_length(QueryState& s, int64_t rowid) {
  if (s.sizes == nullptr) return -1;
  // A write on this connection while the query runs ends the use of what is known.
  if (s.known != nullptr && sqlite3_total_changes64(s.known->db) != s.changes) s.known = nullptr;
  std::vector<int32_t>* known = s.known != nullptr && rowid >= 0 && rowid <= kMaxKnownRowid ? &s.known->by_rowid : nullptr;
  if (known != nullptr && rowid < static_cast<int64_t>(known->size()) && (*known)[static_cast<size_t>(rowid)] >= 0) {
    return (*known)[static_cast<size_t>(rowid)];
  }
  for (int i = 0; i < kMaxSteps && s.on_row && s.at < rowid; ++i) {
    s.on_row = sqlite3_step(s.sizes) == SQLITE_ROW;
    if (s.on_row) s.at = sqlite3_column_int64(s.sizes, 0);
  }
  if (!s.on_row || s.at != rowid) seek_sizes(s, rowid);
  if (!s.on_row || s.at != rowid) return -1;
  const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s.sizes, 1));
  const int n = sqlite3_column_bytes(s.sizes, 1);
  int off = 0;
  int64_t total = 0;
  for (int c = 0; c < s.columns; ++c) {
    uint64_t v = 0;
    if (!read_varint(blob, n, off, v)) return -1;
    total += static_cast<int>(static_cast<uint32_t>(v));
  }
  if (off != n) return -1;
  if (known != nullptr && total <= INT32_MAX) {
    if (rowid >= static_cast<int64_t>(known->size())) known->resize(static_cast<size_t>(rowid) + 1, -1);
    (*known)[static_cast<size_t>(rowid)] = static_cast<int32_t>(total);
  }
  return total;
}

// What this connection knows of the lengths, emptied first when something was
// written since it was learnt.
KnownLengths* current_lengths(KnownLengths& known) {
  sqlite3_stmt* stmt = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(known.db, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  if (version < 0) return nullptr;
  const int64_t changes = sqlite3_total_changes64(known.db);
  if (version != known.data_version || changes != known.changes) {
    known.by_rowid.clear();
    known.data_version = version;
    known.changes = changes;
  }
  return &known;
}

// How often the phrase occurs in the current row: the entries of its position list,
// read in place. Each entry is a varint of the offset delta plus 2; a 1 starts the
// entries of another column and is followed by that column's number.
int instances_of(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, int64_t& count) {
  Fts5PhraseIter it{};
  int column = 0, offset = 0;
  const int rc = api->xPhraseFirst(fts, phrase, &it, &column, &offset);
  if (rc != SQLITE_OK) return rc;
  count = 0;
  if (column < 0) return SQLITE_OK;
  // xPhraseFirst has read the first entry already.
  ++count;
  const unsigned char* p = it.a;
  const unsigned char* const end = it.b;
  bool column_number = false;
  while (p < end) {
    uint64_t v = 0;
    int i = 0;
    for (; i < 8 && p < end; ++i) {
      const unsigned char byte = *p++;
      v = (v << 7) | (byte & 0x7f);
      if ((byte & 0x80) == 0) break;
    }
    if (i == 8 && p < end) v = (v << 8) | *p++;
    if (column_number) {
      column_number = false;
    } else if (v == 1) {
      column_number = true;
    } else {
      ++count;
    }
  }
  return SQLITE_OK;
}

void notes_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int nval, sqlite3_value** vals) {
  DeferredRank* deferred =
      nval == 1 ? static_cast<DeferredRank*>(sqlite3_value_pointer(vals[0], kDeferredRankType)) : nullptr;
  if (nval != 0 && deferred == nullptr) {
    sqlite3_result_error(ctx, "notes_rank takes the table only", -1);
    return;
  }
  auto* s = static_cast<QueryState*>(api->xGetAuxdata(fts, 0));
  if (s == nullptr) {
    s = new QueryState;
    int rc = init_state(api, fts, *s, deferred);
    if (rc != SQLITE_OK) {
      delete s;
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    auto* known = static_cast<KnownLengths*>(api->xUserData(fts));
    if (sqlite3_prepare_v2(known->db, kSizesSql, -1, &s->sizes, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s->sizes);
      s->sizes = nullptr;
    } else {
      s->known = current_lengths(*known);
      s->changes = sqlite3_total_changes64(known->db);
    }
    // On failure the engine has already freed the state.
    rc = api->xSetAuxdata(fts, s, free_state);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }

  int rc = SQLITE_OK;
  if (s->count_lists) {
    for (int i = 0; rc == SQLITE_OK && i < s->phrases; ++i) {
      int64_t n = 0;
      rc = instances_of(api, fts, i, n);
      s->freq[static_cast<size_t>(i)] = static_cast<double>(n);
    }
  }
  if (rc == SQLITE_OK && (!s->count_lists || !s->lists_checked)) {
    // The engine's own count, as bm25 takes it; the first row also vouches for
    // reading the position lists directly.
    std::vector<double> counted(static_cast<size_t>(s->phrases), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
      int phrase = 0, column = 0, offset = 0;
      rc = api->xInst(fts, i, &phrase, &column, &offset);
      if (rc == SQLITE_OK) counted[static_cast<size_t>(phrase)] += 1.0;
    }
    if (rc == SQLITE_OK) {
      if (counted != s->freq) s->count_lists = false;
      s->lists_checked = true;
      s->freq = std::move(counted);
    }
  }
  double D = 0.0;
  if (rc == SQLITE_OK) {
    const int64_t stored = stored_length(*s, api->xRowid(fts));
    if (stored < 0 || !s->checked) {
      int tokens = 0;
      rc = api->xColumnSize(fts, -1, &tokens);
      // The first row vouches for the lengths table: should it disagree with the
      // engine, every row asks the engine.
      if (rc == SQLITE_OK && !s->checked && stored >= 0 && stored != tokens && s->sizes != nullptr) {
        sqlite3_finalize(s->sizes);
        s->sizes = nullptr;
        s->known = nullptr;
      }
      s->checked = true;
      D = static_cast<double>(tokens);
    } else {
      D = static_cast<double>(stored);
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }

  // bm25's own constants and its exact order of operations.
  const double k1 = 1.2;
  const double b = 0.75;
  double score = 0.0;
  for (int i = 0; i < s->phrases; ++i) {
    const double f = s->freq[static_cast<size_t>(i)];
    score += s->idf[static_cast<size_t>(i)] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / s->avgdl)));
  }
  // A deferred rank is the phrase's term before its frequency: idf 1.0 makes the sum
  // that term itself (0.0 + 1.0 * t is t).
  sqlite3_result_double(ctx, deferred != nullptr && deferred->deferred ? score : -1.0 * score);
}

}  // namespace

Status bind_deferred_rank(vs::sqlite::Statement& stmt, int index, DeferredRank& out) {
  const int rc = sqlite3_bind_pointer(stmt.handle(), index, &out, kDeferredRankType, nullptr);
  if (rc != SQLITE_OK) return fail(BrimelError::database(std::string("binding the rank: ") + sqlite3_errstr(rc), rc));
  return {};
}

double finish_rank(const DeferredRank& deferred, double value, int64_t matches) {
  if (!deferred.deferred) return value;
  double score = 0.0;
  score += idf_of(deferred.rows, matches) * value;
  return -1.0 * score;
}

Status register_notes_rank(vs::sqlite::Connection& conn) {
  sqlite3* db = conn.handle();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    std::string why = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return fail(BrimelError::database("the full-text engine is not available: " + why, sqlite3_errcode(db)));
  }
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (api == nullptr || api->iVersion < 2) {
    return fail(BrimelError::database("the full-text engine offers no interface for ranking functions"));
  }
  auto* known = new KnownLengths;
  known->db = db;
  // The engine frees `known` when the connection closes; a failed registration keeps nothing.
  const int rc = api->xCreateFunction(api, kNotesRankFunction, known, notes_rank, free_known);
  if (rc != SQLITE_OK) {
    delete known;
    return fail(BrimelError::database(std::string("registering the ranking function: ") + sqlite3_errstr(rc), rc));
  }
  return {};
}

}  // namespace brimel::query
