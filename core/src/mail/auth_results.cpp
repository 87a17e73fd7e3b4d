/*
 * Decides from an Authentication-Results header whether some passing entry vouches for the domain
 * after the last @ of the sender address. The header first loses its parenthesised comments, then
 * is cut at semicolons, and each entry is judged on its own. The first entry that passes and fits
 * the domain ends the scan with true; an unusable address, or a header without such an entry,
 * gives false.
 */
#include "mail/auth_results.h"

#include <optional>
#include <string>

#include "system/auth_property.h"
#include "system/text.h"
#include "system/text_scan.h"

namespace bm::mail {
namespace {

std::string_view strip_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// A depth counter copes with nested comments, and a backslash inside one hides the next character,
// so an escaped bracket does not close it. Each closing bracket leaves a blank, so that
// dkim=pass(ok)x still splits after pass.
std::string without_comments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  int depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) {
        --depth;
        out += ' ';
      } else {
        out += c;
      }
    } else if (c == '\\' && depth > 0) {
      ++i;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

bool is_ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool check_authentication_results(std::string_view header_value, std::string_view from_address) {
  std::string_view from = system::trim(from_address);
  auto at = from.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string domain = system::to_lower_ascii(strip_trailing_dots(system::trim(from.substr(at + 1))));
  if (domain.empty() || domain.find('.') == std::string::npos || system::has_unicode_space(domain)) return false;

  const std::string text = without_comments(header_value);
  std::string_view rest = text;
  bool first = true;
  while (true) {
    auto semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    // The piece before the first semicolon names the server that did the checks and holds no
    // result, so it is stepped over.
    if (!first) {
      std::string_view p = piece;
      while (!p.empty() && is_ascii_blank(p.front())) p.remove_prefix(1);
      std::size_t end = 0;
      while (end < p.size() && !is_ascii_blank(p[end])) ++end;
      std::string_view token = p.substr(0, end);
      auto eq = token.find('=');
      if (eq != std::string_view::npos) {
        std::string_view method = token.substr(0, eq);
        std::string_view result = token.substr(eq + 1);
        while (!result.empty() && result.front() == '"') result.remove_prefix(1);
        while (!result.empty() && result.back() == '"') result.remove_suffix(1);
        if (!method.empty() && system::to_lower_ascii(result) == "pass") {
          const std::string m = system::to_lower_ascii(method);
          if (m == "dmarc") {
            if (auto v = system::auth_property_value(piece, "header.from"); v && strip_trailing_dots(*v) == domain)
              return true;
          } else if (m == "dkim") {
            // header.d wins; only when it is absent is the domain taken from what follows the last
            // @ of header.i.
            std::optional<std::string> signer = system::auth_property_value(piece, "header.d");
            if (!signer) {
              if (auto i = system::auth_property_value(piece, "header.i")) {
                auto iat = i->rfind('@');
                signer = iat == std::string::npos ? *i : i->substr(iat + 1);
              }
            }
            if (signer) {
              std::string_view d = strip_trailing_dots(*signer);
              // A signer without a dot is refused: com alone would otherwise count as the parent
              // of each domain ending in .com.
              if (d.find('.') != std::string_view::npos) {
                // The leading dots keep the match on label borders: news.example.com ends with
                // .example.com, while badexample.com does not.
                std::string dot_d = "." + std::string(d);
                std::string dot_domain = "." + domain;
                if (d == domain || std::string_view(domain).ends_with(dot_d) || d.ends_with(dot_domain)) return true;
              }
            }
          }
        }
      }
    }
    first = false;
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return false;
}

}  // namespace bm::mail
