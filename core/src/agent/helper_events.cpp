/*
 * Reads the JSON lines that the different engines print and maps them to one HelperEvent.
 * read_helper_event picks a branch by the line's kind, and tool calls from each format go through
 * helper_tool_activity for a common wording. Lines that are not JSON objects, or are of an unknown
 * kind, give an event with no field set, so noise in the stream is harmless to the caller. The
 * lookup helpers accept a missing key or a wrong type at any depth, which lets the branches chain
 * them without checks.
 */
#include "agent/helper_events.h"

#include <fmt/format.h>
#include <optional>

#include "system/json_writer.h"
#include "system/text.h"

namespace bm::agent {
namespace {

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(system::utf8_first_chars(text, count));
}

// The object test comes first because find with a key is meant for objects. A null result covers
// both "not an object" and "no such key"; otherwise the pointer is into the given object and lives
// as long as it does.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Strings come back without JSON quotes, other values as their JSON text: "element_index": 7 gives
// "7". A missing key gives an empty string.
std::string argument_text(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  return system::json_text(*value);
}

// Has to outlive the calls, since member_or_null returns a reference to it where a key is missing.
const Json kNull = nullptr;

const Json& member_or_null(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value ? *value : kNull;
}

// Handles two shapes of a final line. If "result" is an object, its status decides between report
// and error; otherwise "result" is the text itself and the "is_error" flag beside it decides.
void read_result(const Json& object, HelperEvent& event) {
  const Json& r = member_or_null(object, "result");
  if (r.is_object()) {
    std::string response = string_member(r, "response").value_or("");
    // A missing status counts as success, so a response without one still becomes the report.
    std::string status = string_member(r, "status").value_or("SUCCESS");
    if (status == "SUCCESS") {
      if (!response.empty()) {
        event.report = response;
        return;
      }
      // Success without a response may mean that actions were refused. Their names are joined, as
      // in "command, read_url", and reported as an error; with no names the event stays empty.
      std::string actions;
      if (const Json* denied = member(r, "denied_actions"); denied && denied->is_array())
        for (const auto& item : *denied)
          if (auto action = string_member(item, "action")) actions += (actions.empty() ? "" : ", ") + *action;
      if (!actions.empty())
        event.error = fmt::format("The helper was refused permission ({}) and ended without a report.", actions);
      return;
    }
    // The error text is taken from the first source that has one: "error" as a string, its
    // "message", the response, and last the bare status.
    const Json& error = member_or_null(r, "error");
    if (error.is_string())
      event.error = error.get<std::string>();
    else if (auto message = string_member(error, "message"))
      event.error = *message;
    else if (!response.empty())
      event.error = response;
    else
      event.error = fmt::format("The helper ended with status {}.", status);
    return;
  }
  std::string text = r.is_string() ? r.get<std::string>() : std::string();
  const Json* is_error = member(object, "is_error");
  // Only a real boolean true marks a failure. A missing flag, or one of another type, leaves the
  // text to be used as the report.
  if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
    if (!text.empty()) {
      event.error = text;
      return;
    }
    // Without a result text the non-empty strings in "errors" are joined with "; ", and a fixed
    // sentence stands in if there are none, so a flagged failure never goes by without an error.
    std::string joined;
    if (const Json* errors = member(object, "errors"); errors && errors->is_array())
      for (const auto& item : *errors)
        if (item.is_string() && !item.get<std::string>().empty())
          joined += (joined.empty() ? "" : "; ") + item.get<std::string>();
    event.error = joined.empty() ? std::string("The helper ended with an error.") : joined;
    return;
  }
  if (!text.empty()) event.report = text;
}

}  // namespace

