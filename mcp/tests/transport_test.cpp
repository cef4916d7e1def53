// Lines in, lines out: the request decoding, method dispatch, the MCP switch and the
// answer encoding, through the read loop over a real database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>
#include <thread>
#include <vector>

#include "mcp/tests/fixture.hpp"
#include "platform/json/json.hpp"

namespace mcp::testing {
namespace {

// A text that does not parse is recorded as a non-fatal failure, with the line as its message, and
// comes back as JSON null. The calling test therefore runs on to its own checks instead of reading
// an absent value.
Json parse_line(const std::string& line) {
  auto v = vs::json::parse(line);
  EXPECT_TRUE(v) << line;
  return v ? Json(*v) : Json(nullptr);
}

// Besides an exact answer line, expected can hold a bare error code when the message wording is
// left open. "-32700" also demands a null id, "-32600 null" demands that code with a null id, and
// plain "-32600" leaves the id unchecked.
struct Case {
  const char* name;
  std::string input;
  std::string expected;  // exact answer line; empty: no answer
};

// A new row in the table needs no new code as long as its expected text has one of the forms the
// loop below tells apart. All rows share one database, and each is served by its own serve_text
// call.
TEST(Transport, ConformanceTable) {
  McpDb db;
  // The request object around the id counts as one level, so 126 arrays make a depth of 127, which
  // is still decoded.
  const std::string nested_ok = std::string(126, '[') + std::string(126, ']');
  // One array more makes 127 + 1 = 128 levels, and the line is refused as a parse error. The two
  // strings must stay one apart to pin the limit from both sides.
  const std::string nested_deep = std::string(127, '[') + std::string(127, ']');
  const std::vector<Case> cases = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"jsonrpc value not examined", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"text id", R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", R"({"jsonrpc":"2.0","id":"abc","result":{}})"},
      {"bool id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", R"({"jsonrpc":"2.0","id":true,"result":{}})"},
      {"array id", R"({"jsonrpc":"2.0","id":[1,"x"],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[1,"x"],"result":{}})"},
      {"object id keys sorted", R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":{"a":2,"b":1},"result":{}})"},
      {"float id", R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})", R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {"positional form", R"(["2.0", 7, "ping", null])", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {"prompts/list", R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})"},
      {"resources/list", R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: Ping"}})"},
      {"notification name with id", R"({"jsonrpc":"2.0","id":7,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: notifications/initialized"}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"null id is a notification", R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})", ""},
      {"blank line", "   \t ", ""},
      {"crlf", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"malformed", R"({"jsonrpc":"2.0",)", "-32700"},
      {"trailing garbage", R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", "-32700"},
      {"two requests on one line",
       R"({"jsonrpc":"2.0","id":1,"method":"ping"}{"jsonrpc":"2.0","id":2,"method":"ping"})", "-32700"},
      {"duplicate member", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", "-32700"},
      {"invalid utf-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xffng\"}", "-32700"},
      {"nesting below the limit", R"({"jsonrpc":"2.0","id":)" + nested_ok + R"(,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":)" + nested_ok + R"(,"result":{}})"},
      {"nesting at the limit", R"({"jsonrpc":"2.0","id":)" + nested_deep + R"(,"method":"ping"})", "-32700"},
      {"number as method", R"({"jsonrpc":"2.0","id":3,"method":5})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: invalid type: integer `5`, expected a string"}})"},
      {"missing method", R"({"jsonrpc":"2.0","id":3})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: missing field `method`"}})"},
      {"missing jsonrpc", R"({"id":3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"Invalid Request: missing field `jsonrpc`"}})"},
      {"short array", R"(["2.0", 1, "ping"])", "-32600"},
      {"positional with a bad method", R"(["2.0", 8, 5, null])",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid Request: invalid type: integer `5`, expected a string"}})"},
      {"long array", R"(["2.0", 1, "ping", null, 5])", "-32600"},
      {"scalar", "42", "-32600"},
      {"NUL byte ends nothing", std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + '\0' +
                                     R"({"jsonrpc":"2.0","id":2,"method":"ping"})",
       "-32700"},
      {"NUL byte after the value", std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + '\0', "-32700"},
      {"byte-order mark", "\xEF\xBB\xBF" R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "-32700"},
      {"batch of four requests",
       R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"},)"
       R"({"jsonrpc":"2.0","id":3,"method":"ping"},{"jsonrpc":"2.0","id":4,"method":"ping"}])",
       "-32600 null"},
      {"batch of two requests", R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       "-32600 null"},
      {"id beyond 64 bits", R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {"negative id beyond 64 bits", R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":-9223372036854775809,"result":{}})"},
      {"largest unsigned id", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"},
      {"wide integers inside an id",
       R"({"jsonrpc":"2.0","id":{"b":[1,123456789012345678901234567890],"a/~":99999999999999999999},"method":"ping"})",
       R"({"jsonrpc":"2.0","id":{"a/~":99999999999999999999,"b":[1,123456789012345678901234567890]},"result":{}})"},
      {"wide integer elsewhere leaves the id alone",
       R"({"jsonrpc":"2.0","id":2.5,"method":"ping","params":{"n":18446744073709551616}})",
       R"({"jsonrpc":"2.0","id":2.5,"result":{}})"},
      {"positional id beyond 64 bits", R"(["2.0", 18446744073709551616, "ping", null])",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"result":{}})"},
      {"invalid request keeps a wide id", R"({"jsonrpc":"2.0","id":18446744073709551616})",
       R"({"jsonrpc":"2.0","id":18446744073709551616,"error":{"code":-32600,"message":"Invalid Request: missing field `method`"}})"},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since the assertions are the same lines of code for the
    // whole table. A failed ASSERT leaves the test, so the rows after it are not run.
    SCOPED_TRACE(c.name);
    // The line feed is added here, so the inputs in the table carry none. The "crlf" row ends in a
    // carriage return of its own and reaches the reader as a CRLF line.
    auto out = db.serve_text(c.input + "\n");
    if (c.expected.empty()) {
      // The streamed message is evaluated only when the check fails, which is when out has a first
      // element. On success out[0] is not touched, though the vector is empty.
      EXPECT_TRUE(out.empty()) << out[0];
    } else if (c.expected.starts_with("-32700") || c.expected.starts_with("-32600")) {
      ASSERT_EQ(out.size(), 1u);
      Json answer = parse_line(out[0]);
      // stoi stops at the first character that is not part of the number, so "-32600 null" gives
      // -32600 and the suffix is left for the next check.
      EXPECT_EQ(answer["error"]["code"], std::stoi(c.expected)) << out[0];
      // A line that does not decode has no id to repeat, so its answer must carry null. The batch
      // rows ask for the same through their suffix: an array of request objects is not taken
      // apart, and none of the ids inside it is answered.
      if (c.expected == "-32700" || c.expected.ends_with(" null")) {
        EXPECT_TRUE(answer["id"].is_null()) << out[0];
      }
    } else {
      ASSERT_EQ(out.size(), 1u);
      // Compared as text, not as parsed JSON, so member order, spacing and the digits of wide
      // numbers count. An id of 18446744073709551616 that came back rounded to a float would fail
      // here.
      EXPECT_EQ(out[0], c.expected);
    }
  }
}

