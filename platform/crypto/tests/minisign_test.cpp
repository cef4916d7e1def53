// Signatures made by the minisign program itself during the test, then damaged one part at
// a time: each damage must be refused.
#include "platform/crypto/minisign.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

// POSIX leaves this declaration to the program. It stands outside the namespaces so that it names
// the C library's variable and not a new one in vs::crypto.
extern char** environ;

namespace vs::crypto {
namespace {

namespace fs = std::filesystem;

// Runs a program found through PATH and waits for it. True only if it started and exited by itself
// with status 0; an end by signal counts as failure. The arguments are taken by value because
// posix_spawnp wants writable char pointers, and the copies live until the child has been waited
// for.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  // The argument list must end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input gives end of file at once, so a child reading it cannot hang the test; its
  // output is dropped.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // Destroyed before the result is looked at, so both outcomes release it.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened yields an empty string, not an error. Binary mode keeps the bytes
// exact.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Removes '\n' but keeps '\r', and a final line break gives no extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Undoes lines_of, except that the last line always gets a line break.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Flips one bit in the decoded bytes of a base64 line.
std::string flip_in_base64(const std::string& line, size_t byte) {
  auto raw = base64_decode(line);
  EXPECT_TRUE(raw);
  (*raw)[byte] ^= 0x01;
  // Encoding again keeps the line valid base64, so a refusal comes from the checks on its content
  // and not from the decoder.
  return base64_encode(*raw);
}

// Gives each test its own folder with key pairs "a" and "b" and one data file, whose bytes are
// also held in data_. Signatures are made on request by sign.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("vs-minisign-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (const char* name : {"a", "b"}) {
      // -W makes a key without a password, so nothing prompts. A failure here skips the test body,
      // but TearDown still removes the folder.
      ASSERT_TRUE(run({"minisign", "-G", "-W", "-f", "-p", (dir_ / name).string() + ".pub", "-s",
                       (dir_ / name).string() + ".key"}))
          << "the minisign program must be installed";
    }
    // The temporary stream closes at the end of this statement, so the file is complete, 5003
    // bytes, before it is read back.
    std::ofstream(dir_ / "file.bin", std::ios::binary) << std::string(5000, 'x') << "end";
    data_ = slurp(dir_ / "file.bin");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Overwrites the same file.sig on each call and returns its text, so earlier signatures survive
  // only as strings. With `legacy` the signature covers the file itself instead of its hash.
  std::string sign(const char* key, bool legacy = false, const char* trusted = "timestamp:1 file:file.bin") {
    std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / key).string() + ".key", "-m",
                                  (dir_ / "file.bin").string(), "-x", (dir_ / "file.sig").string(), "-t", trusted};
    if (legacy) argv.push_back("-l");
    EXPECT_TRUE(run(argv));
    return slurp(dir_ / "file.sig");
  }
  MinisignPublicKey key(const char* name) {
    auto k = parse_minisign_public_key(slurp(dir_ / (std::string(name) + ".pub")));
    EXPECT_TRUE(k) << k.error().message;
    return k.value_or(MinisignPublicKey{});
  }
  // A view into data_, valid only while that string is unchanged.
  std::span<const uint8_t> data() const { return as_bytes(data_); }

  fs::path dir_;
  std::string data_;
};

TEST_F(Minisign, AcceptsBothAlgorithmsAndGivesTheTrustedComment) {
  for (bool legacy : {false, true}) {
    std::string sig = sign("a", legacy);
    auto parsed = parse_minisign_signature(sig);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->prehashed, !legacy);
    auto ok = minisign_verify(key("a"), sig, data());
    ASSERT_TRUE(ok) << (legacy ? "Ed: " : "ED: ") << ok.error().message;
    EXPECT_EQ(*ok, "timestamp:1 file:file.bin");
  }
  // Windows line ends and a missing final line break read the same.
  std::string sig = sign("a");
  std::string crlf;
  for (const auto& l : lines_of(sig)) crlf += l + "\r\n";
  EXPECT_TRUE(minisign_verify(key("a"), crlf, data()));
  // Cuts off exactly the final line break.
  EXPECT_TRUE(minisign_verify(key("a"), sig.substr(0, sig.size() - 1), data()));
}

