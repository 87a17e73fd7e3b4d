/*
 * Reads free-text wait reasons by searching for fixed phrases and, for usage limits, by extracting
 * a reset time. Both public readers of limits share kUsageLimit, so a reason classed as a usage
 * limit also yields a time from usage_limit_reset. That function tries the most exact form first
 * and returns at the first one it can read, falling back to a fixed delay. The helpers hand around
 * views into the caller's text, which must outlive them.
 */
#include "mission/waits/wait_class.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>
#include <span>
#include <string_view>

#include "agent/limit_reset.h"
#include "system/rfc3339.h"
#include "system/text.h"

namespace bm::mission {
namespace {

constexpr std::string_view kUsageLimit[] = {"usage limit", "rate limit",   "quota",        "resets at",
                                            "reset at",    "reset time",   "out of limits", "limit reset",
                                            "한도",        "사용량 초과", "리셋",         "해제 시각"};

// These are searched before kOutside, so a phrase added here takes reasons away from the outside
// class, even when they also name an account, a device or a person.
constexpr std::string_view kInternal[] = {
    "merge conflict", "git conflict", "rebase conflict", "conflict", "충돌", "criterion check", "criteria check",
    "criterion failed", "criteria failed", "broken check", "broken vitest", "완료 기준 실패", "기준 실패",
    "기준 미달", "check failed", "checks failed", "repo check", "merge check", "merge-check", "merged-check",
    "검사 실패", "체크 실패", "checkout guard", "main guard", "main-folder guard", "worktree", "워크트리",
    "duplicate", "already merged", "already landed", "already done", "already implemented", "중복", "이미 반영",
    "이미 병합", "이미 완료", "이미 구현", "vitest", "cargo test", "pytest", "jest", "compile error",
    "compilation failed", "syntax error", "build failed", "lint failed", "test failed", "tests failed",
    "테스트 실패", "빌드 실패", "컴파일 오류", "문법 오류", "코드 오류", "코드 수정"};

constexpr std::string_view kOutside[] = {
    "account", "login", "log in", "sign in", "sign-in", "oauth", "credential", "2fa", "mfa", "otp", "계정", "로그인",
    "인증", "api key", "api_key", "apikey", "secret key", "access key", "token", "certificate", "signing key",
    "provisioning profile", "api 키", "키 발급", "토큰", "인증서", "시크릿", "payment", "billing", "paid",
    "subscription", "credit card", "invoice", "purchase", "결제", "요금", "구독", "카드 등록", "유료", "device",
    "physical", "hardware", "iphone", "ipad", "android phone", "real mac", "real device", "usb", "실기기", "기기",
    "디바이스", "아이폰", "안드로이드 폰", "person", "human", "user action", "user decision", "manual", "someone",
    "owner", "stakeholder", "담당자", "사람", "사용자 확인", "사용자 승인", "사용자 입력", "직접 확인",
    "직접 실행", "수동", "approval", "approve", "app store", "testflight", "play store", "app review",
    "permission", "access request", "sign-off", "signoff", "승인", "심사", "허가", "권한 요청", "외부"};

// These phrases also stand in kInternal, so a duplicate is classed as internal unless its reason
// names a usage limit too. A phrase added here needs adding there to keep that so.
constexpr std::string_view kDuplicate[] = {"duplicate", "already merged", "already landed", "already done",
                                           "already implemented", "중복", "이미 반영", "이미 병합", "이미 완료",
                                           "이미 구현"};

// Bytes outside A to Z stay as they are, so the UTF-8 bytes of Korean text are not damaged and the
// result has the same length as the input.
std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A phrase found in the text as written or with its ASCII letters lowered.
bool names_any(std::string_view text, std::string_view lowered, std::span<const std::string_view> phrases) {
  // Phrases match inside longer words, so "rate limit" is also found in "rate limited".
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return lowered.find(phrase) != std::string_view::npos || text.find(phrase) != std::string_view::npos;
  });
}


