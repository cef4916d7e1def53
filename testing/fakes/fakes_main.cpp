// vorn-sorvel-fakes: every loopback fake in one process, for whole-program tests.
//
// Prints one JSON line on standard output once all servers listen:
//   {"ca_file": "…/ca.pem", "control": "http://127.0.0.1:<port>",
//    "ports": {"jira": …, "oauth": …, "github": …, "linear": …, "update": …},
//    "endpoints": {"VORN_SORVEL_ATLASSIAN_API_ORIGIN": "https://127.0.0.1:…", …}}
// and serves until SIGTERM or SIGINT (or, with --exit-on-stdin-eof, until its standard
// input closes: a test runner that dies takes it along). The control routes are in
// testing/fakes/README.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/http/server.hpp"
#include "testing/fakes/fake_world.hpp"

namespace {

using vs::json::Value;

void reply_json(httplib::Response& res, int status, const Value& body) {
  res.status = status;
  res.set_content(vs::json::dump(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, Value{{"error", message}});
}

// An empty body reads as {}, so a route whose members are all optional can be called without one.
// On bad JSON the 400 is already written into res, and the caller only has to return.
std::optional<Value> body_of(const httplib::Request& req, httplib::Response& res) {
  auto parsed = vs::json::parse(req.body.empty() ? std::string("{}") : req.body);
  if (!parsed) {
    reply_error(res, 400, "the body is not JSON: " + parsed.error().message);
    return std::nullopt;
  }
  return *parsed;
}

void add_control_routes(httplib::Server& r, vs::fakes::FakeWorld& world) {
  // Each handler copies this lambda, because the local goes away when the function returns; the
  // copy still refers to world, which must outlive the server. Null means the 404 is already
  // written.
  auto service = [&world](const httplib::Request& req, httplib::Response& res) -> vs::fakes::FakeService* {
    auto* s = world.service(req.matches[1].str());
    if (!s) reply_error(res, 404, "no fake named " + req.matches[1].str());
    return s;
  };
  r.Get("/control/log", [&world](const httplib::Request& req, httplib::Response& res) {
    Value out = Value::object();
    for (auto* s : world.services()) {
      if (req.has_param("service") && req.get_param_value("service") != s->name()) continue;
      Value lines = Value::array();
      for (const auto& e : s->log()) lines.push_back(vs::fakes::to_json(e));
      out[s->name()] = lines;
    }
    reply_json(res, 200, out);
  });
  r.Delete("/control/log", [&world](const httplib::Request&, httplib::Response& res) {
    for (auto* s : world.services()) s->clear_log();
    res.status = 204;
  });
  r.Post("/control/seed/([a-z]+)", [service](const httplib::Request& req, httplib::Response& res) {
    auto* s = service(req, res);
    // The body is not read when the fake is unknown, so the 404 is not overwritten by a 400.
    // Either way, no value means res is already filled.
    auto body = s ? body_of(req, res) : std::nullopt;
    if (!body) return;
    if (auto done = s->seed(*body); !done) return reply_error(res, 400, done.error().message);
    res.status = 204;
  });
  r.Post("/control/fault/([a-z]+)", [service](const httplib::Request& req, httplib::Response& res) {
    auto* s = service(req, res);
    auto body = s ? body_of(req, res) : std::nullopt;
    if (!body) return;
    auto* route = vs::json::find(*body, "route");
    if (!route || !route->is_string()) return reply_error(res, 400, "route is required");
    // Members of the wrong type are passed over and leave the Fault default, such as status 0 (the
    // route's own) and times -1 (no limit).
    vs::fakes::Fault f;
    if (auto* v = vs::json::find(*body, "status"); v && v->is_number_integer()) f.status = v->get<int>();
    if (auto* v = vs::json::find(*body, "headers"); v && v->is_object())
      for (auto it = v->begin(); it != v->end(); ++it)
        if (it.value().is_string()) f.headers.emplace_back(it.key(), it.value().get<std::string>());
    // A string is sent as it stands, so it may be broken JSON; another value is sent as its JSON
    // text.
    if (auto* v = vs::json::find(*body, "body"))
      f.body = v->is_string() ? v->get<std::string>() : vs::json::dump(*v);
    if (auto* v = vs::json::find(*body, "hang"); v && v->is_boolean()) f.hang = v->get<bool>();
    if (auto* v = vs::json::find(*body, "truncate"); v && v->is_boolean()) f.truncate = v->get<bool>();
    if (auto* v = vs::json::find(*body, "non_json"); v && v->is_boolean()) f.non_json = v->get<bool>();
    if (auto* v = vs::json::find(*body, "times"); v && v->is_number_integer()) f.times = v->get<int>();
    s->set_fault(route->get<std::string>(), std::move(f));
    res.status = 204;
  });
  r.Delete("/control/fault/([a-z]+)", [service](const httplib::Request& req, httplib::Response& res) {
    if (auto* s = service(req, res)) {
      s->clear_faults();
      res.status = 204;
    }
  });
  r.Post("/control/latency/([a-z]+)", [service](const httplib::Request& req, httplib::Response& res) {
    auto* s = service(req, res);
    auto body = s ? body_of(req, res) : std::nullopt;
    if (!body) return;
    auto* ms = vs::json::find(*body, "ms");
    if (!ms || !ms->is_number_integer()) return reply_error(res, 400, "ms is required");
    s->set_latency(std::chrono::milliseconds(ms->get<long>()));
    res.status = 204;
  });
  r.Post("/control/clock", [&world](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req, res);
    if (!body) return;
    auto& clock = *world.env.clock;
    // One change per request: set wins over advance_seconds, and that over wall. A set that is not
    // a string is passed over like a missing one.
    if (auto* v = vs::json::find(*body, "set"); v && v->is_string()) {
      auto t = vs::time::parse_rfc3339(v->get<std::string>());
      if (!t) return reply_error(res, 400, "set must be an RFC 3339 time");
      clock.set(t->utc);
    } else if (auto* a = vs::json::find(*body, "advance_seconds"); a && a->is_number()) {
      // Goes through whole milliseconds, so fractions of a second count: 1.5 becomes 1500 ms,
      // while 0.0004 becomes 0.
      clock.advance(std::chrono::milliseconds(long(a->get<double>() * 1000)));
    } else if (auto* w = vs::json::find(*body, "wall"); w && *w == true) {
      clock.follow_wall_clock();
    } else {
      return reply_error(res, 400, "expected set, advance_seconds or wall");
    }
    reply_json(res, 200, Value{{"now", vs::time::format_rfc3339_utc(clock.now())}});
  });
  r.Post("/control/token", [&world](const httplib::Request& req, httplib::Response& res) {
    auto body = body_of(req, res);
    if (!body) return;
    // A missing member and one that is not a string both read as empty, which the check below
    // refuses for provider and token; subject may stay empty.
    auto text = [&](const char* k) {
      auto* v = vs::json::find(*body, k);
      return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    if (text("provider").empty() || text("token").empty()) return reply_error(res, 400, "provider and token are required");
    std::optional<vs::time::Instant> expires;
    // Counted from the shared fake clock, not the wall clock, so /control/clock can carry a token
    // past its end. Without expires_in the token has no end.
    if (auto* e = vs::json::find(*body, "expires_in"); e && e->is_number_integer())
      expires = world.env.clock->now() + std::chrono::seconds(e->get<long>());
    // "scopes": what the token was granted; without it, the program's login scopes.
    std::optional<std::vector<std::string>> scopes;
    if (auto* list = vs::json::find(*body, "scopes"); list && list->is_array()) {
      // Filled before the first scope is read, so that an empty array means "nothing granted" and
      // stays distinct from no array at all.
      scopes.emplace();
      for (const auto& one : *list)
        if (one.is_string()) scopes->push_back(one.get<std::string>());
    }
    world.env.tokens->add(text("token"), {text("provider"), text("subject"), expires, scopes});
    res.status = 204;
  });
  r.Post("/control/shutdown", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    // SIGTERM is blocked in this thread, so it stays pending for the sigwait in main instead of
    // ending the process; shutdown thus takes the same path as an outside signal.
    kill(getpid(), SIGTERM);
  });
}

}  // namespace

