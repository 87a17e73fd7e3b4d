/*
 * Appends a user's message to a channel log and hands it to agent sessions, collects reply
 * threads, and quotes messages into other channels. Sending stores the message first; prompts are
 * then built from the stored copy and go out through one of two callbacks, and the results are
 * folded into one delivery word. A failed hand-over is logged and leaves the post standing. No
 * state is held here between calls: threads, quotes and reply hints are looked up in the hub's log
 * when needed.
 */
#include "hub/channel_send.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "hub/channel_post.h"
#include "project/channel_rows.h"
#include "system/language.h"
#include "system/log.h"
#include "system/text.h"

namespace bm::hub {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kThreadPage = 500;
constexpr std::size_t kThreadScan = 5000;
// Counted in characters, not bytes: 2,000 Hangul syllables stay whole although they take 6,000
// bytes in UTF-8.
constexpr std::size_t kQuotedChars = 2000;
constexpr std::size_t kReplyQuoteChars = 120;

// Bytes of non-ASCII letters give false, so a Korean particle written straight after a ticket
// still ends the mention.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Takes both "@name" and "#@name", as one leading "#" is dropped before the test.
bool is_direct(std::string_view channel) {
  if (channel.starts_with('#')) channel.remove_prefix(1);
  return channel.starts_with('@');
}

// The first `count` characters of UTF-8 text, and whether anything was left out.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0, seen = 0;
  while (at < text.size() && seen < count) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so the cut never splits a
    // character: "é!" with a count of 1 stops at byte 2.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++seen;
  }
  // The view points into the caller's text and must not outlive it. Text of exactly `count`
  // characters reports nothing left out.
  return {text.substr(0, at), at < text.size()};
}

// The arithmetic holds only for a first letter from a to z, which the delivery words have: "woken"
// becomes "Woken".
std::string delivery_word(const Delivery& delivery) {
  std::string word = delivery;
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// Turns a callback's error into a log line and "failed", so the caller can go on with the next
// target. The callback chosen must hold a function, because calling an empty std::function throws.
Delivery hand_to_session(const ChannelMessage& message, std::string_view channel, const MessageTarget& target,
                         const std::string& prompt, const HandOver& wake, const HandOver& type) {
  auto handed = target.asleep ? wake(target.id, prompt) : type(target.id, prompt);
  if (handed) return target.asleep ? "woken" : "delivered";
  system::log_line("channel", fmt::format("message {} in {} not handed to {}: {}", message.id, channel, target.id,
                                          handed.error()));
  return "failed";
}

// Gives the prompt's hint about the message being answered. It is empty without a reply or when
// the answered message cannot be found, and the prompt then simply goes without it.
std::string reply_part(const fs::path& hub, std::string_view channel, const ChannelMessage& message) {
  if (!message.reply_to) return {};
  auto replied = find_channel_message(hub, channel, *message.reply_to);
  if (!replied) return {};
  std::string flat;
  bool blank = false;
  for (char c : replied->text) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (space) {
      blank = true;
      continue;
    }
    // A run of white space is written as one blank, and only once another character follows, so
    // none is left at either end: " a \n b " becomes "a b".
    if (blank && !flat.empty()) flat += ' ';
    blank = false;
    flat += c;
  }
  // Cut after flattening, so that the 120 characters are not used up by runs of white space.
  std::string quoted(first_chars(flat, kReplyQuoteChars).first);
  return system::ui_is_korean() ? fmt::format(" (메시지 [{}] {}: \"{}\"에 대한 답장)", replied->id, replied->author, quoted)
                                : fmt::format(" (a reply to message [{}] by {}: \"{}\")", replied->id, replied->author,
                                              quoted);
}

}  // namespace

// The text must already be in lower case, since only the target's name and ticket are lowered
// here.
bool mentions_target(std::string_view lower_text, const MessageTarget& target) {
  std::string name = "@" + system::to_lower_ascii(target.name);
  // An empty name would leave a bare "@" to search for, which any mention would match; the ticket
  // has the same guard below.
  if (target.name.size() > 0 && lower_text.find(name) != std::string_view::npos) return true;
  if (!target.ticket || target.ticket->empty()) return false;
  std::string ticket = "@" + system::to_lower_ascii(*target.ticket);
  // A rejected hit does not end the search. For ticket "ab-1" in "@ab-12 @ab-1", the first hit
  // fails on the "2" after it and the second matches at the end of the text.
  for (std::size_t at = lower_text.find(ticket); at != std::string_view::npos; at = lower_text.find(ticket, at + 1)) {
    std::size_t end = at + ticket.size();
    if (end == lower_text.size() || !is_ascii_alnum(lower_text[end])) return true;
  }
  return false;
}

