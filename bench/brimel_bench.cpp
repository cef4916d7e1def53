// Notes library over 1,000, 10,000 and 50,000 synthetic notes (0.5-20 KB bodies, 0-5
// tags, 0-10 wiki links): the full index build from the files, search with 1-3 terms
// (limit 50) and saving a note, at each size; and search with snippets in a vault holding a note of 50,000
// repetitions of the searched word. Prints each figure beside its goal; a missed goal is reported, not
// failed. First, at each size, the build and the same searches with each full-text layout beside a plain
// FTS5 table filled from the same files in the same run, with the ratios (BRIMEL_BENCH_LAYOUTS_ONLY=1 runs
// only that; BRIMEL_BENCH_NO_LAYOUTS=1 skips it; BRIMEL_BENCH_LAYOUT_ROUNDS sets its rounds, 2 by default):
// searches with snippets against the table's own snippet() of the same rows, searches without them (as
// the programs ask) against the table's ids and titles, both ranked by bm25 with the same limit, and
// for how many queries each pair answers alike.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "brimel-core/index.hpp"
#include "brimel-core/note.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/vault.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The corpus sizes, one round each; BRIMEL_BENCH_NOTES ("10000" or "1000,50000")
// overrides them for quick local runs.
std::vector<int> corpus_sizes() {
  const char* env = std::getenv("BRIMEL_BENCH_NOTES");
  if (env == nullptr) return {1000, 10000, 50000};
  std::vector<int> out;
  for (const char* p = env; *p != '\0';) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p) break;
    if (n > 0) out.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

int kNotes = 0;  // the round's corpus size
constexpr int kSearches = 400;
constexpr int kWrites = 100;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "de", "fo",
                               "gu", "ha", "ji", "pe", "qu", "ze", "bra", "tri", "sto", "plu"};
    for (const char* a : syllables) {
      for (const char* b : syllables) {
        for (const char* c : {"", "n", "r", "s", "l"}) words_.push_back(std::string(a) + b + c);
      }
    }
  }

  // Word ranks follow a Zipf-like curve, as in real text.
  const std::string& word() {
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
    size_t rank = static_cast<size_t>(std::pow(static_cast<double>(words_.size()), u)) - 1;
    return words_[std::min(rank, words_.size() - 1)];
  }
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string title(int i) { return word() + " " + word() + " " + std::to_string(i); }

  std::string body(const std::vector<std::string>& titles) {
    size_t target = 512 + below(20 * 1024 - 512);
    size_t links = below(11);
    std::string out;
    while (out.size() < target) {
      out += word();
      size_t r = below(12);
      out += r == 0 ? ".\n\n" : r == 1 ? ", " : " ";
      if (links > 0 && below(40) == 0) {
        out += "[[" + titles[below(titles.size())] + "]] ";
        --links;
      }
    }
    for (; links > 0; --links) out += " [[" + titles[below(titles.size())] + "]]";
    return out;
  }

  // People search for the words that tell notes apart: any word of the vocabulary,
  // picked evenly (each term is a prefix term of the match pattern).
  std::string query() {
    size_t terms = 1 + below(3);
    std::string q;
    for (size_t t = 0; t < terms; ++t) {
      if (!q.empty()) q += ' ';
      q += words_[below(words_.size())];
    }
    return q;
  }

  // The worst case: one of the 20 commonest words, present in nearly every note.
  std::string common_query() { return words_[below(20)]; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> words_;
};

struct Figures {
  double build_s = 0;
  double search_p50_ms = 0, search_p95_ms = 0;
  double common_p50_ms = 0, common_p95_ms = 0;
  double write_median_ms = 0;
  double repeated_p50_ms = 0, repeated_p95_ms = 0;
  size_t indexed = 0;
};

Figures g_figures;
fs::path g_root;

