/*
 * Exercises the reply side of a command call: a Responder turns a result or an error into one JSON
 * text and hands it to a sink. The sinks here append to a list, so the tests can compare the exact
 * texts and count them. A call gets one answer however many copies of its responder exist, and a
 * responder that goes away unanswered sends a rejection itself.
 */
#include "platform/app/invocation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using vs::app::Responder;
using vs::json::Value;

namespace {

// The sink captures this, so a Replies must outlive each responder made from it; the tests declare
// it first for that reason. The lock covers sinks called from several threads.
struct Replies {
  std::mutex mu;
  std::vector<std::string> texts;
  Responder::Sink sink() {
    return [this](std::string t) {
      std::lock_guard lock(mu);
      texts.push_back(std::move(t));
    };
  }
};

}  // namespace

TEST(Responder, ReplyShapes) {
  Replies r;
  Responder ok("cmd", r.sink());
  EXPECT_TRUE(ok.resolve(Value{{"a", 1}}));
  Responder err("cmd", r.sink());
  EXPECT_TRUE(err.reject_text("title is required"));
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0], R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(r.texts[1], R"({"ok":false,"error":"title is required"})");
}

TEST(Responder, WrittenJsonTextIsSplicedAsItStands) {
  Replies r;
  Responder ok("cmd", r.sink());
  std::string text = R"([{"a":"x\"y"},null])";
  // The spare capacity here and the short text "7" below give resolve two different buffers to
  // wrap; both must come out in the same envelope.
  text.reserve(text.size() + 32);
  EXPECT_TRUE(ok.resolve(vs::app::RawJson{text}));
  EXPECT_FALSE(ok.resolve(vs::app::RawJson{"[]"}));  // answered once
  Responder short_buffer("cmd", r.sink());
  EXPECT_TRUE(short_buffer.resolve(vs::app::RawJson{"7"}));
  ASSERT_EQ(r.texts.size(), 2u);
  EXPECT_EQ(r.texts[0], R"({"ok":true,"value":[{"a":"x\"y"},null]})");
  EXPECT_EQ(r.texts[1], R"({"ok":true,"value":7})");
  // The same bytes as a value tree of that JSON gives.
  EXPECT_EQ(r.texts[0], Responder::ok_reply(Value::array({Value{{"a", "x\"y"}}, nullptr})));
}

TEST(Responder, AnswersExactlyOnceAcrossCopiesAndThreads) {
  Replies r;
  {
    Responder first("cmd", r.sink());
    std::vector<std::thread> threads;
    std::atomic<int> wins{0};
    for (int i = 0; i < 8; ++i) {
      Responder copy = first;
      threads.emplace_back([copy, i, &wins] {
        // Odd i resolves and even i rejects, so both kinds of answer compete. The call returns
        // true for the winner alone.
        if (i % 2 ? copy.resolve(i) : copy.reject(i)) ++wins;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_TRUE(first.answered());
    EXPECT_FALSE(first.resolve(nullptr));
  }
  // The block above has destroyed first and its copies, so a rejection sent on destruction would
  // show up here as a second text.
  EXPECT_EQ(r.texts.size(), 1u) << "no second answer, not even when the copies go away";
}

TEST(Responder, ACallDroppedUnansweredIsRejected) {
  Replies r;
  { Responder lost("get_app_settings", r.sink()); }
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0], R"({"ok":false,"error":"command get_app_settings was dropped without an answer"})");
}

TEST(Responder, InvalidUtf8InAValueStillMakesAReply) {
  Replies r;
  Responder ok("cmd", r.sink());
  // The literal is split because a hex escape takes in following hex digits, and b is one.
  ok.resolve(Value(std::string("a\xff" "b")));
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_TRUE(vs::json::parse(r.texts[0]).has_value()) << r.texts[0];
}