std::expected<SentMessage, std::string> send_channel_message(const fs::path& hub, std::string_view channel,
                                                             std::string_view author, std::string_view text,
                                                             std::optional<std::uint64_t> reply_to,
                                                             const std::vector<MessageTarget>& targets,
                                                             const HandOver& wake, const HandOver& type) {
  ChannelPost post;
  post.reply_to = reply_to;
  // Stored trimmed, as the sessions are handed it.
  auto posted = post_channel_line(hub, channel, author, system::trim(text), post);
  // Returns before any session is contacted, so no agent is asked to answer a message that was not
  // stored.
  if (!posted) return std::unexpected(posted.error());
  const ChannelMessage& message = *posted;
  const bool korean = system::ui_is_korean();
  std::vector<Delivery> outcomes;

  if (is_direct(channel)) {
    std::string_view bare = channel.starts_with('#') ? channel.substr(1) : channel;
    // is_direct has made sure that `bare` begins with "@", so dropping one character is in range:
    // "#@Ann" gives "ann".
    std::string wanted = system::to_lower_ascii(bare.substr(1));
    const MessageTarget* chosen = nullptr;
    for (const auto& target : targets) {
      bool named = system::to_lower_ascii(target.name) == wanted ||
                   (target.ticket && system::to_lower_ascii(*target.ticket) == wanted);
      if (!named) continue;
      // A live match wins at once, while the first sleeping match is kept as a fallback. With two
      // sleeping matches ahead of a live one, the live one is chosen and nobody is woken.
      if (!target.asleep) {
        chosen = &target;
        break;
      }
      if (!chosen) chosen = &target;
    }
    if (!chosen) {
      outcomes.push_back("ended");
    } else {
      std::string prompt =
          korean ? fmt::format("{} (Brindlemor DM입니다. message_post로 채널 \"{}\"에 답해 주세요.)", message.text, bare)
                 : fmt::format("{} (This is a Brindlemor DM. Answer with message_post to the channel \"{}\".)",
                               message.text, bare);
      outcomes.push_back(hand_to_session(message, channel, *chosen, prompt, wake, type));
    }
  } else {
    // The lowered copy serves matching only; prompts carry the text as stored. The reply hint is
    // the same for all targets, so it is looked up once before the loop.
    const std::string lower = system::to_lower_ascii(message.text);
    const std::string reply = reply_part(hub, channel, message);
    for (const auto& target : targets) {
      if (!mentions_target(lower, target)) continue;
      std::string prompt =
          korean ? fmt::format("[Brindlemor 채널 #{0}] {1}: {2}{3} (답은 message_post로 채널 \"{0}\"에 남겨 주세요.)",
                               channel, message.author, message.text, reply)
                 : fmt::format("[Brindlemor channel #{0}] {1}: {2}{3} (Answer with message_post to the channel \"{0}\".)",
                               channel, message.author, message.text, reply);
      outcomes.push_back(hand_to_session(message, channel, target, prompt, wake, type));
    }
  }

  // Stays "none" when an ordinary channel's message mentions no target; a direct channel without a
  // match has recorded "ended" instead.
  Delivery delivery = "none";
  if (!outcomes.empty()) {
    // The first outcome that is no success speaks for the whole message: delivered, failed, woken
    // gives "failed". If all succeeded, the first target's word is used, so woken, delivered gives
    // "woken".
    auto odd = std::find_if(outcomes.begin(), outcomes.end(),
                            [](const Delivery& d) { return d != "delivered" && d != "woken"; });
    delivery = odd != outcomes.end() ? *odd : outcomes.front();
  }
  system::log_line("channel", fmt::format("message {} posted in {} ({} chars): {}", message.id, channel,
                                          system::utf8_char_count(message.text),
                                          delivery_word(delivery)));
  return SentMessage{message, delivery};
}