int main(int argc, char** argv) {
  bool exit_on_eof = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--exit-on-stdin-eof") {
      exit_on_eof = true;
    } else {
      std::fprintf(stderr, "usage: vorn-sorvel-fakes [--exit-on-stdin-eof]\n");
      return 2;
    }
  }
  // Signals are taken by sigwait below, on this thread only.
  sigset_t set;
  // Blocked before the first server starts, because new threads inherit the mask; a thread with
  // SIGTERM unblocked could take it and end the process without the stops below.
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  vs::fakes::FakeWorld world;
  if (auto started = world.start(); !started) {
    std::fprintf(stderr, "vorn-sorvel-fakes: %s\n", started.error().message.c_str());
    return 1;
  }
  vs::http::LoopbackServer control;
  // Routes go in before listen(), so the first request finds them all. control is declared after
  // world and so destroyed before it, which the handlers' reference to world needs.
  add_control_routes(control.routes(), world);
  auto control_port = control.listen();
  if (!control_port) {
    std::fprintf(stderr, "vorn-sorvel-fakes: control: %s\n", control_port.error().message.c_str());
    return 1;
  }

  Value ports = Value::object();
  for (auto* s : world.services()) ports[s->name()] = s->port();
  Value ready{{"ca_file", world.ca_file()},
              {"control", control.origin()},
              {"ports", ports},
              {"endpoints", world.endpoints()}};
  // Written only when the world and the control server both listen, since the reader may connect
  // at once; endl flushes it, as a pipe would otherwise hold the line back.
  std::cout << vs::json::dump(ready) << std::endl;

  if (exit_on_eof) {
    std::thread([] {
      char buf[256];
      // The input itself is thrown away. End of input (0) and a read error (-1) both end the loop.
      while (read(0, buf, sizeof buf) > 0) {
      }
      kill(getpid(), SIGTERM);
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  // Control goes first, so that no control request reaches a fake that is being stopped.
  control.stop();
  world.stop();
  return 0;
}