TEST(Transport, GoesOnAfterBadLinesAndAnswersALastLineWithoutLineFeed) {
  McpDb db;
  // Four lines go in: two that do not decode, an empty one, and a ping that ends with the input.
  // The empty line gives neither answer nor log entry, which leaves three answers and two log
  // entries.
  auto out = db.serve_text("not json\n\xff\xfe\n\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(db.logs.size(), 2u);
  EXPECT_TRUE(db.logs[0].starts_with("MCP parse error: ")) << db.logs[0];
}

TEST(Transport, ReadErrorEndsTheLoopWithALogLine) {
  McpDb db;
  // The second argument is the error the source reports once its text is used up. The ping before
  // it must still be answered, so a read error ends the loop without taking back earlier work.
  StringLineSource in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", "Input/output error");
  std::vector<std::string> out;
  auto ctx = db.context();
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, ctx);
  EXPECT_EQ(out.size(), 1u);
  ASSERT_FALSE(db.logs.empty());
  EXPECT_EQ(db.logs.back(), "Error reading from stdin: Input/output error");
}

TEST(Transport, UnknownNotificationIsLoggedNotAnswered) {
  McpDb db;
  // Both lines are notifications, the first through its null id and the second through its absent
  // one. Only the first leaves a log entry: "ping" is not known as a notification although it is a
  // known method, while "notifications/cancelled" is accepted in silence.
  auto out = db.serve_text(R"({"jsonrpc":"2.0","id":null,"method":"ping"})"
                           "\n"
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"
                           "\n");
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(db.logs.size(), 1u);
  EXPECT_EQ(db.logs[0], "Ignoring unknown MCP notification: ping");
}