std::optional<std::string> first_line_cut(std::string_view text) {
  std::size_t start = 0;
  // The start may equal the size when the text ends in a line break. The find then returns npos,
  // the last empty line is skipped and the loop ends. For "\n  Done \nmore" the result is "Done".
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line =
        system::trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) return first_chars(line, 140);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string helper_tool_activity(std::string_view name, const Json& arguments) {
  // The counts are the lengths of the two prefixes, 17 and 12, and must change along with them.
  // After this step "mcp__brindlemor__browser_tabs" and "brindlemor__browser_tabs" are both
  // "browser_tabs", so the tests below need one spelling.
  if (name.starts_with("mcp__brindlemor__"))
    name.remove_prefix(17);
  else if (name.starts_with("brindlemor__"))
    name.remove_prefix(12);
  if (name == "browser_do") return "Running browser steps";
  if (name == "browser_state") return "Reading the page";
  if (name == "browser_read_text") return "Reading page text";
  if (name == "browser_screenshot") return "Capturing the screen";
  if (name == "browser_profiles") return "Checking browser profiles";
  if (name == "browser_tabs") return "Managing browser tabs";
  if (name == "browser_open") return "Opening page: " + argument_text(arguments, "url");
  if (name == "browser_click") return fmt::format("Clicking (element {})", argument_text(arguments, "element_index"));
  // The cut applies to the typed text, not to the whole line, so the word in front comes on top of
  // the 60 characters.
  if (name == "browser_type") return "Typing: " + first_chars(argument_text(arguments, "text"), 60);
  if (name == "browser_close") {
    std::string tab = argument_text(arguments, "tab");
    return tab.empty() ? std::string("Closing tab") : "Closing tab " + tab;
  }
  return fmt::format("Running {}", name);
}

HelperEvent read_helper_event(std::string_view line) {
  HelperEvent event;
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return event;
  const Json& object = *parsed;
  const Json* kind_value = member(object, "type");
  // The "event" key is tried only if "type" is absent. A "type" that is not a string is not
  // replaced by it and ends the reading.
  if (!kind_value) kind_value = member(object, "event");
  if (!kind_value || !kind_value->is_string()) return event;
  const std::string kind = kind_value->get<std::string>();

  if (kind == "error") {
    event.error = string_member(object, "message").value_or("The helper reported an error.");
  } else if (kind == "turn.failed") {
    event.error = string_member(member_or_null(object, "error"), "message").value_or("The helper's turn failed.");
  } else if (kind == "assistant") {
    const Json& content = member_or_null(member_or_null(object, "message"), "content");
    if (!content.is_array()) return event;
    // A later item overwrites what an earlier one set. With a text followed by a tool call, the
    // message keeps the text and the now line shows the tool.
    for (const auto& item : content) {
      auto type = string_member(item, "type");
      if (!type) continue;
      if (*type == "tool_use") {
        if (auto name = string_member(item, "name"))
          event.now = helper_tool_activity(*name, member_or_null(item, "input"));
      } else if (*type == "text") {
        auto text = string_member(item, "text");
        if (!text || text->empty()) continue;
        // Text made of blanks alone has no first line, so the now line from an earlier item stays,
        // while the message still takes the text.
        if (auto first = first_line_cut(*text)) event.now = *first;
        event.message = *text;
      }
    }
  } else if (kind == "item.started" || kind == "item.completed") {
    const Json& item = member_or_null(object, "item");
    auto type = string_member(item, "type");
    if (!type) return event;
    if (*type == "agent_message") {
      auto text = string_member(item, "text");
      if (!text || text->empty()) return event;
      event.now = first_line_cut(*text);
      event.message = *text;
    } else if (*type == "command_execution" && kind == "item.started") {
      // Commands and tool calls count only when they start; their completion would otherwise
      // announce finished work as current. An agent message is taken from both kinds.
      event.now = "Running a command";
    } else if (*type == "mcp_tool_call" && kind == "item.started") {
      if (auto tool = string_member(item, "tool"))
        event.now = helper_tool_activity(*tool, member_or_null(item, "arguments"));
    }
  } else if (kind == "step_update") {
    const Json& step = member_or_null(object, "step_update");
    if (!step.is_object()) return event;
    // The optionals are compared with plain text, so a missing step type or state is unequal and
    // ends here too.
    if (string_member(step, "step_type") != "tool" || string_member(step, "state") != "ACTIVE") return event;
    std::string tool = string_member(step, "tool_name").value_or("");
    const Json& parameters = member_or_null(member_or_null(step, "tool_info"), "parameters");
    if (tool.empty() || tool == "read_file") return event;
    // The wrapper tool carries the real tool's name and arguments in its parameters, so those are
    // unpacked. Showing the wrapper's own name would hide which browser action is running.
    if (tool == "call_mcp_tool") {
      if (auto name = string_member(parameters, "ToolName"))
        event.now = helper_tool_activity(*name, member_or_null(parameters, "Arguments"));
    } else {
      // Called without arguments, so a tool of the engine's own falls to the general wording, such
      // as "Running grep".
      event.now = helper_tool_activity(tool, kNull);
    }
  } else if (kind == "result") {
    read_result(object, event);
  }
  return event;
}

}  // namespace bm::agent
