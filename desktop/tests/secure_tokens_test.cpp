// The token store without a secret store: the key is set in memory, each Registry plays one
// run of the program, and the databases are real SQLite files.
#include "desktop/secure_tokens.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/json/json.hpp"
#include "testing/temp_db.hpp"

namespace secure_tokens {
namespace {

namespace fs = std::filesystem;
using vs::kvstore::Bytes;

// A file that cannot be opened yields an empty result, not an error. Tests that need to know
// whether the file is there ask fs::exists instead.
Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when the new content is shorter than the old, as in the damage cases. Empty
// content still leaves a file of zero length, which is not the same as no file.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool contains(const Bytes& hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

MasterKey random_key() {
  auto bytes = vs::crypto::random_bytes(32);
  MasterKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// One installation: a data folder with its database, a key, and runs of the program.
class TokenStoreTest : public ::testing::Test {
 protected:
  // Member initializers have run by now, so both the key and the cell exist. Without this call the
  // first save in every test would be refused for want of a key.
  TokenStoreTest() { cell_->set(key_); }

  // Every call builds a new TokenStore over the same cell and Registry, so calls within one run
  // see the same loaded data. It holds raw pointers to both, so one obtained before restart() must
  // not be used after it.
  TokenStore app() const { return TokenStore(db_.dir(), {cell_.get(), registry_.get(), "unused", "unused"}); }
  // The next start of the program: the file is read again, the key stays.
  void restart() {
    registry_ = std::make_unique<vs::kvstore::Registry>();
    // A cell takes a value only once, so the old one could not accept a changed key. Building a
    // new cell is what lets restart_with_key() take effect.
    auto cell = std::make_unique<MasterKeyCell>();
    cell->set(key_);
    cell_ = std::move(cell);
  }
  // A start whose secret store gave another key.
  void restart_with_key(const MasterKey& key) {
    key_ = key;
    restart();
  }
  fs::path file() const { return db_.dir() / "oauth-tokens.bin"; }

  vs::testing::TempDb db_;
  MasterKey key_ = random_key();
  std::unique_ptr<MasterKeyCell> cell_ = std::make_unique<MasterKeyCell>();
  std::unique_ptr<vs::kvstore::Registry> registry_ = std::make_unique<vs::kvstore::Registry>();
};

// The access token holds a two-byte UTF-8 character, which must come through JSON and encryption
// unchanged. The field order is access token, refresh token, instance URL, API token.
const WorkspaceOAuthTokens kFull{"at-\xc3\xa9-1", "rt-1", "example.atlassian.net", "api-1"};
// Empty strings and absent optionals are different values here. An entry like this must come back
// as itself and not be taken for a missing workspace.
const WorkspaceOAuthTokens kBare{"", std::nullopt, "", std::nullopt};

TEST_F(TokenStoreTest, EverySlotSurvivesARestart) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws-full", kFull));
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws-bare", kBare));
  WorkspaceOAuthTokens refresh_only{"at-2", "rt-2", "api.linear.app", std::nullopt};
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws-linear", refresh_only));
  restart();
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws-full").value(), kFull);
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws-bare").value(), kBare);
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws-linear").value(), refresh_only);
  // An unknown workspace is a success holding no entry. The call to value() would not get this far
  // if the lookup reported an error.
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws-none").value(), std::nullopt);
}

TEST_F(TokenStoreTest, FileIsNonceThenSealedCompactJson) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  Bytes bytes = read_bytes(file());
  // 28 is the smallest possible file: a 12-byte nonce and a 16-byte tag around empty text.
  // Stopping here also keeps the 12-byte copy below within range.
  ASSERT_GE(bytes.size(), 28u);
  // The search uses only the ASCII start of the access token, so the result does not depend on how
  // JSON writes the accented character after it.
  EXPECT_FALSE(contains(bytes, "at-")) << "plain text in the file";
  vs::crypto::AeadNonce nonce{};
  std::copy(bytes.begin(), bytes.begin() + 12, nonce.begin());
  auto plain = vs::crypto::chacha20_poly1305_open(key_, nonce, std::span(bytes).subspan(12));
  ASSERT_TRUE(plain) << plain.error().message;
  std::string text(plain->begin(), plain->end());
  // The cipher keeps the length of the text and adds a 16-byte tag. A JSON text of 100 bytes would
  // therefore give a file of 12 + 100 + 16 = 128 bytes.
  EXPECT_EQ(bytes.size(), 12 + text.size() + 16);
  // No value in kFull contains a space or line break, so one found here could only come from
  // indented or spaced JSON output.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
  auto value = vs::json::parse(text);
  ASSERT_TRUE(value && value->is_object());
  EXPECT_EQ(workspace_tokens_from_json(value->at("ws1")).value(), kFull);
  EXPECT_TRUE(value->at("ws1").contains("api_token"));
  EXPECT_EQ((fs::status(file()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TokenStoreTest, TwoSavesOfOneContentDifferAndBothDecrypt) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  Bytes first = read_bytes(file());
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  Bytes second = read_bytes(file());
  EXPECT_NE(first, second);
  // The nonce must change with each save even when the content does not. Reusing one under the
  // same key would expose relations between the two plain texts and weaken the tag.
  EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
  auto a = open_store_content(key_, first);
  auto b = open_store_content(key_, second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

TEST_F(TokenStoreTest, DamagedFileIsMovedAsideAndTheStoreStartsEmpty) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  const Bytes good = read_bytes(file());
  // Works on a copy, so the good bytes stay available for the other cases. XOR with 1 changes the
  // byte whatever its value was.
  auto flip = [&](size_t at) {
    Bytes b = good;
    b[at] ^= 0x01;
    return b;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    bool other_key = false;
  };
  // The offsets follow the file layout: 0 lies in the nonce, 12 + 3 = 15 is the fourth sealed
  // byte, and the last byte belongs to the tag. Twelve bytes leave nothing to open, eleven not
  // even a full nonce. The last case keeps the bytes intact and changes the key.
  std::vector<Case> cases = {
      {"flip in nonce", flip(0)},
      {"flip in ciphertext", flip(12 + 3)},
      {"flip in tag", flip(good.size() - 1)},
      {"truncated by one", Bytes(good.begin(), good.end() - 1)},
      {"only a nonce", Bytes(good.begin(), good.begin() + 12)},
      {"shorter than a nonce", Bytes(good.begin(), good.begin() + 11)},
      {"appended byte", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"empty file", Bytes{}},
      {"wrong key", good, true},
  };
  // restart_with_key() overwrites key_, so the key that sealed the good bytes is kept here. With
  // any other key, a damage case would fail for the wrong reason.
  const MasterKey original_key = key_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The restart comes before the damaged bytes are written and the store is opened. With the old
    // Registry the store could be answered from memory and the damage would go unnoticed.
    restart_with_key(c.other_key ? random_key() : original_key);
    write_bytes(file(), c.bytes);
    EXPECT_FALSE(open_store_content(key_, c.bytes)) << "no partial data";

    ::testing::internal::CaptureStderr();
    // The file is read, rejected and moved during this open, so only this call is captured. The
    // log must be a single line that names the new path.
    auto store = open_store(app());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_TRUE((*store)->keys().empty());
    // This lookup runs in the same program run as the open above. The damage must look like an
    // empty store to the caller, not like an error.
    EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws1").value(), std::nullopt);
    ASSERT_EQ((*store)->load_outcome(), vs::kvstore::LoadOutcome::MovedAside);
    const fs::path aside = (*store)->moved_aside_to();
    EXPECT_EQ(aside.parent_path(), file().parent_path());
    EXPECT_EQ(read_bytes(aside), c.bytes) << "the original is kept";
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_NE(log.find(aside.string()), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // The next write holds only what was written since; the moved file stays as it was.
    ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws2", kBare));
    // Forces a read from disk with the key of this case, which shows that the new file was sealed
    // properly after the move.
    restart();
    EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws2").value(), kBare);
    EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws1").value(), std::nullopt);
    EXPECT_EQ(read_bytes(aside), c.bytes);
    // Clears the moved file before the next case. The file with ws2 may stay, because the next
    // case overwrites it with its own bytes.
    fs::remove(aside);
  }
}

TEST_F(TokenStoreTest, NothingOpensOrSavesWithoutAKey) {
  MasterKeyCell empty;
  vs::kvstore::Registry registry;
  // The separate Registry matters: sharing the one behind app() could hand out a store already
  // loaded with the right key.
  TokenStore keyless(db_.dir(), {&empty, &registry, "unused", "unused"});
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  const Bytes before = read_bytes(file());

  auto store = open_store(keyless);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "OAuth store master key not initialized");
  EXPECT_FALSE(set_workspace_oauth_tokens(keyless, "ws1", kBare));
  EXPECT_EQ(read_bytes(file()), before) << "a keyless open must not move the file aside";

  // The hooks themselves, as the store reports them.
  vs::kvstore::Registry raw;
  // other.bin does not exist yet, so opening succeeds although both hooks use the empty cell. The
  // missing key shows up at save, where the store puts its own words before the hook's message and
  // leaves no file behind.
  auto hooked = raw.open(db_.dir() / "other.bin",
                         {[&](const vs::kvstore::Map& m) { return secure_serialize(empty, m); },
                          [&](std::span<const uint8_t> b) { return secure_deserialize(empty, b); }});
  ASSERT_TRUE(hooked);
  (*hooked)->set("k", true);
  auto saved = (*hooked)->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Failed to serialize store. OAuth store master key not initialized");
  EXPECT_FALSE(fs::exists(db_.dir() / "other.bin"));
  EXPECT_EQ(secure_deserialize(empty, before).error().message, "OAuth store master key not initialized");
}

TEST_F(TokenStoreTest, EntriesAreReadStrictlyOneWorkspaceAtATime) {
  // The handle is used to plant entries that the typed setter could not write. Later calls go
  // through the same Registry and therefore see them without a restart.
  auto store = open_store(app());
  ASSERT_TRUE(store);
  using V = vs::kvstore::Value;
  (*store)->set("no-instance", V{{"access_token", "a"}});
  (*store)->set("no-access", V{{"instance_url", "x"}});
  (*store)->set("number-access", V{{"access_token", 5}, {"instance_url", "x"}});
  (*store)->set("not-object", V::array());
  (*store)->set("extra", V{{"access_token", "a"}, {"instance_url", "x"}, {"refresh_token", nullptr}, {"later", 1}});
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "good", kFull));

