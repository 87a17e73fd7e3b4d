#include "mission/waits/wait_class.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "system/text.h"

namespace bm::mission {
namespace {

constexpr std::string_view kUsageLimit[] = {"usage limit", "rate limit",   "quota",        "resets at",
                                            "reset at",    "reset time",   "out of limits", "limit reset",
                                            "한도",        "사용량 초과", "리셋",         "해제 시각"};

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

constexpr std::string_view kDuplicate[] = {"duplicate", "already merged", "already landed", "already done",
                                           "already implemented", "중복", "이미 반영", "이미 병합", "이미 완료",
                                           "이미 구현"};

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A phrase found in the text as written or with its ASCII letters lowered.
bool names_any(std::string_view text, std::string_view lowered, std::span<const std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return lowered.find(phrase) != std::string_view::npos || text.find(phrase) != std::string_view::npos;
  });
}

}  // namespace

WaitClass classify_wait_reason(const std::optional<std::string>& reason) {
  if (!reason) return WaitClass::no_reason;
  std::string_view text = system::trim(*reason);
  if (text.empty()) return WaitClass::no_reason;
  std::string lowered = ascii_lowered(text);
  if (names_any(text, lowered, kUsageLimit)) return WaitClass::usage_limit;
  if (names_any(text, lowered, kInternal)) return WaitClass::internal;
  if (names_any(text, lowered, kOutside)) return WaitClass::outside;
  return WaitClass::internal;
}

bool has_duplicate_marker(const std::optional<std::string>& reason) {
  if (!reason || reason->empty()) return false;
  return names_any(*reason, ascii_lowered(*reason), kDuplicate);
}

}  // namespace bm::mission
