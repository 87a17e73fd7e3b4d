#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bm::agent {

// Telling a spent usage allowance apart from a transient rate limit or a dropped
// connection in an agent run's output. Pure text tests.

// No value: the run did not end with an exit code (it was killed, for instance).
using ExitStatus = std::optional<int>;

enum class LimitPhrases { broad, definite };

// `lower` is already lower-cased.
bool mentions_usage_limit(std::string_view lower, LimitPhrases table);
bool is_usage_limit_text(ExitStatus status, std::string_view output);
bool is_usage_limit_error(std::string_view error_type, std::string_view message);
bool is_retryable_failure(ExitStatus status, std::string_view output);
// "fable", "mythos", "opus", "sonnet" or "haiku" when the message is about one model.
std::optional<std::string> model_named_by_limit(std::string_view message);

}  // namespace bm::agent
