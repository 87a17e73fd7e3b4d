#include "computer/app_tools.h"

namespace bm::computer {

namespace {

const char* const kAppDescription = "The app's name or process id, as list_apps gives them.";

Json prop(const char* type, const char* description) {
  Json p = Json::object();
  if (type) p["type"] = type;
  if (description) p["description"] = description;
  return p;
}

Json tool(const char* name, const char* description, Json properties, Json required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

Json app_tool_definitions() {
  Json tools = Json::array();
  tools.push_back(tool("list_apps", "List running apps that can be controlled.", Json::object(), Json::array()));

  Json state = Json::object();
  state["app"] = prop("string", kAppDescription);
  state["find"] = prop("string", "Only the lines that hold these words.");
  state["from"] = prop("integer", "The line to read on from, as the end of an earlier reply says.");
  state["menu"] = prop("string", "Read the menu bar instead of the window: \"\" for its menus, or a path such as \"File\" for the items of one.");
  state["window"] = prop("string", "Only read the window whose title contains these words (for multi-window apps).");
  tools.push_back(tool("get_app_state",
                       "Read an app's window in reading order: its text, and each control with its number in brackets, which it "
                       "keeps for as long as it is on screen. After the first read only what changed is sent. A long window comes "
                       "in parts: from reads on, find returns only the lines that hold some words. Nothing takes the pointer or the "
                       "keyboard focus.",
                       std::move(state), Json::array({"app"})));

  Json click = Json::object();
  click["app"] = prop("string", kAppDescription);
  click["button"] = prop("string", "\"right\" opens the element's context menu. Left otherwise.");
  click["button"]["enum"] = Json::array({"left", "right"});
  click["element_index"] = prop("integer", nullptr);
  tools.push_back(tool("click",
                       "Press one element of an app. Returns what changed on screen. button \"right\" opens its context menu "
                       "instead, as a right click does, without moving the pointer.",
                       std::move(click), Json::array({"app", "element_index"})));

  Json set = Json::object();
  set["app"] = prop("string", kAppDescription);
  set["append"] = prop("boolean", "Append to existing text instead of replacing it (default false).");
  set["element_index"] = prop("integer", nullptr);
  set["text"] = prop("string", nullptr);
  tools.push_back(tool("set_value",
                       "Set the text of an editable element. Replaces existing text by default; set append to true to append after "
                       "existing text. Returns what changed on screen.",
                       std::move(set), Json::array({"app", "element_index", "text"})));

  Json step = Json::object();
  step["action"] = prop("string", nullptr);
  step["action"]["enum"] = Json::array({"click", "collapse", "drag", "expand", "key", "menu", "open", "scroll", "type", "wait"});
  step["amount"] = prop("integer", "For scroll: number of steps to scroll with direction (default 3).");
  step["append"] = prop("boolean", "For type: append to existing text instead of replacing it (default false).");
  step["button"] = prop("string", "For click: \"right\" opens the element's context menu. Left otherwise.");
  step["button"]["enum"] = Json::array({"left", "right"});
  step["direction"] = prop("string", "For scroll: direction to scroll (default \"down\").");
  step["direction"]["enum"] = Json::array({"down", "left", "right", "up"});
  step["dx"] = prop("integer", "For scroll: horizontal scroll delta (positive right, negative left).");
  step["dy"] = prop("integer", "For scroll: vertical scroll delta (positive down, negative up).");
  step["key"] = prop("string", "For key: key or shortcut to send, such as \"Return\", \"Escape\", \"Tab\", or \"Cmd+C\".");
  step["modifiers"] = prop("array",
                           "For click on a list or table row: [\"shift\"] selects every row from the nearest selected one to it, "
                           "[\"cmd\"] (or \"ctrl\") adds or removes just that row. Without it a click selects one row.");
  step["modifiers"]["items"] = Json{{"type", "string"}, {"enum", Json::array({"shift", "cmd", "ctrl"})}};
  step["path"] = prop("string", "For menu: the item's path, such as \"File > Save\".");
  step["target"] = prop(nullptr, "An element number, or the words of its label.");
  step["text"] = prop("string", nullptr);
  step["to"] = prop(nullptr, "For drag: the element number, or the words of its label, to drop target on.");
  step["window"] = prop("string", "Scope this step's label target to the window whose title contains these words.");
  Json do_props = Json::object();
  do_props["app"] = prop("string", kAppDescription);
  do_props["steps"] = Json{{"type", "array"},
                           {"items", Json{{"type", "object"}, {"properties", std::move(step)}, {"required", Json::array({"action"})}}}};
  do_props["window"] = prop("string", "Scope label targets in steps to the window whose title contains these words (for multi-window apps).");
  tools.push_back(tool(
      "app_do",
      "Run several steps on one app in one call: they run in order, stop at the first that fails, and the reply is what changed on "
      "screen. Each step is an object with an action: click {target, button?, modifiers?, window?} (button \"right\" opens its "
      "context menu; modifiers [\"shift\"] on a list or table row extends the selection to it, [\"cmd\"] adds or removes that one "
      "row, for actions on several rows at once); type {target, text, append?, window?} (append true appends without clearing); "
      "scroll {target?, direction?, amount?, dx?, dy?, window?}; key {key} such as \"Return\", \"Escape\", \"Tab\", or \"Cmd+C\"; "
      "drag {target, to, window?} drops target onto the element to names (a card onto a card of another column, a row above "
      "another), for moves the app offers only by dragging; menu {path} such as \"File > Save\"; wait {text} until the words "
      "appear; expand, collapse or open {target, window?} on a row that lists them, such as \"row [4] (expand, open)\" (a click on "
      "a row only chooses it). A target is an element number, or the words of its label. Pass window at the top level or on a step "
      "to scope label targets to one window in a multi-window app. Nothing moves the pointer or the focus.",
      std::move(do_props), Json::array({"app", "steps"})));
  return tools;
}

}  // namespace bm::computer
