/*
 * Turns a list of words into one SELECT over the cached messages and hands each row to the
 * caller's callback as it is read. The callback runs while the statement is still open, and an
 * error in mid-read is returned after earlier hits have already been handed over.
 */
#include "mail/stored_search.h"

#include <functional>

#include "mail/store.h"

namespace bm::mail {

std::expected<void, std::string> search_stored_mail(const std::filesystem::path& data,
                                                    const std::vector<std::string>& words, std::int64_t most,
                                                    const std::function<void(const StoredMailHit&)>& step) {
  if (!mail_store_exists(data)) return {};
  auto db = open_mail_store(data);
  if (!db) return std::unexpected(db.error());
  std::string sql = "SELECT id, subject, from_name, from_addr, body_text, snippet, date_ms FROM messages WHERE 1=1";
  std::vector<std::string> params;
  for (const auto& w : words) {
    // An empty word would narrow nothing, so it is dropped; with no words left the query gives the
    // newest messages.
    if (w.empty()) continue;
    sql +=
        " AND (subject LIKE ? COLLATE NOCASE ESCAPE '\\' OR from_name LIKE ? COLLATE NOCASE ESCAPE '\\'"
        " OR from_addr LIKE ? COLLATE NOCASE ESCAPE '\\' OR to_addrs LIKE ? COLLATE NOCASE ESCAPE '\\'"
        " OR snippet LIKE ? COLLATE NOCASE ESCAPE '\\' OR body_text LIKE ? COLLATE NOCASE ESCAPE '\\')";
    // The count of 6 must match the question marks in the group above, or later values land in the
    // wrong places.
    params.insert(params.end(), 6, like_pattern(w));
  }
  sql += " ORDER BY date_ms DESC, id DESC LIMIT ?";
  auto query = db->prepare(sql);
  if (!query) return std::unexpected(query.error());
  int index = 1;
  for (const auto& p : params)
    if (auto bound = query->bind_text(index++, p); !bound) return std::unexpected(bound.error());
  // After the loop index is the next free place: two words fill 1 to 12 and the limit goes to 13.
  if (auto bound = query->bind_double(index, static_cast<double>(most)); !bound) return std::unexpected(bound.error());
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    StoredMailHit hit;
    hit.id = static_cast<std::int64_t>(query->column_double(0));
    hit.subject = query->column_text(1);
    std::string name = query->column_text(2), addr = query->column_text(3);
    hit.from = name.empty() ? addr : addr.empty() ? name : name + " <" + addr + ">";
    hit.text = query->column_text(4);
    if (hit.text.empty()) hit.text = query->column_text(5);
    hit.date_ms = static_cast<std::int64_t>(query->column_double(6));
    step(hit);
  }
  return {};
}

}  // namespace bm::mail
