// The local mail cache searched for words, for the hub-wide search.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bm::mail {

// What a stored message offers a search hit.
struct StoredMailHit {
  std::int64_t id = 0;
  std::string subject;
  std::string from;  // the sender's name and address
  std::string text;  // the plain body, else the snippet
  std::int64_t date_ms = 0;
};

// Every word must occur (any case) in the subject, sender, recipients, snippet or
// body; newest first, at most `most` messages, each handed to `step`. No cache: none.
[[nodiscard]] std::expected<void, std::string> search_stored_mail(const std::filesystem::path& data,
                                                                  const std::vector<std::string>& words,
                                                                  std::int64_t most,
                                                                  const std::function<void(const StoredMailHit&)>& step);

}  // namespace bm::mail
