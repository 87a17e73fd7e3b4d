/*
 * Turns a raw message into a ParsedMail. parse_mail splits off the headers and decodes them, then
 * has walk_mime_parts fill one sink with bodies, attachments, inline images and invites. The
 * helpers above it work on what the walk collected: inline images are folded into the HTML as data
 * URLs, and invite summaries are appended to the plain text. The order matters: the snippet is
 * taken after folding but before the summaries go in.
 */
#include "mail/message_parser.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>
#include <fmt/format.h>

#include "mail/auth_results.h"
#include "mail/charsets.h"
#include "mail/headers.h"
#include "mail/html_text.h"
#include "system/base64.h"
#include "system/log.h"
#include "system/percent.h"
#include "system/text.h"
#include "system/time.h"

namespace bm::mail {
namespace {

// An absent header reads as an empty string, so callers that must tell the two apart use find
// themselves.
std::string header(const HeaderMap& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}


// Folds only A-Z, so bytes of multi-byte characters must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_reference_end(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ')' || c == '>';
}

// The lower-cased text from `at` up to the first character that can end a reference.
std::string reference_key(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && !is_reference_end(text[end])) ++end;
  return system::to_lower_ascii(text.substr(at, end - at));
}

// Every "cid:" reference's key in the HTML. Folding only removes references (a data
// URL holds no "cid:"), so an image none of whose keys is here cannot match.
std::unordered_set<std::string> cid_keys(std::string_view html) {
  std::unordered_set<std::string> keys;
  for (std::size_t i = 0; i + 4 <= html.size(); ++i)
    if (equals_ascii_ci(html.substr(i, 4), "cid:")) keys.insert(reference_key(html, i + 4));
  return keys;
}

// Bounds the scanning of a message with a great many referenced images; the rest
// keep their "cid:" references.
constexpr std::size_t kMaxFoldScanBytes = 256u * 1024 * 1024;

// Replaces "cid:" references to the inline images by data URLs, within the limits
// that keep one message from blowing up the stored HTML.
void fold_inline_images(std::string& html, const std::vector<InlineImage>& images) {
  // Both totals run across all images of the message: `added` counts growth against the folding
  // limit, `scanned` counts HTML bytes walked.
  std::size_t added = 0;
  std::size_t scanned = 0;
  int resolved = 0;
  const std::unordered_set<std::string> keys = cid_keys(html);
  for (const InlineImage& image : images) {
    if (html.size() >= kMaxFoldedHtmlBytes || added >= kMaxFoldedAddedBytes) break;
    // An image is looked up by its id as given and, where that differs and is valid UTF-8, by its
    // percent-decoded form: "a%40b" also matches "cid:a@b".
    std::vector<std::string> refs{image.cid};
    std::string decoded = system::percent_decode(image.cid);
    if (decoded != image.cid && system::is_valid_utf8(decoded)) refs.push_back(std::move(decoded));
    // Cheap test before the full scan. Ids are cut at the same end characters as the keys, so "my
    // logo" is looked up as "my"; the loop below still compares the whole id.
    if (std::none_of(refs.begin(), refs.end(), [&](const std::string& r) { return keys.contains(reference_key(r, 0)); }))
      continue;
    // Charged per image that passes the key test. With HTML staying at 1 MiB, 256 images are
    // scanned and the 257th stops the folding.
    scanned += html.size();
    if (scanned > kMaxFoldScanBytes) break;
    std::string data_url;
    int replacements = 0;
    std::size_t i = 0;
    while (i + 4 <= html.size() && replacements < kMaxCidReplacementsPerImage) {
      if (!equals_ascii_ci(std::string_view(html).substr(i, 4), "cid:")) {
        ++i;
        continue;
      }
      const std::string* match = nullptr;
      for (const std::string& ref : refs) {
        // The character after the id must end the reference, or the image "img1" would also take
        // "cid:img10".
        if (equals_ascii_ci(std::string_view(html).substr(i + 4, ref.size()), ref) &&
            (i + 4 + ref.size() >= html.size() || is_reference_end(html[i + 4 + ref.size()]))) {
          match = &ref;
          break;
        }
      }
      if (!match) {
        ++i;
        continue;
      }
      // Encoded at the first real match and reused for this image's further references.
      if (data_url.empty()) data_url = "data:" + image.mime + ";base64," + system::base64_encode(image.data);
      const std::size_t replaced = 4 + match->size();
      // Clamped at zero because the sizes are unsigned and a data URL may be shorter than the
      // reference. Replacing "cid:logo" (8 bytes) by 1000 bytes grows the HTML by 992.
      const std::size_t grow = data_url.size() > replaced ? data_url.size() - replaced : 0;
      // Leaves only this image's scan; a smaller image later in the list may still fit.
      if (added + grow > kMaxFoldedAddedBytes || html.size() + grow > kMaxFoldedHtmlBytes) break;
      html.replace(i, replaced, data_url);
      added += grow;
      // Resumes behind the inserted URL, so its bytes are not scanned again for this image.
      i += data_url.size();
      ++replacements;
    }
    if (replacements > 0) ++resolved;
  }
  if (resolved > 0) system::log_line("mail", fmt::format("resolved {} inline cid image(s) in html body", resolved));
}

