/*
 * Turns stored channel messages into JSON for the window, one object per message and an array for
 * a list, keeping the order in which the messages arrive.
 */
#include "wire/comment_view.h"

namespace bm::app::wire {

Json serialize_comment_view(const hub::ChannelMessage& m) {
  Json out = Json::object();
  out["id"] = m.id;
  out["author"] = m.author;
  out["text"] = m.text;
  out["time"] = m.time;
  out["notice"] = m.notice;
  // Optional keys are tested by presence, so a reply_to, choices or reason that is present but
  // empty is still written.
  if (m.reply_to) out["reply_to"] = *m.reply_to;
  if (m.choices) out["choices"] = *m.choices;
  if (m.withdraws) out["withdraws"] = true;
  if (m.reason) out["reason"] = *m.reason;
  return out;
}

Json serialize_comment_views(const std::vector<hub::ChannelMessage>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(serialize_comment_view(m));
  return out;
}

}  // namespace bm::app::wire