TEST(Transport, VeryLongLineIsOneRequest) {
  McpDb db;
  // Ten MiB stays under the 16 MiB line limit, so the request has to be answered normally. Exactly
  // one answer shows that the line was not cut into several on the way in.
  std::string big(10 * 1024 * 1024, 'x');
  auto out = db.serve_text(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + big + "\"}}\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

// Long strings are read past the decoder's byte-by-byte loop: what a line decodes to is
// the same, escapes, keys, control characters and look-alike texts included.
TEST(Transport, LongStringsDecodeAsTheyAre) {
  McpDb db;
  const std::string a(70000, 'a'), b(70000, 'b');
  // Gives an empty string when nothing was answered, so a missing answer shows up as a failed
  // comparison and not as an access past the end of out.
  auto answer_to = [&](const std::string& line) {
    auto out = db.serve_text(line + "\n");
    return out.empty() ? std::string() : out[0];
  };
  struct LongCase {
    std::string line, expected;
  };
  const std::vector<LongCase> cases = {
      // The id comes back as sent: a long one, one with an escape, two of them in an array.
      {R"({"jsonrpc":"2.0","id":")" + a + R"(","method":"ping"})", R"({"jsonrpc":"2.0","id":")" + a + R"(","result":{}})"},
      {R"({"jsonrpc":"2.0","id":")" + a + R"(\n)" + b + R"(","method":"ping"})",
       R"({"jsonrpc":"2.0","id":")" + a + R"(\n)" + b + R"(","result":{}})"},
      {R"({"jsonrpc":"2.0","id":[")" + a + R"(", "x", ")" + b + R"("],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":[")" + a + R"(","x",")" + b + R"("],"result":{}})"},
      // A text that looks like what the reader puts in place of a long string stays itself.
      {R"({"jsonrpc":"2.0","id":["\u0000x:0", ")" + a + R"("],"method":"ping"})",
       R"({"jsonrpc":"2.0","id":["\u0000x:0",")" + a + R"("],"result":{}})"},
      // A long key, and a long method, which is no method.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{")" + a + R"(":1}})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":")" + a + R"("})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found: )" + a + R"("}})"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, as the whole line would put 70,000 or more
    // into each failure message.
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(answer_to(c.line), c.expected);
  }
  // Lines that do not decode get the decoder's own message, as if read whole.
  for (const std::string& line : {R"({"jsonrpc":"2.0","id":")" + a + "\t" + b + R"(","method":"ping"})",
                                  R"({"jsonrpc":"2.0","id":")" + a + R"(","method":"ping"} x)",
                                  R"({"jsonrpc":"2.0","id":")" + a + R"(","id":2,"method":"ping"})"}) {
    // The expected message is taken from the decoder run directly on the whole line, with the
    // depth limit of 127 that the table above pins for requests. The check then holds for whatever
    // wording the decoder uses, and the shortcut for long strings must not show in it.
    auto decoded = vs::json::parse_sorted(line, 127);
    // Has to stop the test if the line decodes after all, since the next statement reads the
    // error, which exists only on failure.
    ASSERT_FALSE(decoded);
    // The message passes through compact as a JSON string, so quotes and control characters in it
    // are escaped just as in the real answer.
    EXPECT_EQ(answer_to(line), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":)" +
                                   compact(Json("Parse error: " + decoded.error().message)) + "}}");
  }
}

// Lines from a real file descriptor: one past the limit is refused without being held,
// one at the limit is read, and the loop goes on after both.
TEST(Transport, LinesLongerThanSixteenMebibytesAreRefusedAndTheLoopReadsOn) {
  McpDb db;
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  const std::string tail = "\"}}";
  // Pads the request to exactly the given number of bytes, line feed not counted. The size must be
  // at least that of head and tail together, or the unsigned subtraction wraps around to a huge
  // length.
  auto line_of = [&](size_t bytes) { return head + std::string(bytes - head.size() - tail.size(), 'x') + tail; };
  // The order matters: a refused line comes first, then one of exactly the limit, then a short
  // one. Leftover bytes of the first, or a wrong count for the second, would spoil the answers
  // that follow. The last line is three times the limit and ends with the input, so the refusal
  // cannot depend on finding a line feed.
  const std::string input = line_of(kMaxLineBytes + 1) + "\n" + line_of(kMaxLineBytes) + "\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n" + line_of(3 * kMaxLineBytes);
  const auto file = db.db.dir() / "input.jsonl";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), f), input.size());
    std::fclose(f);
  }
  int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The test opened the descriptor and closes it itself, after serve has returned and no more
  // reads can come.
  FdLineSource in(fd);
  std::vector<std::string> out;
  auto ctx = db.context();
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, ctx);
  ::close(fd);
  const std::string refused =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line longer than 16 MiB"}})";
  // One answer for each line: an overlong line costs a single refusal, however far beyond the
  // limit it goes, and not one for each piece of it.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], refused);
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(out[3], refused);  // the last line, without a line feed
}