// Entities are decoded before the split, so lines that are blank after decoding are dropped too.
// The rest are trimmed and joined by single newlines, with none at the end.
std::string html_lines(std::string_view html) {
  std::string text = decode_html_entities(html);
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view line = system::trim(system::next_line(rest));
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Keeps leading whitespace: for "  hi  " the trimmed view starts at offset 2 and is 2 long, so the
// first 4 characters stay. This relies on trim returning a view into `s`.
std::string trim_end(std::string_view s) {
  std::string_view t = system::trim(s);
  if (t.empty()) return {};
  return std::string(s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size()));
}

}  // namespace

ParsedMail parse_mail(std::string_view raw) {
  SplitEntity entity = split_headers(raw);
  const HeaderMap& headers = entity.headers;
  ParsedMail mail;
  mail.message_id = std::string(system::trim(header(headers, "message-id")));
  mail.in_reply_to = std::string(system::trim(header(headers, "in-reply-to")));
  // Decoded words may carry what no raw header could: NUL, or controls that reorder the text.
  mail.subject = system::without_hidden_controls(decode_encoded_words(header(headers, "subject")));
  mail.to_addrs = decode_encoded_words(header(headers, "to"));
  mail.cc_addrs = decode_encoded_words(header(headers, "cc"));
  if (auto from = headers.find("from"); from != headers.end()) {
    // Taken apart before decoding: a decoded name may hold quotes, brackets or
    // parentheses that are its text, not address syntax.
    MailAddress a = split_address(from->second);
    mail.from_name = system::without_hidden_controls(decode_encoded_words(a.name));
    mail.from_addr = decode_encoded_words(a.address);
  }
  if (auto reply = headers.find("reply-to"); reply != headers.end())
    mail.reply_to = decode_encoded_words(split_address(reply->second).address);
  // Must come after the From header is read, since the check is given the decoded sender address,
  // which is empty without that header.
  if (auto results = headers.find("authentication-results"); results != headers.end())
    mail.auth_verified = check_authentication_results(results->second, mail.from_addr);
  auto date = headers.find("date");
  // A missing or unreadable date becomes the current time, so parsing such a message again gives a
  // different date.
  std::optional<std::int64_t> date_ms = date == headers.end() ? std::nullopt : parse_mail_date(date->second);
  mail.date_ms = date_ms ? *date_ms : system::unix_time_ms();

  MimeSink sink;
  // Engages the optional before the walk; the dereference further down depends on it even when no
  // image was found.
  sink.inline_images.emplace();
  walk_mime_parts(headers, entity.body, sink, 0);
  mail.body_text = std::move(sink.body_text);
  mail.body_html = std::move(sink.body_html);
  mail.attachments = std::move(sink.attachments);

  if (!mail.body_html.empty() && !sink.inline_images->empty()) fold_inline_images(mail.body_html, *sink.inline_images);

  // Taken before the invite summaries are added, so the preview shows the sender's own words when
  // there are any.
  mail.snippet = make_snippet(mail.body_text, mail.body_html);

  if (!sink.invites.empty()) {
    // Fills a blank plain text from the HTML first; otherwise the summaries would be the whole
    // text and the message's wording would be missing from it.
    if (system::trim(mail.body_text).empty() && !system::trim(mail.body_html).empty())
      mail.body_text = html_lines(mail.body_html);
    std::string summaries;
    for (const std::string& s : sink.invites) {
      if (!summaries.empty()) summaries += "\n\n";
      summaries += s;
    }
    // Trailing whitespace is cut so that exactly one blank line separates text and summaries:
    // "Hi\n\n\n" becomes "Hi", a blank line, then the first summary.
    if (!system::trim(mail.body_text).empty())
      mail.body_text = trim_end(mail.body_text) + "\n\n" + summaries;
    else
      mail.body_text = std::move(summaries);
    // A message that gave no preview of its own is previewed by its invite summaries.
    if (mail.snippet.empty()) mail.snippet = make_snippet(mail.body_text, "");
    system::log_line("mail", fmt::format("mail parsed with {} calendar invite(s)", sink.invites.size()));
  }
  return mail;
}

}  // namespace bm::mail