std::vector<ChannelMessage> read_channel_thread(const fs::path& hub, std::string_view channel, std::uint64_t id) {
  auto start = find_channel_message(hub, channel, id);
  if (!start) return {};
  ChannelMessage root = *start;
  std::set<std::uint64_t> visited{root.id};
  // Climbs to the topmost message that can be found; the visited ids stop replies that form a
  // loop. With 10 answering 7 and 7 answering 3, the root is 3.
  while (root.reply_to && !visited.contains(*root.reply_to)) {
    auto parent = find_channel_message(hub, channel, *root.reply_to);
    if (!parent) break;
    visited.insert(parent->id);
    root = *parent;
  }
  std::vector<ChannelMessage> thread{root};
  std::set<std::uint64_t> members{root.id};
  // One forward pass from the root is enough, because an answer is stored after the message it
  // answers. With root 3, then 7 answering 3, 9 answering nothing and 10 answering 7, the thread
  // is 3, 7, 10.
  std::uint64_t offset = root.id;
  std::size_t scanned = 0;
  while (scanned < kThreadScan) {
    auto page = load_channel_messages(hub, channel, ChannelRead::after, offset, kThreadPage);
    if (page.empty()) break;
    for (auto& message : page) {
      if (message.reply_to && members.contains(*message.reply_to)) {
        members.insert(message.id);
        thread.push_back(message);
      }
    }
    scanned += page.size();
    // The last id of the page is where the next read continues; without this step the same page
    // would come back.
    offset = page.back().id;
  }
  return thread;
}

std::expected<ChannelMessage, std::string> share_channel_message(const fs::path& hub, std::string_view channel,
                                                                 std::uint64_t id, std::string_view to,
                                                                 std::string_view note, std::string_view author) {
  const bool korean = system::ui_is_korean();
  if (channel.starts_with('@') || to.starts_with('@') || channel == to) {
    system::log_line("channel", fmt::format("message {} of {} not shared to {}: not a channel of its own", id, channel, to));
    return std::unexpected(std::string(korean ? "메시지는 다른 채널로만 공유할 수 있습니다."
                                              : "A message is shared to another channel only."));
  }
  auto message = find_channel_message(hub, channel, id);
  if (!message) return std::unexpected(std::string(korean ? "메시지를 찾을 수 없습니다." : "The message cannot be found."));
  auto channels = project::list_channels(hub);
  // The target must equal a listed channel name exactly.
  if (std::find(channels.begin(), channels.end(), to) == channels.end())
    return std::unexpected(std::string(korean ? "채널을 찾을 수 없습니다." : "The channel cannot be found."));

  std::string text;
  std::string_view trimmed_note = system::trim(note);
  if (!trimmed_note.empty()) text = std::string(trimmed_note) + "\n\n";
  // A zero-width space after each "@" keeps the quote from mentioning anyone again.
  auto quiet = [](std::string_view line) {
    std::string out;
    for (char c : line) {
      out += c;
      if (c == '@') out += "\u200B";
    }
    return out;
  };
  // The header goes through `quiet` too, since an author's name may hold an "@". The note above is
  // the sharer's own text and stays as written.
  text += quiet(fmt::format("> {} · #{}", message->author, channel)) + "\n";
  auto [quoted, longer] = first_chars(message->text, kQuotedChars);
  std::string body(quoted);
  if (longer) body += "…";
  std::size_t start = 0;
  // Puts "> " before empty lines as well, so the quote stays in one block: "a\n\nb" becomes "> a",
  // "> " and "> b". The line without a further line feed is written before the loop ends.
  while (true) {
    std::size_t end = body.find('\n', start);
    text += "> " + quiet(std::string_view(body).substr(start, end == std::string::npos ? std::string::npos : end - start)) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  text += fmt::format("msg:{}/{}", channel, id);
  auto posted = post_channel_line(hub, to, author, text, ChannelPost{});
  if (!posted) return std::unexpected(posted.error());
  system::log_line("channel", fmt::format("message {} of #{} shared to #{} as message {}", id, channel, to, posted->id));
  return *posted;
}

}  // namespace bm::hub