  EXPECT_EQ(get_workspace_oauth_tokens(app(), "no-instance").error().message, "missing field `instance_url`");
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "no-access").error().message, "missing field `access_token`");
  EXPECT_FALSE(get_workspace_oauth_tokens(app(), "number-access"));
  EXPECT_FALSE(get_workspace_oauth_tokens(app(), "not-object"));
  // A null refresh token reads as absent and the unknown field is ignored. Strictness concerns
  // missing or wrongly typed fields, not additional ones.
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "extra").value(),
            (WorkspaceOAuthTokens{"a", std::nullopt, "x", std::nullopt}));
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "good").value(), kFull);
}

TEST_F(TokenStoreTest, AWriteReplacesTheWholeEntry) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", kFull));
  // The new value has no API token while the stored one does. Getting exactly this value back
  // shows that the old token is dropped and not merged in.
  WorkspaceOAuthTokens renewed{"at-new", "rt-new", "example.atlassian.net", std::nullopt};
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", renewed));
  restart();
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "ws1").value(), renewed);
}

CredentialUpdate update_of(std::optional<std::string> access, std::optional<std::string> api) {
  CredentialUpdate u;
  u.access_token = std::move(access);
  u.api_token = std::move(api);
  return u;
}

TEST_F(TokenStoreTest, CredentialUpdatesChangeOnlyTheGivenSlots) {
  // With no entry yet, one is created: the API token and the site are trimmed, and the access
  // token that was not given becomes an empty string.
  ASSERT_TRUE(update_workspace_credentials(app(), "new", update_of(std::nullopt, " api "), "  site.atlassian.net "));
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "new").value(),
            (WorkspaceOAuthTokens{"", std::nullopt, "site.atlassian.net", "api"}));
  // A blank API token counts as not given, so "api" stays. The site also stays, since the entry
  // already has one and the argument serves new entries.
  ASSERT_TRUE(update_workspace_credentials(app(), "new", update_of("lin", "  "), "ignored"));
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "new").value(),
            (WorkspaceOAuthTokens{"lin", std::nullopt, "site.atlassian.net", "api"}));
  // Nothing usable is given here, so no entry is created, even though a site is passed.
  ASSERT_TRUE(update_workspace_credentials(app(), "untouched", update_of("", std::nullopt), "x"));
  EXPECT_EQ(get_workspace_oauth_tokens(app(), "untouched").value(), std::nullopt);
}

