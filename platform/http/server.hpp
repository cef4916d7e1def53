#pragma once
// A loopback HTTP server on cpp-httplib: HTTPS for the fakes of outside services,
// plain HTTP for the launcher bridge. It only ever binds 127.0.0.1.
//
// Register routes on routes() first, then listen():
//   vs::http::LoopbackServer server(vs::http::ServerTls{cert_pem_file, key_pem_file});
//   server.routes().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("{}", "application/json");
//   });
//   auto port = server.listen();          // port 0: the system picks a free one
//   … server.origin() == "https://127.0.0.1:<port>" …
//   server.stop();                        // also done by the destructor
//
// Handlers run on the server's worker threads. A handler that waits (a fake's "hang")
// must wake up when the server stops, or stop() waits for it.
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/error/error.hpp"

namespace vs::http {

struct ServerTls {
  std::string cert_file;  // PEM: the leaf certificate (then any intermediates)
  std::string key_file;   // PEM: its private key
};

class LoopbackServer {
 public:
  // Plain HTTP without tls.
  explicit LoopbackServer(std::optional<ServerTls> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& routes() { return *server_; }
  // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its own until
  // stop(). Returns the bound port.
  Result<int> listen(int port = 0);
  void stop();

  bool is_tls() const { return tls_; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" or "http://…", no trailing slash.
  std::string origin() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vs::http