fs::path make_vault_folder() {
  std::string tmpl = (fs::temp_directory_path() / "brimel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  fs::path root = tmpl;
  fs::create_directories(root / "notes");
  fs::create_directories(root / ".vorn-brimel");
  Corpus corpus(42);
  std::vector<std::string> titles;
  for (int i = 0; i < kNotes; ++i) titles.push_back(corpus.title(i));
  for (int i = 0; i < kNotes; ++i) {
    brimel::Note n = brimel::Note::new_note(titles[static_cast<size_t>(i)], corpus.body(titles));
    size_t tags = corpus.below(6);
    for (size_t t = 0; t < tags; ++t) n.frontmatter.tags.push_back("tag" + std::to_string(corpus.below(40)));
    if (corpus.below(4) == 0) n.frontmatter.metas["status"] = corpus.below(2) ? "open" : "done";
    // The corpus is written plainly: how it gets on disk is not what is measured.
    std::ofstream(root / "notes" / (n.frontmatter.id + ".md"), std::ios::binary) << n.serialize();
  }
  return root;
}

void BM_FullIndexBuild(benchmark::State& state) {
  for (auto _ : state) {
    fs::remove(g_root / ".vorn-brimel/index.db");
    fs::remove(g_root / ".vorn-brimel/index.db-wal");
    fs::remove(g_root / ".vorn-brimel/index.db-shm");
    auto start = Clock::now();
    // Opening a folder of notes without an index builds it from the files.
    auto vault = brimel::Vault::open(g_root);
    double ms = ms_since(start);
    if (!vault) {
      state.SkipWithError(vault.error().display().c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    g_figures.build_s = ms / 1000.0;
    g_figures.indexed = static_cast<size_t>(*brimel::index::count_live_notes(vault->conn()));
  }
}

void BM_Search(benchmark::State& state) {
  auto vault = brimel::Vault::open(g_root);
  if (!vault) {
    state.SkipWithError(vault.error().display().c_str());
    return;
  }
  Corpus corpus(7);
  std::vector<double> samples;
  for (auto _ : state) {
    std::string q = corpus.query();
    auto start = Clock::now();
    auto hits = brimel::query::search_notes(*vault, q, {.limit = 50});
    double ms = ms_since(start);
    if (!hits) {
      state.SkipWithError(hits.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(hits->size());
    state.SetIterationTime(ms / 1000.0);
    samples.push_back(ms);
  }
  g_figures.search_p50_ms = percentile(samples, 0.50);
  g_figures.search_p95_ms = percentile(samples, 0.95);
}

void BM_SearchCommonWord(benchmark::State& state) {
  auto vault = brimel::Vault::open(g_root);
  if (!vault) {
    state.SkipWithError(vault.error().display().c_str());
    return;
  }
  Corpus corpus(11);
  std::vector<double> samples;
  for (auto _ : state) {
    std::string q = corpus.common_query();
    auto start = Clock::now();
    auto hits = brimel::query::search_notes(*vault, q, {.limit = 50});
    double ms = ms_since(start);
    if (!hits) {
      state.SkipWithError(hits.error().display().c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    samples.push_back(ms);
  }
  g_figures.common_p50_ms = percentile(samples, 0.50);
  g_figures.common_p95_ms = percentile(samples, 0.95);
}

void BM_WriteNote(benchmark::State& state) {
  auto vault = brimel::Vault::open(g_root);
  if (!vault) {
    state.SkipWithError(vault.error().display().c_str());
    return;
  }
  auto ids = brimel::query::search_notes(*vault, "", {.limit = 200});
  if (!ids || ids->empty()) {
    state.SkipWithError("no notes to write");
    return;
  }
  std::vector<double> samples;
  size_t i = 0;
  for (auto _ : state) {
    auto note = vault->read_note((*ids)[i++ % ids->size()].id);
    if (!note) {
      state.SkipWithError(note.error().display().c_str());
      return;
    }
    note->body += "\nOne more line.";
    auto start = Clock::now();
    auto written = vault->write_note(*note);
    double ms = ms_since(start);
    if (!written) {
      state.SkipWithError(written.error().display().c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    samples.push_back(ms);
  }
  g_figures.write_median_ms = percentile(samples, 0.50);
}

void BM_SearchRepeatedWordNote(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "brimel-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path root = tmpl;
  {
    auto vault = brimel::Vault::create(root);
    if (!vault) {
      state.SkipWithError(vault.error().display().c_str());
      return;
    }
    std::string repeated;
    for (int i = 0; i < 50000; ++i) repeated += "repeated ";
    brimel::Note big = brimel::Note::new_note("Long", repeated);
    (void)vault->write_note(big);
    for (int i = 0; i < 40; ++i) {
      brimel::Note n = brimel::Note::new_note("Other " + std::to_string(i), "repeated once in note " + std::to_string(i));
      (void)vault->write_note(n);
    }
  }
  auto vault = brimel::Vault::open(root);
  std::vector<double> samples;
  for (auto _ : state) {
    auto start = Clock::now();
    auto hits = brimel::query::search_notes(*vault, "repeated", {.limit = 50});
    double ms = ms_since(start);
    if (!hits || hits->size() != 41 || !(*hits)[0].snippet || !hits->back().snippet) {
      state.SkipWithError("search failed");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    samples.push_back(ms);
  }
  if (!samples.empty()) {
    g_figures.repeated_p50_ms = percentile(samples, 0.50);
    g_figures.repeated_p95_ms = percentile(samples, 0.95);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// The full-text layouts against their floor: a plain FTS5 table (the same columns and
// tokenizer, no prefix index) filled in one transaction from the same files, parsed the
// same way. Each layout's build from the files and the same searches on each, every
// figure beside the plain table's of this run and the ratio.
struct LayoutFigures {
  double build_s = 0;
  double build_cpu_s = 0;  // CPU time of the whole process (all threads): less swayed by a busy machine
  std::vector<double> search_ms;  // one per query, in the order of the queries
  std::vector<std::string> answers;  // per query: each hit's id, title and snippet
  // The same queries without snippets, as the desktop program and the MCP server ask.
  std::vector<double> rows_ms;
  std::vector<std::string> row_answers;  // per query: each hit's id and title
};

std::vector<std::string> layout_queries() {
  Corpus corpus(7);
  std::vector<std::string> out;
  for (int i = 0; i < kSearches; ++i) out.push_back(corpus.query());
  return out;
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void remove_index() {
  for (const char* f : {"index.db", "index.db-wal", "index.db-shm"}) fs::remove(g_root / ".vorn-brimel" / f);
}

bool layout_figures(brimel::FtsLayout layout, const std::vector<std::string>& queries, LayoutFigures& out) {
  remove_index();
  auto start = Clock::now();
  const double cpu = process_cpu_s();
  auto vault = brimel::Vault::open(g_root, layout);
  out.build_s = ms_since(start) / 1000.0;
  out.build_cpu_s = process_cpu_s() - cpu;
  if (!vault) {
    std::printf("brimel: layout build failed: %s\n", vault.error().display().c_str());
    return false;
  }
  out.search_ms.clear();
  out.answers.clear();
  for (const std::string& q : queries) {
    start = Clock::now();
    auto hits = brimel::query::search_notes(*vault, q, {.limit = 50});
    out.search_ms.push_back(ms_since(start));
    if (!hits) return false;
    std::string answer;
    for (const auto& hit : *hits) answer += hit.id + '\n' + hit.title + '\n' + hit.snippet.value_or("") + '\n';
    out.answers.push_back(std::move(answer));
  }
  out.rows_ms.clear();
  out.row_answers.clear();
  for (const std::string& q : queries) {
    start = Clock::now();
    auto hits = brimel::query::search_notes(*vault, q, {.limit = 50, .snippets = false});
    out.rows_ms.push_back(ms_since(start));
    if (!hits) return false;
    std::string answer;
    for (const auto& hit : *hits) answer += hit.id + '\n' + hit.title + '\n';
    out.row_answers.push_back(std::move(answer));
  }
  return true;
}

bool plain_figures(const std::vector<std::string>& queries, LayoutFigures& out) {
  const fs::path file = g_root.parent_path() / (g_root.filename().string() + "-plain.db");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  auto start = Clock::now();
  const double cpu = process_cpu_s();
  auto conn = vs::sqlite::Connection::open(file.string(), vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate);
  if (!conn || !conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                           "CREATE VIRTUAL TABLE plain USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61');"
                           "BEGIN")) {
    return false;
  }
  {
    auto insert = conn->prepare("INSERT INTO plain (note_id, title, body) VALUES (?1, ?2, ?3)");
    if (!insert) return false;
    for (const auto& entry : fs::directory_iterator(g_root / "notes")) {
      auto note = brimel::Note::read(entry.path());
      if (!note) continue;
      insert->reset();
      if (!insert->bind(1, note->frontmatter.id) || !insert->bind(2, note->frontmatter.title) ||
          !insert->bind(3, note->body) || !insert->step()) {
        return false;
      }
    }
  }
  if (!conn->exec("COMMIT")) return false;
  out.build_s = ms_since(start) / 1000.0;
  out.build_cpu_s = process_cpu_s() - cpu;
  // Searched the ordinary way for what a hit shows: the same terms, bm25 (the table's
  // rank), the same limit, the id, title and the engine's own snippet of the body (the
  // one the search's snippets read like), made for the returned rows only.
  auto search = conn->prepare(
      "SELECT note_id, title, snippet(plain, 2, '**', '**', '…', 32) FROM plain WHERE plain MATCH ?1 "
      "ORDER BY rank LIMIT 50");
  if (!search) return false;
  out.search_ms.clear();
  out.answers.clear();
  for (const std::string& q : queries) {
    std::string answer;
    start = Clock::now();
    search->reset();
    if (!search->bind(1, *brimel::query::fts_match_pattern(q))) return false;
    size_t rows = 0;
    for (;;) {
      auto row = search->step();
      if (!row) return false;
      if (!*row) break;
      answer += search->text(0);
      answer += '\n';
      answer += search->text(1);
      answer += '\n';
      answer += search->text(2);
      answer += '\n';
      ++rows;
    }
    out.search_ms.push_back(ms_since(start));
    benchmark::DoNotOptimize(rows);
    out.answers.push_back(std::move(answer));
  }
  search->reset();
  // Without snippets: the id and title of each hit.
  auto rows = conn->prepare("SELECT note_id, title FROM plain WHERE plain MATCH ?1 ORDER BY rank LIMIT 50");
  if (!rows) return false;
  out.rows_ms.clear();
  out.row_answers.clear();
  for (const std::string& q : queries) {
    std::string answer;
    start = Clock::now();
    rows->reset();
    if (!rows->bind(1, *brimel::query::fts_match_pattern(q))) return false;
    for (;;) {
      auto row = rows->step();
      if (!row) return false;
      if (!*row) break;
      answer += rows->text(0);
      answer += '\n';
      answer += rows->text(1);
      answer += '\n';
    }
    out.rows_ms.push_back(ms_since(start));
    out.row_answers.push_back(std::move(answer));
  }
  rows->reset();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  return true;
}

void compare_layouts() {
  const std::vector<std::string> queries = layout_queries();
  struct Entry {
    const char* name;
    std::optional<brimel::FtsLayout> layout;  // none: the plain table
    LayoutFigures best;
  };
  std::vector<Entry> entries = {{"plain FTS5", std::nullopt, {}},
                                {"words", brimel::FtsLayout::words, {}},
                                {"words+prefix4", brimel::FtsLayout::words_and_prefixes, {}}};
  // Two rounds, interleaved, so a busy moment of the machine falls on all of them;
  // the faster build and each query's faster time are kept.
  const char* rounds_env = std::getenv("BRIMEL_BENCH_LAYOUT_ROUNDS");
  const int rounds = rounds_env != nullptr ? std::max(1, std::atoi(rounds_env)) : 2;
  for (int round = 0; round < rounds; ++round) {
    for (Entry& e : entries) {
      LayoutFigures f;
      const bool ok = e.layout ? layout_figures(*e.layout, queries, f) : plain_figures(queries, f);
      if (!ok) {
        std::printf("brimel %6d notes: %s failed\n", kNotes, e.name);
        return;
      }
      if (round == 0) {
        e.best = std::move(f);
        continue;
      }
      e.best.build_s = std::min(e.best.build_s, f.build_s);
      e.best.build_cpu_s = std::min(e.best.build_cpu_s, f.build_cpu_s);
      for (size_t i = 0; i < f.search_ms.size(); ++i) e.best.search_ms[i] = std::min(e.best.search_ms[i], f.search_ms[i]);
      for (size_t i = 0; i < f.rows_ms.size(); ++i) e.best.rows_ms[i] = std::min(e.best.rows_ms[i], f.rows_ms[i]);
    }
  }
  const LayoutFigures& plain = entries[0].best;
  const LayoutFigures& built = entries[brimel::kFtsLayout == brimel::FtsLayout::words ? 1 : 2].best;
  const LayoutFigures& other = entries[brimel::kFtsLayout == brimel::FtsLayout::words ? 2 : 1].best;
  for (const Entry& e : entries) {
    const LayoutFigures& f = e.best;
    std::vector<double> ratios;
    for (size_t i = 0; i < f.search_ms.size(); ++i) ratios.push_back(f.search_ms[i] / std::max(plain.search_ms[i], 1e-6));
    std::printf("brimel %6d notes: %-13s build %.2f s (plain FTS5 %.2f s, ratio %.2f), CPU %.2f s (plain %.2f s, ratio "
                "%.2f)%s; search p50 %.3f ms, p95 %.3f ms (plain %.3f / %.3f ms); per-query ratio to plain: median %.2f, "
                "p95 %.2f%s\n",
                kNotes, e.name, f.build_s, plain.build_s, f.build_s / plain.build_s, f.build_cpu_s, plain.build_cpu_s,
                f.build_cpu_s / plain.build_cpu_s,
                e.layout == brimel::kFtsLayout ? ", built by the programs" : "", percentile(f.search_ms, 0.5),
                percentile(f.search_ms, 0.95), percentile(plain.search_ms, 0.5), percentile(plain.search_ms, 0.95),
                percentile(ratios, 0.5), percentile(ratios, 0.95),
                e.layout == brimel::kFtsLayout ? " (goals: build ratio <= 1.3, search median ratio <= 0.7)" : "");
  }
  for (const Entry& e : entries) {
    if (!e.layout) continue;
    const LayoutFigures& f = e.best;
    std::vector<double> ratios;
    for (size_t i = 0; i < f.rows_ms.size(); ++i) ratios.push_back(f.rows_ms[i] / std::max(plain.rows_ms[i], 1e-6));
    std::printf("brimel %6d notes: %-13s search without snippets (as the programs ask) p50 %.3f ms, p95 %.3f ms "
                "(plain FTS5, id and title only: %.3f / %.3f ms); per-query ratio to plain: median %.2f, p95 %.2f\n",
                kNotes, e.name, percentile(f.rows_ms, 0.5), percentile(f.rows_ms, 0.95), percentile(plain.rows_ms, 0.5),
                percentile(plain.rows_ms, 0.95), percentile(ratios, 0.5), percentile(ratios, 0.95));
  }
  // The peer is a peer only while it answers what the search answers.
  for (const Entry& e : entries) {
    if (!e.layout) continue;
    size_t same = 0, same_rows = 0;
    for (size_t i = 0; i < e.best.answers.size(); ++i) same += e.best.answers[i] == plain.answers[i] ? 1 : 0;
    for (size_t i = 0; i < e.best.row_answers.size(); ++i) {
      same_rows += e.best.row_answers[i] == plain.row_answers[i] ? 1 : 0;
    }
    std::printf("brimel %6d notes: %-13s same hits, order and snippets as plain FTS5 for %zu of %zu queries (without "
                "snippets: same hits and order for %zu)\n",
                kNotes, e.name, same, e.best.answers.size(), same_rows);
  }
  std::vector<double> against_other;
  for (size_t i = 0; i < built.search_ms.size(); ++i) against_other.push_back(built.search_ms[i] / other.search_ms[i]);
  std::printf("brimel %6d notes: the programs' layout against the other one, per query: median %.2f, p95 %.2f\n",
              kNotes, percentile(against_other, 0.5), percentile(against_other, 0.95));
  remove_index();
}

// Goals by corpus size; 0 where none is set (printed as a figure only).
struct Goals {
  double build_s, search_p95_ms, common_p95_ms;
};
Goals goals_for(int notes) {
  if (notes >= 50000) return {25.0, 15.0, 100.0};
  if (notes >= 10000) return {5.0, 10.0, 30.0};
  return {0, 10.0, 0};
}

void run_round() {
  g_figures = {};
  auto start = Clock::now();
  g_root = make_vault_folder();
  std::printf("brimel: corpus of %d notes written in %.1f s\n", kNotes, ms_since(start) / 1000.0);
  if (std::getenv("BRIMEL_BENCH_LAYOUTS_ONLY") != nullptr || std::getenv("BRIMEL_BENCH_NO_LAYOUTS") == nullptr) {
    compare_layouts();
  }
  if (std::getenv("BRIMEL_BENCH_LAYOUTS_ONLY") != nullptr) {
    std::error_code ec;
    fs::remove_all(g_root, ec);
    std::fflush(stdout);
    return;
  }

  const std::string size = std::to_string(kNotes);
  benchmark::RegisterBenchmark(("brimel/full_index_build/" + size).c_str(), BM_FullIndexBuild)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("brimel/search_1to3_terms_limit50/" + size).c_str(), BM_Search)
      ->Iterations(kSearches)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("brimel/search_commonest_word_limit50/" + size).c_str(), BM_SearchCommonWord)
      ->Iterations(20)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("brimel/write_note/" + size).c_str(), BM_WriteNote)
      ->Iterations(kWrites)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();

  const Figures& f = g_figures;
  const Goals g = goals_for(kNotes);
  auto against = [](double figure, double goal, const char* unit) {
    char out[64];
    if (goal <= 0) return std::string("(figure only)");
    std::snprintf(out, sizeof out, "(goal <= %g %s: %s)", goal, unit, figure <= goal ? "met" : "MISSED");
    return std::string(out);
  };
  std::printf("brimel %6d notes: full index build of %zu notes: %.2f s %s\n", kNotes, f.indexed, f.build_s,
              against(f.build_s, g.build_s, "s").c_str());
  std::printf("brimel %6d notes: search 1-3 terms, limit 50: p50 %.2f ms, p95 %.2f ms %s\n", kNotes, f.search_p50_ms,
              f.search_p95_ms, against(f.search_p95_ms, g.search_p95_ms, "ms p95").c_str());
  std::printf("brimel %6d notes: search for one of the 20 commonest words (in nearly every note): p50 %.1f ms, "
              "p95 %.1f ms %s\n",
              kNotes, f.common_p50_ms, f.common_p95_ms, against(f.common_p95_ms, g.common_p95_ms, "ms p95").c_str());
  std::printf("brimel %6d notes: write_note median %.2f ms (figure; includes fsync of file and folder)\n", kNotes,
              f.write_median_ms);
  if (std::getenv("BRIMEL_BENCH_KEEP") != nullptr) {
    std::printf("brimel: vault kept at %s\n", g_root.c_str());
    std::fflush(stdout);
    return;
  }
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Each size in a process of its own: the library runs its registered set once per
  // process, and a round's vault and caches stay out of the next one.
  for (int notes : corpus_sizes()) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      kNotes = notes;
      run_round();
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("brimel %6d notes: round failed (%d)\n", notes, status);
  }
  benchmark::RegisterBenchmark("brimel/search_with_snippets_50000_repeated_words", BM_SearchRepeatedWordNote)
      ->Iterations(50)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Figures& f = g_figures;
  std::printf("brimel: search with snippets, one note of 50,000 repeated words among 41 hits: p50 %.2f ms, p95 %.2f ms "
              "(goal p95 <= 10 ms: %s)\n",
              f.repeated_p50_ms, f.repeated_p95_ms, f.repeated_p95_ms <= 10.0 ? "met" : "MISSED");
  return 0;
}
