// libFuzzer target: one raw message through the mail parser and the attachment
// extraction. Whatever the bytes, parsing ends, never crashes, and every text of the
// record is valid UTF-8 with a preview of at most 180 characters.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "mail/message_parser.h"
#include "system/text.h"

namespace {

char g_folder[] = "/tmp/bm-fuzz-mail-XXXXXX";

void remove_folder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

void check_text(const std::string& text) {
  if (!bm::system::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser logs; keep the log in a private data folder.
  if (!::mkdtemp(g_folder)) std::abort();
  std::atexit(remove_folder);
  ::setenv("HOME", g_folder, 1);
  ::setenv("BRINDLEMOR_HOME", g_folder, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  bm::mail::ParsedMail m = bm::mail::parse_mail(raw);
  for (const std::string* text : {&m.message_id, &m.in_reply_to, &m.subject, &m.from_name, &m.from_addr, &m.to_addrs,
                                  &m.cc_addrs, &m.reply_to, &m.snippet, &m.body_text, &m.body_html})
    check_text(*text);
  if (bm::system::utf8_char_count(m.snippet) > 180) std::abort();
  for (const auto& a : m.attachments) {
    check_text(a.filename);
    if (a.size > size) std::abort();
  }
  auto files = bm::mail::extract_attachments(raw);
  if (files.size() != m.attachments.size()) std::abort();
  return 0;
}
