/*
 * Posts channel questions with answer choices, takes them back, and gathers the messages of a
 * thread. A withdrawal is itself a new message: withdraw_question finds the question, checks who
 * asked it and whether it is still open, then posts a notice replying to it. thread_replies reads
 * the messages after a given one and keeps those whose reply links lead to the same root, sharing
 * one memo with thread_root so that known links are not walked again. Refusals and failed posts
 * come back as text in the std::expected.
 */
#include "agent/question_channel.h"

#include <fmt/format.h>
#include <optional>

#include "phone/question_state.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"
#include "hub/channel_post.h"

namespace bm::agent {
namespace {

constexpr std::size_t kReasonChars = 120;
constexpr int kMostThreadLinks = 64;

}  // namespace

// Success with an empty optional means no reason was given, while the error side means it was too
// long. The length is taken after collapsing and in characters, so 120 Korean syllables pass
// although they fill 360 bytes.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> one_line_reason(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  std::string line = system::collapse_white_space(*reason);
  if (line.empty()) return std::nullopt;
  std::size_t chars = system::utf8_char_count(line);
  if (chars > kReasonChars)
    return std::unexpected(
        fmt::format("The reason is {} characters. Keep it to one line of at most {}.", chars, kReasonChars));
  return line;
}

[[nodiscard]] std::expected<hub::ChannelMessage, std::string> post_with_choices(
    const std::filesystem::path& hub, std::string_view channel, std::string_view author, std::string_view text,
    bool notice, std::optional<std::uint64_t> reply_to, const std::optional<std::vector<std::string>>& choices) {
  // The choices are checked before the post is built, so a refused list leaves nothing in the
  // channel.
  auto checked = hub::channel_choices_checked(choices);
  if (!checked) return std::unexpected(checked.error());
  hub::ChannelPost post;
  post.notice = notice;
  post.reply_to = reply_to;
  post.choices = *checked;
  return hub::post_channel_line(hub, channel, author, text, post);
}

[[nodiscard]] std::expected<hub::ChannelMessage, std::string> withdraw_question(const std::filesystem::path& hub,
                                                                  std::string_view channel, std::uint64_t id,
                                                                  std::string_view caller,
                                                                  const std::optional<std::string>& reason) {
  std::string place = hub::channel_display_name(channel);
  auto question = hub::find_channel_message(hub, channel, id);
  if (!question) return std::unexpected(fmt::format("There is no message {} in {}.", id, place));
  // Each refusal after the message is found goes through here, which logs a short cause and hands
  // the caller a full sentence.
  auto refuse = [&](std::string logged, std::string sentence) {
    system::log_line("channel",
                     fmt::format("withdrawal of message {} of {} by {} refused: {}", id, place, caller, logged));
    return std::unexpected(std::move(sentence));
  };
  if (!question->choices || question->choices->empty())
    return refuse("it offers no choices",
                  fmt::format("Message {} offers no choices, so it has nothing to withdraw.", id));
  if (question->author != caller)
    return refuse(fmt::format("{} asked it", question->author),
                  fmt::format("{} asked message {}. Only the one who asked withdraws a question.", question->author,
                              id));
  // The state is asked for only once the message is known to carry choices and to belong to the
  // caller. An answer or an earlier withdrawal closes the question for good, so both end here.
  phone::QuestionState state = phone::question_answer_state(hub, channel, *question);
  if (state.kind == phone::QuestionState::Kind::answered)
    return refuse("the user answered it",
                  fmt::format("The user already answered message {} with \"{}\". There is nothing to withdraw.", id,
                              state.choice));
  if (state.kind == phone::QuestionState::Kind::withdrawn)
    return refuse("it was withdrawn before", fmt::format("Message {} was withdrawn already.", id));
  // Two layers are unpacked from here on: !line is a refused reason, *line tells whether there is
  // one, and **line is its text.
  auto line = one_line_reason(reason);
  if (!line) return refuse(fmt::format("its reason is over {} characters", kReasonChars), line.error());

  std::string text = system::ui_is_korean() ? "질문을 거뒀습니다." : "Withdrew the question.";
  if (*line) text += " " + **line;
  hub::ChannelPost post;
  // The notice flag also keeps this message out of thread_replies, while reply_to ties it to the
  // question.
  post.notice = true;
  post.reply_to = id;
  post.withdraws = true;
  post.reason = *line;
  auto notice = hub::post_channel_line(hub, channel, caller, text, post);
  if (!notice) return notice;
  std::string note = *line ? fmt::format("a reason of {} characters kept", system::utf8_char_count(**line))
                           : std::string("no reason given");
  system::log_line("channel", fmt::format("question {} of {} withdrawn by {} ({} choices taken down): reply {}, {}, "
                                          "nothing announced",
                                          id, place, caller, question->choices->size(), notice->id, note));
  return notice;
}

// Follows reply_to upwards until a message has none, cannot be found, or is already in the memo.
// If 9 replies to 7 and 7 to 3, which replies to nothing, walked is {9, 7}, the root is 3, and the
// memo gains 9 to 3 and 7 to 3. A missing message counts as the root under its own id, so replies
// to it still share a thread.
std::uint64_t thread_root(const std::filesystem::path& hub, std::string_view channel, std::uint64_t id,
                          ThreadMemo& memo) {
  std::vector<std::uint64_t> walked;
  std::uint64_t current = id;
  std::uint64_t root = id;
  for (int links = 0;; ++links) {
    if (auto known = memo.find(current); known != memo.end()) {
      root = known->second;
      break;
    }
    // At 64 links the lookup is skipped and the message reached stands in as the root, which also
    // ends a walk whose links form a circle.
    auto m = links < kMostThreadLinks ? hub::find_channel_message(hub, channel, current) : std::nullopt;
    if (!m || !m->reply_to) {
      root = current;
      break;
    }
    walked.push_back(current);
    current = *m->reply_to;
  }
  for (std::uint64_t seen : walked) memo[seen] = root;
  return root;
}

std::vector<hub::ChannelMessage> thread_replies(const std::filesystem::path& hub, std::string_view channel,
                                                std::uint64_t id, std::string_view leave_out, std::size_t limit) {
  std::vector<hub::ChannelMessage> kept;
  if (!hub::find_channel_message(hub, channel, id)) return kept;
  ThreadMemo memo;
  // The id may itself be a reply, so the comparison uses its root: when 7 replies to 3, a later
  // message replying to 3 is kept too.
  std::uint64_t root = thread_root(hub, channel, id, memo);
  for (auto& m : hub::load_channel_messages(hub, channel, hub::ChannelRead::after, id, limit)) {
    std::uint64_t its_root = m.id;
    if (m.reply_to) {
      auto known = memo.find(*m.reply_to);
      its_root = known != memo.end() ? known->second : thread_root(hub, channel, *m.reply_to, memo);
    }
    // Messages that are filtered out below are remembered as well, because a later reply may hang
    // on them and then needs one lookup instead of a walk.
    memo[m.id] = its_root;
    if (its_root == root && m.author != leave_out && !m.notice) kept.push_back(std::move(m));
  }
  return kept;
}

}  // namespace bm::agent
