/*
 * Reduces HTML to plain text and cuts a short one-line preview from a message, using the HTML only
 * when the plain body is blank.
 */
#include "mail/html_text.h"

#include "system/text.h"

namespace bm::mail {
namespace {

// Goes through the text once, and what it puts in is not searched again. `from` must not be empty,
// or the search would find the same place forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string decode_html_entities(std::string_view html) {
  // ASCII lowering keeps the length, so `i` points at the same character in both texts.
  const std::string lower = system::to_lower_ascii(html);
  const std::string_view low = lower;
  std::string out;
  out.reserve(html.size());
  bool in_tag = false;
  bool skip = false;
  std::size_t i = 0;
  while (i < html.size()) {
    if (!in_tag) {
      if (low.substr(i).starts_with("<style")) {
        // `skip` outlasts the '>' of the opening tag, which clears only `in_tag`, so the style
        // rules stay out of the text.
        skip = in_tag = true;
        i += 6;
        continue;
      }
      if (low.substr(i).starts_with("<script")) {
        skip = in_tag = true;
        i += 7;
        continue;
      }
    }
    if (skip) {
      if (low.substr(i).starts_with("</style>")) {
        skip = in_tag = false;
        i += 8;
        continue;
      }
      if (low.substr(i).starts_with("</script>")) {
        skip = in_tag = false;
        i += 9;
        continue;
      }
    }
    char c = html[i++];
    if (c == '>') {
      in_tag = false;
    } else if (c == '<') {
      out += ' ';
      in_tag = true;
    } else if (!in_tag && !skip) {
      out += c;
    }
  }
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  return out;
}

std::string make_snippet(std::string_view body_text, std::string_view body_html) {
  std::string source = system::trim(body_text).empty() ? decode_html_entities(body_html) : std::string(body_text);
  // Collapsed before the cut, so runs of blanks do not use up the 180 characters.
  std::string collapsed = system::collapse_white_space(source);
  return std::string(system::utf8_first_chars(collapsed, 180));
}

}  // namespace bm::mail