// This type is local to the test, so the injection must accept any config with these two string
// fields.
struct Config {
  std::string access_token;
  std::string api_token;
};

TEST_F(TokenStoreTest, InjectFillsOnlyBlankFields) {
  // The stored access token has outer spaces on purpose: blankness is judged by its trimmed form,
  // but the value is injected exactly as stored.
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "ws1", {" stored-at ", std::nullopt, "", "stored-api"}));
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "blank", {"  ", std::nullopt, "", " "}));
  struct Case {
    const char* name;
    const char* workspace;
    Config in;
    Config out;
  };
  const Case cases[] = {
      {"spaces take the stored token", "ws1", {"   ", ""}, {" stored-at ", "stored-api"}},
      {"non-blank access kept", "ws1", {"mine", ""}, {"mine", "stored-api"}},
      {"non-blank api kept", "ws1", {"", "my-api"}, {" stored-at ", "my-api"}},
      {"no entry changes nothing", "none", {"", " "}, {"", " "}},
      {"blank stored values are not injected", "blank", {"", ""}, {"", ""}},
  };
  for (const Case& c : cases) {
    // Injection changes its argument in place, so each case works on a copy.
    Config config = c.in;
    ASSERT_TRUE(inject_access_token_into_config(app(), c.workspace, config)) << c.name;
    EXPECT_EQ(config.access_token, c.out.access_token) << c.name;
    EXPECT_EQ(config.api_token, c.out.api_token) << c.name;
  }
  // Both set: the store is not even opened (a keyless one would fail).
  MasterKeyCell empty;
  vs::kvstore::Registry registry;
  TokenStore keyless(db_.dir(), {&empty, &registry, "unused", "unused"});
  Config both{"a", "b"};
  EXPECT_TRUE(inject_access_token_into_config(keyless, "ws1", both));
  // One blank field is enough to need the store, and the keyless store fails. This failure gives
  // the success above its meaning: that call really returned before opening anything.
  Config one{"", "b"};
  EXPECT_FALSE(inject_access_token_into_config(keyless, "ws1", one));
}