// Lines through a pipe written in pieces of many sizes: each line comes back whole and in
// order whatever the line lengths and wherever a write ends, the bytes after a long line's
// end start the next one, and a last line without a line feed is read too.
TEST(Transport, LinesThroughAPipeComeBackWholeWhateverTheWriteSizes) {
  const size_t mib = size_t{1} << 20;
  std::vector<std::string> lines;
  // The lengths lie around one MiB on both sides, with empty and tiny lines between the big ones,
  // so that line ends fall both near and far from the edges of a read.
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, mib - 1, mib, mib + 1, size_t{0}, size_t{3}, 5 * mib / 2,
                   size_t{2}, size_t{4096}, 10 * mib, size_t{1}}) {
    std::string line(n, 'a');
    // Puts a marker letter into the line at every 4093rd byte, a step that does not line up with
    // 4096-byte blocks. The letter depends on the line's position in the list, 'b' for the first
    // and 'c' for the second, so bytes that are moved, lost or taken from a neighbour change the
    // text and not only the length.
    for (size_t i = 0; i < n; i += 4093) line[i] = static_cast<char>('b' + lines.size() % 20);
    lines.push_back(std::move(line));
  }
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  input += "last";  // no line feed
  // The same input is sent again for each write size, from 1000 bytes up to all of it at once,
  // through a new pipe and a new reader each time.
  for (size_t piece : {size_t{1} << 16, size_t{1000}, size_t{3} << 20, input.size()}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Writing needs its own thread because a pipe holds only a limited amount: a single thread
    // would block in write with nobody reading. The write end is captured by value, and closing it
    // at the end of the thread is what lets the reader see the end of input.
    std::thread writer([&, w = fds[1]] {
      for (size_t at = 0; at < input.size();) {
        // The remainder shifts the size from write to write so that the ends do not fall at a
        // fixed distance. With a piece of 1000 the first writes ask for 1000, 1006 and 1004 bytes.
        const size_t n = std::min(piece + at % 7, input.size() - at);
        // A write to a pipe may take fewer bytes than asked, so the position moves on by what was
        // really written.
        ssize_t put = ::write(w, input.data() + at, n);
        if (put <= 0) break;
        at += static_cast<size_t>(put);
      }
      ::close(w);
    });
    FdLineSource in(fds[0]);
    std::vector<std::string> got;
    std::string_view line;
    std::string error;
    while (in.read_line(line, error)) got.emplace_back(line);
    // The thread uses input and piece by reference, so it must have ended before this round of the
    // loop does.
    writer.join();
    ::close(fds[0]);
    // The loop above stops on a false result whatever its reason. The empty error text is what
    // tells a plain end of input from a failed read.
    EXPECT_EQ(error, "") << piece;
    ASSERT_EQ(got.size(), lines.size() + 1) << piece;
    // Compared inside EXPECT_TRUE on purpose: EXPECT_EQ would print both lines on a mismatch, and
    // these can be 10 MiB long.
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(got[i] == lines[i]) << "piece " << piece << " line " << i;
    EXPECT_EQ(got.back(), "last") << piece;
  }
}