TEST_F(Minisign, RefusesEveryDamage) {
  const std::string good = sign("a");
  const std::string legacy = sign("a", true);
  const std::string other_key_sig = sign("b");
  auto other_key_same_id = key("b");
  // With a matching id this key gets past the id comparison, so only the Ed25519 check can refuse
  // it.
  other_key_same_id.key_id = key("a").key_id;

  struct Case {
    const char* what;
    std::function<std::string()> signature;
    std::function<std::string()> file;
    MinisignPublicKey pub;
  };
  // Line numbers start at 0: 1 is the signature, 2 the trusted comment, 3 the global signature.
  // The other lines stay as they were.
  auto edit = [](std::string sig, size_t line, std::function<std::string(const std::string&)> f) {
    auto lines = lines_of(sig);
    lines[line] = f(lines[line]);
    return join(lines);
  };
  std::string flipped_file = data_;
  // Turns one 'x' in the middle into 'X' and leaves the length alone.
  flipped_file[2500] ^= 0x20;
  // The flipped offsets follow the decoded signature line: byte 1 is the second algorithm letter
  // ('D' becomes 'E'), byte 3 lies in the key id (2 to 9) and byte 30 in the signature (10 to 73).
  // The global line has no header, so byte 10 is already signature. An altered trusted comment
  // leaves the file signature valid, so only the global one can catch it.
  const Case cases[] = {
      {"one byte of the file (ED)", [&] { return good; }, [&] { return flipped_file; }, key("a")},
      {"one byte of the file (Ed)", [&] { return legacy; }, [&] { return flipped_file; }, key("a")},
      {"a byte cut off the file", [&] { return good; }, [&] { return data_.substr(0, data_.size() - 1); }, key("a")},
      {"the trusted comment", [&] { return edit(good, 2, [](auto l) { return l + "0"; }); }, [&] { return data_; },
       key("a")},
      {"the global signature",
       [&] { return edit(good, 3, [](auto l) { return flip_in_base64(l, 10); }); }, [&] { return data_; }, key("a")},
      {"the file signature",
       [&] { return edit(good, 1, [](auto l) { return flip_in_base64(l, 30); }); }, [&] { return data_; }, key("a")},
      {"the key id in the signature",
       [&] { return edit(good, 1, [](auto l) { return flip_in_base64(l, 3); }); }, [&] { return data_; }, key("a")},
      {"an unknown algorithm",
       [&] { return edit(good, 1, [](auto l) { return flip_in_base64(l, 1) ; }); }, [&] { return data_; }, key("a")},
      {"signed with another key", [&] { return other_key_sig; }, [&] { return data_; }, key("a")},
      {"another key carrying the same key id", [&] { return good; }, [&] { return data_; }, other_key_same_id},
      {"the trusted comment line missing",
       [&] { auto l = lines_of(good); l.erase(l.begin() + 2); return join(l); }, [&] { return data_; }, key("a")},
      {"not base64", [&] { return edit(good, 1, [](auto l) { return "!" + l.substr(1); }); }, [&] { return data_; },
       key("a")},
      {"empty", [] { return std::string(); }, [&] { return data_; }, key("a")},
  };
  for (const auto& c : cases) {
    // Held in a local because as_bytes only gives a view, which must stay valid during the check.
    std::string file = c.file();
    auto result = minisign_verify(c.pub, c.signature(), as_bytes(file));
    EXPECT_FALSE(result) << c.what;
  }
  // The undamaged pair still passes, so each refusal above came from its damage.
  EXPECT_TRUE(minisign_verify(key("a"), good, data()));
}

TEST_F(Minisign, PublicKeyForms) {
  std::string file = slurp(dir_ / "a.pub");
  auto lines = lines_of(file);
  // lines[1] is the key line alone, without the comment line above it.
  auto from_line = parse_minisign_public_key(lines[1]);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key, key("a").key);
  EXPECT_EQ(from_line->key_id, key("a").key_id);

  auto raw = base64_decode(lines[1]).value();
  Bytes wrong_algo = raw;
  // "ED" is accepted in a signature but not in a public key, which must say "Ed".
  wrong_algo[1] = 'D';
  Bytes short_key(raw.begin(), raw.end() - 1);
  // The rest are no line at all, a comment without a key, 41 bytes instead of 42, three lines
  // instead of two, and a key line of 55 symbols, which is not a multiple of four.
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: x\n"), base64_encode(wrong_algo), base64_encode(short_key),
        lines[0] + "\n" + lines[1] + "\n" + lines[1] + "\n", lines[1].substr(1)}) {
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;
  }
}

TEST(Base64, StandardAlphabetRoundTripsAndRefusesOthers) {
  // Lengths 0 to 4 need 0, 2, 1, 0 and 2 padding signs. The last text encodes to "+//+", the two
  // symbols the URL-safe alphabet replaces.
  for (std::string_view text : {"", "f", "fo", "foo", "foob", "\xfb\xff\xfe"}) {
    auto encoded = base64_encode(as_bytes(text));
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), text);
  }
  EXPECT_EQ(base64_encode(as_bytes(std::string_view("\xfb\xff"))), "+/8=");
  // "Zh==" fails on its trailing bits: 'h' is 33, binary 100001, and the low four bits must be
  // zero, as in "Zg==", the one accepted text of "f".
  for (std::string_view bad : {"Zg", "Zg=", "-_8=", "Zm9v\n", "Zh==", "Z===", "=Zm9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
}  // namespace vs::crypto