TEST_F(TokenStoreTest, MarksTellWhatTheStoreHolds) {
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "jira-api", {"", std::nullopt, "x", "api"}));
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "oauth", {"at", "rt", "x", std::nullopt}));
  ASSERT_TRUE(set_workspace_oauth_tokens(app(), "blank", {" ", std::nullopt, "x", "\t"}));
  // The lambda returns a value, so the ASSERT macros cannot be used in it. The expectation still
  // records the error text before the result is parsed.
  auto marks = [&](const char* ws, std::string_view text) {
    auto out = with_token_store_marks(app(), ws, text);
    EXPECT_TRUE(out) << out.error().message;
    return vs::json::parse(*out).value();
  };
  auto v = marks("jira-api", R"({"domain":"x","api_token":""})");
  EXPECT_EQ(v["api_token_in_store"], true);
  EXPECT_EQ(v["access_token_in_store"], false);
  EXPECT_EQ(v["domain"], "x");
  // The token field keeps its blank value: the marks say that a token is stored without putting
  // the token itself into the text.
  EXPECT_EQ(v["api_token"], "");
  v = marks("oauth", "{}");
  EXPECT_EQ(v["api_token_in_store"], false);
  EXPECT_EQ(v["access_token_in_store"], true);
  v = marks("blank", "{}");
  EXPECT_EQ(v["api_token_in_store"], false);
  EXPECT_EQ(v["access_token_in_store"], false);
  // Values sent in by the front end count for nothing.
  v = marks("none", R"({"api_token_in_store":true,"access_token_in_store":true})");
  // The workspace has no entry, so both incoming true values must be overwritten with false.
  EXPECT_EQ(v["api_token_in_store"], false);
  EXPECT_EQ(v["access_token_in_store"], false);
  // Text that is not a JSON object has no place for marks and is handed back unchanged, without an
  // error.
  EXPECT_EQ(*with_token_store_marks(app(), "oauth", "[1]"), "[1]");
  EXPECT_EQ(*with_token_store_marks(app(), "oauth", "not json"), "not json");

  EXPECT_EQ(without_token_store_marks(R"({"a":1,"api_token_in_store":true,"access_token_in_store":false})"),
            R"({"a":1})");
  // The space after the colon would vanish if the text were parsed and dumped again. Keeping it
  // shows that text without marks is returned as it came.
  EXPECT_EQ(without_token_store_marks(R"({"a": 1})"), R"({"a": 1})");
}