// How many descriptors of this process have the database file open.
int open_handles_on(const std::string& path) {
  // Relies on Linux, where /proc/self/fd holds one symbolic link for each open descriptor. The
  // comparison is with the exact path, so SQLite's "-wal" and "-shm" files beside the database are
  // not counted, and the path has to be written the way the kernel reports it.
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error code form does not throw, so an entry that can no longer be read is skipped
    // instead of ending the count.
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == std::filesystem::path(path)) ++n;
  }
  return n;
}

TEST(Transport, TheAnswerIsWrittenBeforeTheConnectionCloses) {
  McpDb db;
  db.add_workspace("w1");
  db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "K-1"});
  StringLineSource in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"add_comment\","
      "\"arguments\":{\"ticket_id\":\"t1\",\"comment_text\":\"c\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
  auto ctx = db.context();
  // The setup above must have left no connection behind, otherwise the counts below would include
  // handles that do not belong to the serve loop.
  ASSERT_EQ(open_handles_on(db.db.path()), 0);
  std::vector<int> open_while_writing;
  // The sink runs at the moment an answer is handed over, so counting inside it shows what is open
  // just then. Counting after serve would see only the final state.
  serve(in, [&](std::string_view) { open_while_writing.push_back(open_handles_on(db.db.path())); }, ctx);
  ASSERT_EQ(open_while_writing.size(), 3u);
  EXPECT_EQ(open_while_writing[0], 1);  // the write's connection, still open
  EXPECT_EQ(open_while_writing[1], 1);  // the same one, handed on to the next request
  EXPECT_GE(open_while_writing[2], 1);  // ping takes none; the idle one stays open
  EXPECT_EQ(open_handles_on(db.db.path()), 0);  // closed once the input ends
  EXPECT_FALSE(std::filesystem::exists(db.db.path() + "-wal"));  // and the log folded back
}

// Lines handed out one by one, with something done to the database before each.
class SteppedLines final : public LineSource {
 public:
  SteppedLines(std::vector<std::string> lines, std::function<void(size_t)> before)
      : lines_(std::move(lines)), before_(std::move(before)) {}
  // The callback runs before the line is handed out and gets the index of that line, counted from
  // 0. A change made at index 2 thus comes after two lines were handed out and before the third is
  // seen. The view points into lines_, which is not changed after construction, so it stays valid
  // as long as this object. The error text is left alone, so the end is a plain end of input.
  bool read_line(std::string_view& line, std::string&) override {
    if (next_ == lines_.size()) return false;
    before_(next_);
    line = lines_[next_++];
    return true;
  }

 private:
  std::vector<std::string> lines_;
  std::function<void(size_t)> before_;
  size_t next_ = 0;
};

