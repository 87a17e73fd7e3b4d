// Parsing 10,000 real-shaped messages (the parser tests' fixtures: multipart bodies,
// attachments and inline images, legacy charsets, invitations, authentication results,
// each copy under its own Message-ID) into the mail cache's records, against only
// reading the same files' bytes with open/read (the floor). Each figure is the median
// of five runs. Prints the ratio; asserts no time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mail/message_parser.h"
#include "ratio_reporter.h"

namespace {

constexpr int kMessages = 10'000;

struct Mailbox {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;
};

Mailbox& mailbox() {
  static Mailbox m = [] {
    Mailbox made;
    made.root = std::filesystem::temp_directory_path() / fmt::format("bm-bench-mail-{}", ::getpid());
    std::filesystem::create_directories(made.root / "messages");
    // The parser's log lines stay in the bench's own folder.
    ::setenv("BRINDLEMOR_HOME", (made.root / "home").c_str(), 1);
    std::vector<std::string> shapes;
    for (const auto& entry : std::filesystem::directory_iterator(BM_MAIL_FIXTURES)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      shapes.push_back(ss.str());
    }
    std::sort(shapes.begin(), shapes.end());
    for (int i = 0; i < kMessages && !shapes.empty(); ++i) {
      auto path = made.root / "messages" / fmt::format("{}.eml", i);
      std::ofstream(path, std::ios::binary)
          << fmt::format("Message-ID: <bench-{}@example.com>\r\n", i) << shapes[i % shapes.size()];
      made.files.push_back(path);
    }
    return made;
  }();
  return m;
}

std::string read_file(const std::filesystem::path& path, std::vector<char>& buf) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

void BM_ReadBytesFloor(benchmark::State& state) {
  const Mailbox& m = mailbox();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) benchmark::DoNotOptimize(bm::bench::read_bytes_floor(m.files, buf));
}

void BM_ParseMessages(benchmark::State& state) {
  const Mailbox& m = mailbox();
  std::vector<char> buf(1 << 16);
  for (auto _ : state) {
    std::size_t fields = 0;
    for (const auto& path : m.files) {
      bm::mail::ParsedMail mail = bm::mail::parse_mail(read_file(path, buf));
      fields += mail.body_text.size() + mail.body_html.size() + mail.attachments.size();
    }
    benchmark::DoNotOptimize(fields);
  }
}

BENCHMARK(BM_ReadBytesFloor)->Apply(bm::bench::median_of_five);
BENCHMARK(BM_ParseMessages)->Apply(bm::bench::median_of_five);

}  // namespace

int main(int argc, char** argv) {
  int rc = bm::bench::run_with_median_ratios(
      argc, argv, {{"parse 10,000 messages / read their bytes", "BM_ParseMessages/repeats:5/real_time", "BM_ReadBytesFloor/repeats:5/real_time"}});
  std::error_code ec;
  std::filesystem::remove_all(mailbox().root, ec);
  return rc;
}