TEST(MasterKeyText, DecodesOnlyA32ByteBase64UrlKey) {
  const MasterKey key = random_key();
  const std::string text = vs::crypto::base64url_encode(key);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  ASSERT_EQ(text.size(), 43u);
  EXPECT_EQ(decode_master_key(text).value(), key);
  EXPECT_EQ(decode_master_key(text + "\n").value(), key);
  EXPECT_EQ(decode_master_key("  " + text + " ").value(), key);
  auto padded = decode_master_key(text + "=");
  ASSERT_FALSE(padded);
  EXPECT_TRUE(padded.error().message.starts_with("OAuth store master key decode failed: ")) << padded.error().message;
  // Replacing one character keeps the length at 43, so the failure comes from the character
  // outside the alphabet.
  EXPECT_TRUE(decode_master_key("*" + text.substr(1)).error().message.starts_with("OAuth store master key decode failed: "));
  // 24 bytes encode to exactly 32 characters. The length check must therefore count decoded bytes,
  // or this text would pass.
  EXPECT_EQ(decode_master_key(vs::crypto::base64url_encode(Bytes(24, 7))).error().message,
            "OAuth store master key wrong length: expected 32, got 24");
  EXPECT_EQ(decode_master_key(vs::crypto::base64url_encode(Bytes(33, 7))).error().message,
            "OAuth store master key wrong length: expected 32, got 33");
}

TEST(MasterKeyCellTest, IsSetOnce) {
  MasterKeyCell cell;
  EXPECT_EQ(cell.get(), nullptr);
  const MasterKey a = random_key();
  EXPECT_TRUE(cell.set(a));
  // A second set is refused and the first key stays, so the key cannot change in the middle of a
  // run.
  EXPECT_FALSE(cell.set(random_key()));
  EXPECT_EQ(*cell.get(), a);
}

}  // namespace
}  // namespace secure_tokens