// The words are views into text and share its lifetime; runs of white space give no empty words.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string_view trim_chars(std::string_view word, std::string_view chars) {
  while (!word.empty() && chars.find(word.front()) != std::string_view::npos) word.remove_prefix(1);
  while (!word.empty() && chars.find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

std::optional<double> number_of(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one finite number: "2.5" is read, while "5m", "inf" and an empty text
  // give none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "2026-12-24T09:30:00Z" or with an offset and a fraction, as whole Unix seconds.
std::optional<double> rfc3339_time(std::string_view word) {
  auto seconds = system::parse_rfc3339_seconds(word);
  if (!seconds) return std::nullopt;
  return static_cast<double>(*seconds);
}

// "14:30" with anything but digits and ":" around it.
std::optional<std::pair<unsigned, unsigned>> clock_of(std::string_view word) {
  std::size_t begin = 0, end = word.size();
  auto keep = [](char c) { return (c >= '0' && c <= '9') || c == ':'; };
  while (begin < end && !keep(word[begin])) ++begin;
  while (end > begin && !keep(word[end - 1])) --end;
  std::string_view core = word.substr(begin, end - begin);
  std::size_t colon = core.find(':');
  // The colon's place fixes the length, since two characters must follow it. "9:30" has its colon
  // at 1 and size 4, "14:30" at 2 and size 5; "14:30:00" has size 8 and is refused.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || core.size() != colon + 3) return std::nullopt;
  auto hour = number_of(core.substr(0, colon)), minute = number_of(core.substr(colon + 1));
  // number_of also takes signs and fractions, so the digit checks are what refuse "14:-5", whose
  // -5 would pass the upper bound.
  if (!hour || !minute || core.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos ||
      core.substr(0, colon).find_first_not_of("0123456789") != std::string_view::npos || *hour > 23 || *minute > 59)
    return std::nullopt;
  return std::pair{static_cast<unsigned>(*hour), static_cast<unsigned>(*minute)};
}

}  // namespace

WaitClass classify_wait_reason(const std::optional<std::string>& reason) {
  if (!reason) return WaitClass::no_reason;
  std::string_view text = system::trim(*reason);
  if (text.empty()) return WaitClass::no_reason;
  std::string lowered = ascii_lowered(text);
  // The order of the three lists decides mixed reasons. "Quota check failed" is a usage limit
  // although "check failed" is internal, and "login test failed" is internal although "login" is
  // outside.
  if (names_any(text, lowered, kUsageLimit)) return WaitClass::usage_limit;
  if (names_any(text, lowered, kInternal)) return WaitClass::internal;
  if (names_any(text, lowered, kOutside)) return WaitClass::outside;
  return WaitClass::internal;
}

std::optional<double> usage_limit_reset(std::string_view text, double now) {
  const std::string lowered = ascii_lowered(text);
  if (!names_any(text, lowered, kUsageLimit)) return std::nullopt;
  // Quotes, brackets and closing punctuation are cut off first, since a timestamp in a sentence
  // often touches them.
  for (std::string_view word : words_of(text))
    if (auto at = rfc3339_time(trim_chars(word, "\"'(),.;"))) return *at;
  for (std::string_view engine : {"claude", "codex", "antigravity", "grok"})
    if (auto at = agent::limit_reset_time(engine, text, now)) return *at;
  const auto lowered_words = words_of(lowered);
  // Looks at pairs of a number and the word after it, hence the start at 1. "Try in 5 minutes"
  // gives now + 300 and "2.5 hours" gives now + 9000.
  for (std::size_t i = 1; i < lowered_words.size(); ++i) {
    auto n = number_of(lowered_words[i - 1]);
    if (!n) continue;
    std::string_view unit = lowered_words[i];
    if (unit.starts_with("min")) return now + *n * 60;
    if (unit.starts_with("hour") || unit.starts_with("hr")) return now + *n * 3600;
    if (unit.starts_with("sec")) return now + *n;
  }
  // Korean units are written onto the number, so they are matched as word endings: "30분" leaves
  // "30" and gives now + 1800, "2시간후" gives now + 7200. The forms with 후 need their own entries
  // because the word then no longer ends in the bare unit.
  constexpr std::pair<std::string_view, double> kKoreanUnits[] = {
      {"분", 60}, {"분후", 60}, {"시간", 3600}, {"시간후", 3600}};
  for (std::string_view word : words_of(text)) {
    word = trim_chars(word, "),.;");
    // One Hangul syllable takes three bytes in UTF-8, so a shorter word cannot hold a unit.
    if (word.size() < 3) continue;
    for (const auto& [suffix, seconds] : kKoreanUnits)
      if (word.ends_with(suffix))
        if (auto n = number_of(word.substr(0, word.size() - suffix.size()))) return now + *n * seconds;
  }
  for (std::string_view word : words_of(text)) {
    auto clock = clock_of(word);
    if (!clock) continue;
    std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    if (!::localtime_r(&t, &local)) break;
    // The clock time is taken as local time on the day that now falls on; tm_year counts from 1900
    // and tm_mon from 0.
    agent::LocalDate today{local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday)};
    auto candidate = agent::local_timestamp(today, clock->first * 3600 + clock->second * 60);
    if (!candidate) break;
    double at = static_cast<double>(*candidate);
    // A time already reached today means tomorrow's: at 15:00, "14:30" lands 23.5 hours ahead,
    // while "16:00" is an hour away.
    return at > now ? at : at + 86400;
  }
  return now + 1800;
}

bool has_duplicate_marker(const std::optional<std::string>& reason) {
  if (!reason || reason->empty()) return false;
  return names_any(*reason, ascii_lowered(*reason), kDuplicate);
}

}  // namespace bm::mission
