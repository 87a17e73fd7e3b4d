#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace bm::testing {

// Makes a CA of its own and a server certificate it signed in `dir`: ca.pem (what a
// client trusts), cert.pem and key.pem (what the server shows). `names` are the
// certificate's subjectAltName entries. Throws when openssl fails.
void make_test_certificate(const std::filesystem::path& dir,
                           const std::vector<std::string>& names = {"DNS:localhost", "IP:127.0.0.1"});

}  // namespace bm::testing