TEST(Transport, TheSwitchTurnedOffWhileServingRefusesTheNextRequest) {
  McpDb db;
  db.add_workspace("w1");
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workspaces"}})";
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  // The same two requests are sent before and after the change, so any difference between the
  // first pair of answers and the second comes from the switch alone.
  SteppedLines in({call, list, call, list}, [&](size_t i) {
    if (i == 2) db.set_switch(false);  // from the window, between two requests of one run
  });
  std::vector<std::string> out;
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, db.context());
  ASSERT_EQ(out.size(), 4u);
  // A successful call has no isError member, and looking up an absent one gives null.
  EXPECT_EQ(parse_line(out[0])["result"]["isError"], Json(nullptr)) << out[0];
  EXPECT_EQ(parse_line(out[1])["result"]["tools"].size(), 15u);
  // Switched off, a tool call is answered with an error, while a list request still succeeds and
  // returns no tools.
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"MCP server is disabled in settings."}})");
  EXPECT_EQ(out[3], R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
}

// The allowed workspaces are kept between requests only while the database is unchanged:
// a workspace the window adds or removes counts from the next request on.
TEST(Transport, WorkspacesChangedWhileServingCountFromTheNextRequest) {
  McpDb db;
  db.add_workspace("w1");
  db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "K-1"});
  const std::string list = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_tickets","arguments":{}}})";
  // Index 1 adds a workspace with a ticket and index 3 marks the first workspace as deleted.
  // Nothing changes before index 2, so the third request covers the case in which the kept list
  // may be used again.
  SteppedLines in({list, list, list, list}, [&](size_t i) {
    if (i == 1) {
      db.add_workspace("w2");
      db.add_ticket({.id = "t2", .workspace_id = "w2", .key = "K-2"});
    }
    // Only the workspace row is marked and the ticket t1 stays as it was, so K-1 can vanish from
    // the answer only through its workspace. RETURNING makes the UPDATE yield a row, as a query
    // would.
    if (i == 3) db.count("UPDATE workspaces SET deleted_at = '2026-01-01T00:00:00Z' WHERE id = 'w1' RETURNING 1");
  });
  std::vector<std::string> out;
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, db.context());
  ASSERT_EQ(out.size(), 4u);
  auto text = [&](size_t i) { return parse_line(out[i])["result"]["content"][0]["text"].get<std::string>(); };
  EXPECT_EQ(text(0).find("K-2"), std::string::npos);
  EXPECT_NE(text(1).find("K-2"), std::string::npos) << text(1);
  EXPECT_NE(text(2).find("K-1"), std::string::npos) << text(2);
  EXPECT_EQ(text(3).find("K-1"), std::string::npos) << text(3);
  EXPECT_NE(text(3).find("K-2"), std::string::npos) << text(3);
}

TEST(Transport, InitializeNegotiatesTheProtocolVersion) {
  McpDb db;
  // Two versions are accepted as asked for. Everything else, be it an unknown version, a wrong
  // type or no params object, falls back to 2024-11-05 and is not an error. The array row shows
  // that params may also be given by position.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2026-01-01"})", "2024-11-05"},
      {R"({"protocolVersion":5})", "2024-11-05"},
      {R"(["2025-03-26"])", "2025-03-26"},
      {R"("text")", "2024-11-05"},
      {"null", "2024-11-05"},
  };
  for (const auto& [params, version] : cases) {
    SCOPED_TRACE(params);
    auto out = db.serve_text(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + params + "}\n");
    ASSERT_EQ(out.size(), 1u);
    // VS_VERSION is a string literal that the compiler joins with its neighbours, so the expected
    // text follows the build's version without an edit here.
    EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":")" +
                          version + R"(","serverInfo":{"name":"vorn-sorvel-mcp","version":")" VS_VERSION R"("}}})");
  }
}

