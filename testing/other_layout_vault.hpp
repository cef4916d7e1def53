#pragma once
// A vault whose search index another build made with the other full-text layout, holding
// one note ("Harbour plan", found by "timetab"): what a program opening it must rebuild.
#include <gtest/gtest.h>

#include <filesystem>

#include "brimel-core/vault.hpp"

namespace vs_testing {

inline brimel::FtsLayout other_fts_layout() {
  return brimel::kFtsLayout == brimel::FtsLayout::words ? brimel::FtsLayout::words_and_prefixes
                                                       : brimel::FtsLayout::words;
}

inline void make_vault_with_other_layout(const std::filesystem::path& root) {
  ASSERT_TRUE(brimel::Vault::create(root));
  auto vault = brimel::Vault::open(root, other_fts_layout());
  ASSERT_TRUE(vault);
  brimel::Note note = brimel::Note::new_note("Harbour plan", "ferries and timetables");
  ASSERT_TRUE(vault->write_note(note));
  ASSERT_EQ(**brimel::index::fts_layout(vault->conn()), other_fts_layout());
}

}  // namespace vs_testing
