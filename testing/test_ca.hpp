#pragma once
// A throwaway certificate authority for tests, made with OpenSSL when a test asks for
// it: a CA certificate and a server certificate for 127.0.0.1 and localhost signed by
// it, each with a fresh P-256 key. Nothing of it is ever committed or trusted outside
// the client that is handed ca_file.
#include <string>

#include "platform/error/error.hpp"

namespace vs::testing {

struct TestCa {
  std::string dir;        // holds the three files
  std::string ca_file;    // PEM: the CA certificate (what a client trusts)
  std::string cert_file;  // PEM: the server certificate (127.0.0.1, localhost)
  std::string key_file;   // PEM: the server certificate's key
};

// Writes the three files into dir (created when missing).
Result<TestCa> make_test_ca(const std::string& dir);

// One CA for the whole process, in a temporary folder removed at exit.
const TestCa& process_test_ca();

}  // namespace vs::testing
