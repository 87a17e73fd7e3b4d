// The five app tools as tools/list shows them: each description, and its input schema as
// compact JSON with its keys in ascending byte order. Both MCP servers list these texts.
#pragma once
#include <array>
#include <string_view>

namespace bm::computer {

// One row of the tool table. The views own nothing; they point at string literals, which live as
// long as the program, so a row can be copied or kept freely. The array's size is written out: a
// sixth row without raising it does not compile, while a row taken out without lowering it leaves
// an entry of three empty views, which app_tool_definitions would still list as a tool without a
// name.
struct AppToolText {
  // Compared byte for byte, case included, by is_app_tool and call_app_tool, which hold their own
  // copies of the names. A renamed or added tool therefore has to change there as well as here, or
  // it is listed but not recognised or ends in the "Unknown tool" reply.
  std::string_view name;
  // Tells the client how to use the tool, so it has to stay true to the handlers: that only
  // changes are sent after the first read, for example, rests on the diff against last_lines in
  // get_app_state. The raw strings need a delimiter of their own, because the app_do text contains
  // (expand, open) directly followed by a quote, and a bare raw string would end there.
  std::string_view description;
  // The raw string keeps its backslashes, so an escaped quote reaches the JSON parser still
  // escaped. A slip in the JSON does not stop the build: the tool is then listed with an empty
  // schema. A new property goes in at its sorted place, as append stands between app and
  // element_index. The schema only informs the client; call_app_tool and its helpers test the
  // arguments themselves and can be more lenient, as with an element_index of 3.0. The target of
  // an app_do step has no type because it may be a number or words.
  std::string_view input_schema;
};

// clang-format off
inline constexpr std::array<AppToolText, 5> kAppToolTexts{{
    {"list_apps",
     R"text(List running apps that can be controlled.)text",
     R"text({"properties":{},"required":[],"type":"object"})text"},
    {"get_app_state",
     R"text(Read an app's window in reading order: its text, and each control with its number in brackets, which it keeps for as long as it is on screen. After the first read only what changed is sent. A long window comes in parts: from reads on, find returns only the lines that hold some words. Nothing takes the pointer or the keyboard focus.)text",
     R"text({"properties":{"app":{"description":"The app's name or process id, as list_apps gives them.","type":"string"},"find":{"description":"Only the lines that hold these words.","type":"string"},"from":{"description":"The line to read on from, as the end of an earlier reply says.","type":"integer"},"menu":{"description":"Read the menu bar instead of the window: \"\" for its menus, or a path such as \"File\" for the items of one.","type":"string"},"window":{"description":"Only read the window whose title contains these words (for multi-window apps).","type":"string"}},"required":["app"],"type":"object"})text"},
    {"click",
     R"text(Press one element of an app. Returns what changed on screen. button "right" opens its context menu instead, as a right click does, without moving the pointer.)text",
     R"text({"properties":{"app":{"description":"The app's name or process id, as list_apps gives them.","type":"string"},"button":{"description":"\"right\" opens the element's context menu. Left otherwise.","enum":["left","right"],"type":"string"},"element_index":{"type":"integer"}},"required":["app","element_index"],"type":"object"})text"},
    {"set_value",
     R"text(Set the text of an editable element. Replaces existing text by default; set append to true to append after existing text. Returns what changed on screen.)text",
     R"text({"properties":{"app":{"description":"The app's name or process id, as list_apps gives them.","type":"string"},"append":{"description":"Append to existing text instead of replacing it (default false).","type":"boolean"},"element_index":{"type":"integer"},"text":{"type":"string"}},"required":["app","element_index","text"],"type":"object"})text"},
    {"app_do",
     R"text(Run several steps on one app in one call: they run in order, stop at the first that fails, and the reply is what changed on screen. Each step is an object with an action: click {target, button?, modifiers?, window?} (button "right" opens its context menu; modifiers ["shift"] on a list or table row extends the selection to it, ["cmd"] adds or removes that one row, for actions on several rows at once); type {target, text, append?, window?} (append true appends without clearing); scroll {target?, direction?, amount?, dx?, dy?, window?}; key {key} such as "Return", "Escape", "Tab", or "Cmd+C"; drag {target, to, window?} drops target onto the element to names (a card onto a card of another column, a row above another), for moves the app offers only by dragging; menu {path} such as "File > Save"; wait {text} until the words appear; expand, collapse or open {target, window?} on a row that lists them, such as "row [4] (expand, open)" (a click on a row only chooses it). A target is an element number, or the words of its label. Pass window at the top level or on a step to scope label targets to one window in a multi-window app. Nothing moves the pointer or the focus.)text",
     R"text({"properties":{"app":{"description":"The app's name or process id, as list_apps gives them.","type":"string"},"steps":{"items":{"properties":{"action":{"enum":["click","collapse","drag","expand","key","menu","open","scroll","type","wait"],"type":"string"},"amount":{"description":"For scroll: number of steps to scroll with direction (default 3).","type":"integer"},"append":{"description":"For type: append to existing text instead of replacing it (default false).","type":"boolean"},"button":{"description":"For click: \"right\" opens the element's context menu. Left otherwise.","enum":["left","right"],"type":"string"},"direction":{"description":"For scroll: direction to scroll (default \"down\").","enum":["down","left","right","up"],"type":"string"},"dx":{"description":"For scroll: horizontal scroll delta (positive right, negative left).","type":"integer"},"dy":{"description":"For scroll: vertical scroll delta (positive down, negative up).","type":"integer"},"key":{"description":"For key: key or shortcut to send, such as \"Return\", \"Escape\", \"Tab\", or \"Cmd+C\".","type":"string"},"modifiers":{"description":"For click on a list or table row: [\"shift\"] selects every row from the nearest selected one to it, [\"cmd\"] (or \"ctrl\") adds or removes just that row. Without it a click selects one row.","items":{"enum":["shift","cmd","ctrl"],"type":"string"},"type":"array"},"path":{"description":"For menu: the item's path, such as \"File > Save\".","type":"string"},"target":{"description":"An element number, or the words of its label."},"text":{"type":"string"},"to":{"description":"For drag: the element number, or the words of its label, to drop target on."},"window":{"description":"Scope this step's label target to the window whose title contains these words.","type":"string"}},"required":["action"],"type":"object"},"type":"array"},"window":{"description":"Scope label targets in steps to the window whose title contains these words (for multi-window apps).","type":"string"}},"required":["app","steps"],"type":"object"})text"},
}};
// clang-format on

}  // namespace bm::computer
