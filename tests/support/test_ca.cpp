/*
 * Runs the openssl command three times in one folder: for a self-signed CA, for a server key with
 * its signing request, and for the certificate the CA signs from that request. The last step reads
 * files the first two wrote, so it must come after them.
 */
#include "support/test_ca.h"

#include <chrono>
#include <stdexcept>

#include "reliability/process.h"
#include "support/files.h"

namespace bm::testing {

void make_test_certificate(const std::filesystem::path& dir, const std::vector<std::string>& names) {
  auto openssl = [&](std::vector<std::string> args) {
    reliability::ChildCommand command;
    command.program = "openssl";
    command.args = std::move(args);
    // The file names in the arguments are relative, so they land in this folder.
    command.cwd = dir;
    auto outcome = reliability::wait_with_timeout(command, std::chrono::seconds(120), false);
    if (!outcome || !outcome->success)
      throw std::runtime_error("openssl failed: " + (outcome ? outcome->stderr_bytes : outcome.error()));
  };
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
           "/CN=Brindlemor test CA"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=test server"});
  std::string san = "subjectAltName=";
  for (std::size_t i = 0; i < names.size(); ++i) san += (i ? "," : "") + names[i];
  write_file(dir / "san.cnf", san + "\n");
  openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "cert.pem",
           "-days", "2", "-extfile", "san.cnf"});
  std::filesystem::permissions(dir / "key.pem", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace bm::testing
