#pragma once
// Clients of the bridge for tests: cpp-httplib's client, and raw bytes over a socket for
// requests that client would not send (odd header bytes, stalls).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace raycast_bridge::testing {

// A port no one listens on right now.
inline uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The Host line the bridge accepts.
inline std::string host_line(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

// A connected socket to host:port, or -1.
inline int connect_to(const char* host, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes as they are and reads until the server closes.
inline std::string raw_exchange(uint16_t port, const std::string& request) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "(refused)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// As raw_exchange, but gives up waiting for the server after `patience`: what came by then.
inline std::string raw_exchange_within(uint16_t port, const std::string& request, std::chrono::milliseconds patience) {
  int fd = connect_to("127.0.0.1", port);
  if (fd < 0) return "(refused)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

struct Reply {
  int status = 0;
  std::string body;
  std::string content_type;
  httplib::Headers headers;
};

inline Reply request(uint16_t port, const std::string& method, const std::string& path, const std::string& token = "",
                  const std::string& body = "", const std::string& content_type = "application/json") {
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(5);
  cli.set_read_timeout(10);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::Result res = method == "GET"    ? cli.Get(path.c_str(), headers)
                        : method == "HEAD" ? cli.Head(path.c_str(), headers)
                        : method == "PUT"  ? cli.Put(path.c_str(), headers, body, content_type.c_str())
                        : content_type.empty()
                            ? cli.Post(path.c_str(), headers)
                            : cli.Post(path.c_str(), headers, body, content_type.c_str());
  Reply r;
  if (!res) return r;
  r.status = res->status;
  r.body = res->body;
  r.content_type = res->get_header_value("Content-Type");
  r.headers = res->headers;
  return r;
}

}  // namespace raycast_bridge::testing
