#include "platform/http/server.hpp"

#include <chrono>

namespace vs::http {

LoopbackServer::LoopbackServer(std::optional<ServerTls> tls) : tls_(tls.has_value()) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // An idle kept-alive connection holds a worker until this runs out, stop() included.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(5, 0);
  server_->set_write_timeout(5, 0);
}

LoopbackServer::~LoopbackServer() { stop(); }

Result<int> LoopbackServer::listen(int port) {
  if (thread_.joinable()) return fail("the server is already listening");
  if (!server_->is_valid()) return fail("the server could not load its certificate or key");
  int bound = 0;
  if (port == 0) {
    bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0) return fail("could not bind a port on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) return fail("could not bind 127.0.0.1:" + std::to_string(port));
    bound = port;
  }
  port_ = bound;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // listen_after_bind marks the server running only once its loop starts; a request
  // sent before that would still be accepted (the socket listens), so this wait only
  // keeps stop() right after listen() from racing the loop's start.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return bound;
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) return;
  // stop() before the loop has started would be lost; wait for it to run first.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace vs::http