TEST(Transport, SwitchOffRefusesInitializeAndCallsAndEmptiesTheList) {
  McpDb db;
  db.set_switch(false);
  auto out = db.serve_text(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"list_workspaces\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n");
  ASSERT_EQ(out.size(), 4u);
  // The refusal of initialize names the application, while the one for tools/call says only
  // "settings". The two texts differ and are both compared exactly.
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"MCP server is disabled in Vorn Sorvel settings."}})");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})");
  EXPECT_EQ(out[2], R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"MCP server is disabled in settings."}})");
  EXPECT_EQ(out[3], R"({"jsonrpc":"2.0","id":4,"result":{}})");

  // The switch is read again on every request.
  db.set_switch(true);
  out = db.serve_text("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"tools/list\"}\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(parse_line(out[0])["result"]["tools"].size(), 15u);
}

TEST(Transport, ToolsCallEnvelope) {
  McpDb db;
  // Each first element is pasted right after the method member and so brings its own leading
  // comma; the empty one leaves params out altogether. A null params counts as missing, while a
  // value of another type gets as far as the search for a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"({"code":-32602,"message":"Missing params"})"},
      {R"(,"params":null)", R"({"code":-32602,"message":"Missing params"})"},
      {R"(,"params":[1])", R"({"code":-32602,"message":"Missing tool name"})"},
      {R"(,"params":"x")", R"({"code":-32602,"message":"Missing tool name"})"},
      {R"(,"params":{"name":5})", R"({"code":-32602,"message":"Missing tool name"})"},
      {R"(,"params":{})", R"({"code":-32602,"message":"Missing tool name"})"},
  };
  for (const auto& [params, error] : cases) {
    SCOPED_TRACE(params);
    auto out = db.serve_text(R"({"jsonrpc":"2.0","id":1,"method":"tools/call")" + params + "}\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":1,"error":)" + error + "}");
  }

  // Tool names are matched with their case, so the capital L makes this one unknown. That is
  // reported inside a normal result with isError set, unlike the malformed envelopes above, which
  // get a JSON-RPC error.
  auto out = db.serve_text(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"List_tickets"}})"
                           "\n");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Error executing tool: Unknown tool name: List_tickets","type":"text"}],"isError":true}})");

  out = db.serve_text(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_workspaces"}})"
                      "\n");
  ASSERT_EQ(out.size(), 1u);
  // The database has no workspaces, so the tool's text is an empty list. The arguments member may
  // be left out of the call.
  EXPECT_EQ(out[0], R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"[]","type":"text"}]}})");
}

TEST(Transport, DatabaseThatCannotBeOpenedFailsOnlyTheRequestsThatNeedIt) {
  McpDb db;
  auto ctx = db.context();
  // The directory "missing" does not exist, so opening has to fail: SQLite can create a file but
  // not the directory that holds it.
  ctx.db_path = (db.db.dir() / "missing" / "vorn-sorvel.db").string();
  StringLineSource in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"x\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\n");
  std::vector<std::string> out;
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, ctx);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].find(R"("code":-32000,"message":"Failed to open DB: )") != std::string::npos) << out[0];
  EXPECT_TRUE(out[1].find("Missing params") != std::string::npos) << out[1];  // checked before the database
  // No tool is called "x", yet the answer is about the database, so the open comes before the tool
  // name is looked up.
  EXPECT_TRUE(out[2].find("Failed to open DB: ") != std::string::npos) << out[2];
  EXPECT_EQ(out[3], R"({"jsonrpc":"2.0","id":4,"result":{}})");
}

TEST(Transport, NewEmptyDatabaseReadsAsSwitchedOff) {
  McpDb db;
  auto ctx = db.context();
  // The file is created by the short-lived connection in the block below, which is closed again
  // before serve runs. It has no tables, so there is no stored switch to read. The expected answer
  // is the ordinary refusal for a disabled server, not a database error.
  vs::testing::TempDb empty(vs::testing::TempDb::NoSchema{});
  { auto c = vs::sqlite::Connection::open(empty.path(), vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate); }
  ctx.db_path = empty.path();
  StringLineSource in("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\n");
  std::vector<std::string> out;
  serve(in, [&](std::string_view l) { out.emplace_back(l); }, ctx);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].find("MCP server is disabled in Vorn Sorvel settings.") != std::string::npos);
}

}  // namespace
}  // namespace mcp::testing
