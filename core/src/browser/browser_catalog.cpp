/*
 * Describes the browser tools to clients and tells whether a name belongs to one of them. Small
 * helpers build JSON Schema fragments from the inside out: a type, then its enum and description,
 * then a list or object around it, and tool_definition wraps the result with a name and
 * description. The same catalogue exists twice, as ready text and as the list browser_tool_catalog
 * builds, while the name check uses a separate array. The functions share no mutable state and can
 * be called in any order, but a change to a tool has to be carried through each of these places by
 * hand.
 */
#include "browser/browser_catalog.h"

#include <algorithm>
#include <iterator>

namespace bm::browser {

namespace {

// The names is_browser_tool accepts, in the same order as the catalogue. Nothing derives this
// array from the catalogue: a tool added only there would be listed to clients and yet not be
// recognised here, and a name left here after its tool is removed would still be accepted. The
// views point at string literals, so they stay valid for the life of the program.
constexpr std::string_view kNames[] = {
    "browser_open",  "browser_profiles", "browser_state", "browser_read_text",  "browser_tabs",
    "browser_click", "browser_type",     "browser_do",    "browser_screenshot", "browser_close",
};

// The innermost piece of a schema: arg("integer") gives {"type":"integer"}. The doubled braces
// matter, because a braced list whose items are all pairs starting with a string becomes a JSON
// object. The type name is not checked, so a misspelt one would go straight into the schema.
Json arg(std::string_view type) { return Json{{"type", type}}; }

// Takes the schema by value and returns it changed, so calls can be nested around a temporary:
// described(arg("string"), "Text to type.") gives a type and a description in one expression. It
// expects an object, as the other helpers return; an array or a plain string cannot be indexed by
// a key and would throw.
Json described(Json schema, std::string_view description) {
  // Sets the key or replaces one already there, so with nested calls the outermost description
  // wins.
  schema["description"] = description;
  return schema;
}

// Limits a value to the given strings. Where it is applied decides what is limited: inside list_of
// it restricts each element, as for the modifiers, while around list_of it would ask the whole
// array to equal one of the strings. The values become a JSON array in the order given, and since
// array order counts in a comparison, reordering them here alone makes the built list differ from
// the text.
Json with_enum(Json schema, std::vector<std::string> values) {
  schema["enum"] = std::move(values);
  return schema;
}

// An array whose elements all follow one schema. No minimum or maximum length is set, so an empty
// list also fits the schema, for the steps of browser_do as well as for the modifiers. A
// description belongs around this call when it is about the list, and around the argument when it
// is about one element.
Json list_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }

// Builds both the top level arguments of a tool and the nested step object of browser_do. The
// names in required are not compared with the properties, so a misspelt one would demand an
// argument that the schema never describes. Properties missing from required are optional.
Json object_schema(std::vector<std::pair<std::string, Json>> properties, std::vector<std::string> required) {
  // Starts as an empty object because a default Json is null: browser_profiles has no properties,
  // the loop never runs, and its schema must still say "properties":{} as the text does.
  Json props = Json::object();
  // Bound by reference so that each schema is moved out of the vector instead of copied. If a name
  // occurs twice, the later schema replaces the earlier one.
  for (auto& [name, schema] : properties) props[name] = std::move(schema);
  // An empty required vector becomes [], not null, which matches the text for tools without
  // mandatory arguments. No additionalProperties key is set, and JSON Schema then allows names
  // that are not listed. That is why a browser_do step may carry "to", "delta" or "seconds", which
  // its description mentions but its properties do not.
  return Json{{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

// Shared by the eight tools that act on an existing window, which keeps their wording identical.
// In the text the same sentence is written out eight times, so a change here means changing all
// eight. No tool lists window as required, in keeping with the default the description promises.
Json window_arg() {
  return described(arg("integer"), "Agent Chrome window id. Defaults to the most recently used window.");
}

}  // namespace

// Kept as text so the listing every client asks for at start costs no JSON work; a test
// holds it equal to the built list below.
const std::string_view kBrowserToolCatalogText =
    R"CATALOG([{"description":"Open a web page in a dedicated agent window of the user's Google Chrome on a virtual monitor, streamed live to Brindlemor's browser panel without stealing focus. Returns the window id, URL, title, size, and an initial JPEG screenshot (long side <= 1280px). Always call browser_close when finished.","inputSchema":{"properties":{"profile":{"description":"Optional Chrome profile folder name from browser_profiles. Omit to use Chrome's last used profile.","type":"string"},"url":{"description":"An http or https URL, or search words. Search the web on Google: https://www.google.com/search?q=<words>; DuckDuckGo and Bing results open on Google.","type":"string"}},"required":["url"],"type":"object"},"name":"browser_open"},{"description":"List the user's Google Chrome profiles (name, folder, account, and whether it is the current last-used profile).","inputSchema":{"properties":{},"required":[],"type":"object"},"name":"browser_profiles"},{"description":"Inspect an agent Chrome window: returns its JPEG screenshot (long side <= 1280px), current URL, title, window size, and loading state. Set text_only=true to return visible page text instead of a screenshot image.","inputSchema":{"properties":{"max_chars":{"description":"Maximum characters to return when text_only=true (default 8000, max 32000).","type":"integer"},"offset":{"description":"Character offset when text_only=true (default 0).","type":"integer"},"text_only":{"description":"Return visible page text instead of a screenshot image.","type":"boolean"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":[],"type":"object"},"name":"browser_state"},{"description":"Read visible body text from an agent Chrome window without capturing a screenshot image, stealing focus, moving the cursor, or touching the clipboard. Supports offset and max_chars pagination.","inputSchema":{"properties":{"max_chars":{"description":"Maximum characters to return (default 8000, max 32000).","type":"integer"},"offset":{"description":"Character offset to start reading from (default 0).","type":"integer"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":[],"type":"object"},"name":"browser_read_text"},{"description":"List open tabs (index, title, URL, active state) in an agent Chrome window, switch to a tab by 1-based index, open a new tab (optionally at url), or close a tab (by 1-based index or the active tab) without stealing focus or touching the clipboard.","inputSchema":{"properties":{"action":{"description":"list (default), switch, new, or close.","enum":["list","switch","new","close"],"type":"string"},"index":{"description":"1-based tab index to switch to when action is switch, or to close when action is close (omit to close the active tab).","type":"integer"},"url":{"description":"Optional http or https URL to open when action is new.","type":"string"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":[],"type":"object"},"name":"browser_tabs"},{"description":"Click at screenshot pixel coordinates (x, y) in an agent Chrome window without moving the user's cursor or stealing focus. A target given as [x, y] or \"x,y\" is read as coordinates; element selectors without coordinates are rejected. Always call browser_screenshot or browser_state first to read coordinates.","inputSchema":{"properties":{"button":{"description":"Mouse button: left (default) or right.","enum":["left","right"],"type":"string"},"count":{"description":"Click count (1 for click, 2 for double-click, 3 for triple-click).","type":"integer"},"modifiers":{"description":"Keys held during this click only, such as [\"shift\"] to extend a selection to here or [\"cmd\"] to add or remove one item (macOS agent windows).","items":{"enum":["shift","cmd","ctrl","alt"],"type":"string"},"type":"array"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"},"x":{"description":"Horizontal coordinate in screenshot pixels.","type":"number"},"y":{"description":"Vertical coordinate in screenshot pixels.","type":"number"}},"required":["x","y"],"type":"object"},"name":"browser_click"},{"description":"Type Unicode text (including Korean/IME-safe text) into an agent Chrome window without touching the clipboard. Optionally pass (x, y) to click and focus an input first, replace=true to select all and clear existing text before typing, and submit=true to press Enter.","inputSchema":{"properties":{"replace":{"description":"Select all and clear existing text in the focused field before typing.","type":"boolean"},"submit":{"description":"Press Enter after typing.","type":"boolean"},"text":{"description":"Text to type.","type":"string"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"},"x":{"description":"Optional horizontal coordinate in screenshot pixels to click before typing.","type":"number"},"y":{"description":"Optional vertical coordinate in screenshot pixels to click before typing.","type":"number"}},"required":["text"],"type":"object"},"name":"browser_type"},{"description":"Run several coordinate-based steps in one call on an agent Chrome window: open {url} (loads it in `window` when given, else opens a new window; search on Google with https://www.google.com/search?q=<words>); click {x, y, button?, count?, modifiers?} (modifiers [\"shift\"] extends a selection, [\"cmd\"] toggles one item); double_click {x, y}; triple_click {x, y}; right_click {x, y}; hover {x, y}; drag {x1, y1, x2, y2}; scroll {x?, y?, dx?, dy?} (or delta, to: down/up/top/bottom); type {text, x?, y?, replace?, submit?}; key {key}; wait {ms} (or seconds); screenshot; switch_tab {index}; handoff {reason} (pauses and notifies the user for passkeys, CAPTCHA, 2FA, or final payment confirmation until the user clicks Done). Accept cookie banners, close pop-ups and Chrome prompts, and sign in (saved Chrome logins or vault_get) yourself; never hand those off. Never click a final payment button; use handoff.","inputSchema":{"properties":{"steps":{"items":{"properties":{"action":{"enum":["open","click","double_click","triple_click","right_click","drag","scroll","hover","type","key","wait","screenshot","switch_tab","handoff"],"type":"string"},"button":{"enum":["left","right"],"type":"string"},"count":{"type":"integer"},"dx":{"type":"integer"},"dy":{"type":"integer"},"index":{"type":"integer"},"key":{"type":"string"},"modifiers":{"items":{"enum":["shift","cmd","ctrl","alt"],"type":"string"},"type":"array"},"ms":{"type":"integer"},"reason":{"description":"One-line reason shown to the user during a handoff step.","type":"string"},"replace":{"type":"boolean"},"submit":{"type":"boolean"},"text":{"type":"string"},"url":{"type":"string"},"x":{"type":"number"},"x1":{"type":"number"},"x2":{"type":"number"},"y":{"type":"number"},"y1":{"type":"number"},"y2":{"type":"number"}},"required":["action"],"type":"object"},"type":"array"},"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":["steps"],"type":"object"},"name":"browser_do"},{"description":"Capture an agent Chrome window as a JPEG (long side <= 1280px). Returns 'unchanged' without an image when identical to the previous capture to save tokens.","inputSchema":{"properties":{"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":[],"type":"object"},"name":"browser_screenshot"},{"description":"Close an agent Chrome window without disturbing the user's own Chrome windows or tabs.","inputSchema":{"properties":{"window":{"description":"Agent Chrome window id. Defaults to the most recently used window.","type":"integer"}},"required":[],"type":"object"},"name":"browser_close"}])CATALOG";

// Defined outside the unnamed namespace, so unlike the helpers above it has external linkage.
// Properties and required names are taken by value and moved on, which suits the braced lists
// passed in the catalogue. Passing {} for both describes a tool without arguments.
Json tool_definition(std::string_view name, std::string_view description,
                     std::vector<std::pair<std::string, Json>> properties, std::vector<std::string> required) {
  // Built first so that it can be moved into the result as one finished value.
  Json schema = object_schema(std::move(properties), std::move(required));
  // These three keys are the ones each entry of the text has. They stand there in alphabetical
  // order, description before name, but the order of keys in a JSON object carries no meaning, so
  // it need not be followed here.
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Builds the whole list anew on each call and keeps nothing between calls, so a caller that needs
// it often should hold on to the result. To add or change a tool, edit its entry here, make the
// same edit in the text above, and update kNames if a name is added, removed or altered. The
// entries form an array, so their order is part of the value and has to be the same in both
// copies.
Json browser_tool_catalog() {
  // Descriptions split over several lines are joined by the compiler with nothing in between, so
  // each piece needs its own trailing space; losing one runs two words together and breaks the
  // match with the text. Quotes are written \" in both copies, here as a C++ escape and in the raw
  // text as a JSON escape, and both mean a plain quote. Defaults and limits such as 8000 and 32000
  // characters stand only in the prose: the schema has no default or maximum, so it does not
  // reject a larger number.
  return Json::array(
      {tool_definition(
           "browser_open",
           "Open a web page in a dedicated agent window of the user's Google Chrome on a virtual monitor, streamed "
           "live to Brindlemor's browser panel without stealing focus. Returns the window id, URL, title, size, and an "
           "initial JPEG screenshot (long side <= 1280px). Always call browser_close when finished.",
           {{"profile",
             described(
                 arg("string"),
                 "Optional Chrome profile folder name from browser_profiles. Omit to use Chrome's last used profile.")},
            {"url", described(arg("string"),
                              "An http or https URL, or search words. Search the web on Google: "
                              "https://www.google.com/search?q=<words>; DuckDuckGo and Bing results open on Google.")}},
           {"url"}),
       tool_definition("browser_profiles",
                       "List the user's Google Chrome profiles (name, folder, account, and whether it is the current "
                       "last-used profile).",
                       {}, {}),
       tool_definition(
           "browser_state",
           "Inspect an agent Chrome window: returns its JPEG screenshot (long side <= 1280px), current URL, title, "
           "window size, and loading state. Set text_only=true to return visible page text instead of a screenshot "
           "image.",
           {{"max_chars",
             described(arg("integer"), "Maximum characters to return when text_only=true (default 8000, max 32000).")},
            {"offset", described(arg("integer"), "Character offset when text_only=true (default 0).")},
            {"text_only", described(arg("boolean"), "Return visible page text instead of a screenshot image.")},
            {"window", window_arg()}},
           {}),
       tool_definition(
           "browser_read_text",
           "Read visible body text from an agent Chrome window without capturing a screenshot image, stealing focus, "
           "moving the cursor, or touching the clipboard. Supports offset and max_chars pagination.",
           {{"max_chars", described(arg("integer"), "Maximum characters to return (default 8000, max 32000).")},
            {"offset", described(arg("integer"), "Character offset to start reading from (default 0).")},
            {"window", window_arg()}},
           {}),
       tool_definition("browser_tabs",
                       "List open tabs (index, title, URL, active state) in an agent Chrome window, switch to a tab by "
                       "1-based index, open a new tab (optionally at url), or close a tab (by 1-based index or the "
                       "active tab) without stealing focus or touching the clipboard.",
                       {{"action", described(with_enum(arg("string"), {"list", "switch", "new", "close"}),
                                             "list (default), switch, new, or close.")},
                        {"index", described(arg("integer"),
                                            "1-based tab index to switch to when action is switch, or to close when "
                                            "action is close (omit to close the active tab).")},
                        {"url", described(arg("string"), "Optional http or https URL to open when action is new.")},
                        {"window", window_arg()}},
                       {}),
       tool_definition(
           "browser_click",
           "Click at screenshot pixel coordinates (x, y) in an agent Chrome window without moving the user's cursor or "
           "stealing focus. A target given as [x, y] or \"x,y\" is read as coordinates; element selectors without "
           "coordinates are rejected. Always call browser_screenshot or browser_state first to read coordinates.",
           {{"button",
             described(with_enum(arg("string"), {"left", "right"}), "Mouse button: left (default) or right.")},
            {"count", described(arg("integer"), "Click count (1 for click, 2 for double-click, 3 for triple-click).")},
            {"modifiers", described(list_of(with_enum(arg("string"), {"shift", "cmd", "ctrl", "alt"})),
                                    "Keys held during this click only, such as [\"shift\"] to extend a selection to "
                                    "here or [\"cmd\"] to add or remove one item (macOS agent windows).")},
            {"window", window_arg()},
            {"x", described(arg("number"), "Horizontal coordinate in screenshot pixels.")},
            {"y", described(arg("number"), "Vertical coordinate in screenshot pixels.")}},
           {"x", "y"}),
       tool_definition(
           "browser_type",
           "Type Unicode text (including Korean/IME-safe text) into an agent Chrome window without touching the "
           "clipboard. Optionally pass (x, y) to click and focus an input first, replace=true to select all and clear "
           "existing text before typing, and submit=true to press Enter.",
           {{"replace",
             described(arg("boolean"), "Select all and clear existing text in the focused field before typing.")},
            {"submit", described(arg("boolean"), "Press Enter after typing.")},
            {"text", described(arg("string"), "Text to type.")},
            {"window", window_arg()},
            {"x",
             described(arg("number"), "Optional horizontal coordinate in screenshot pixels to click before typing.")},
            {"y",
             described(arg("number"), "Optional vertical coordinate in screenshot pixels to click before typing.")}},
           {"text"}),
       tool_definition(
           "browser_do",
           "Run several coordinate-based steps in one call on an agent Chrome window: open {url} (loads it in `window` "
           "when given, else opens a new window; search on Google with https://www.google.com/search?q=<words>); click "
           "{x, y, button?, count?, modifiers?} (modifiers [\"shift\"] extends a selection, [\"cmd\"] toggles one "
           "item); double_click {x, y}; triple_click {x, y}; right_click {x, y}; hover {x, y}; drag {x1, y1, x2, y2}; "
           "scroll {x?, y?, dx?, dy?} (or delta, to: down/up/top/bottom); type {text, x?, y?, replace?, submit?}; key "
           "{key}; wait {ms} (or seconds); screenshot; switch_tab {index}; handoff {reason} (pauses and notifies the "
           "user for passkeys, CAPTCHA, 2FA, or final payment confirmation until the user clicks Done). Accept cookie "
           "banners, close pop-ups and Chrome prompts, and sign in (saved Chrome logins or vault_get) yourself; never "
           "hand those off. Never click a final payment button; use handoff.",
           {{"steps",
             list_of(object_schema(
                 {{"action", with_enum(arg("string"), {"open", "click", "double_click", "triple_click", "right_click",
                                                       "drag", "scroll", "hover", "type", "key", "wait", "screenshot",
                                                       "switch_tab", "handoff"})},
                  {"button", with_enum(arg("string"), {"left", "right"})},
                  {"count", arg("integer")},
                  {"dx", arg("integer")},
                  {"dy", arg("integer")},
                  {"index", arg("integer")},
                  {"key", arg("string")},
                  {"modifiers", list_of(with_enum(arg("string"), {"shift", "cmd", "ctrl", "alt"}))},
                  {"ms", arg("integer")},
                  {"reason", described(arg("string"), "One-line reason shown to the user during a handoff step.")},
                  {"replace", arg("boolean")},
                  {"submit", arg("boolean")},
                  {"text", arg("string")},
                  {"url", arg("string")},
                  {"x", arg("number")},
                  {"x1", arg("number")},
                  {"x2", arg("number")},
                  {"y", arg("number")},
                  {"y1", arg("number")},
                  {"y2", arg("number")}},
                 {"action"}))},
            {"window", window_arg()}},
           {"steps"}),
       tool_definition("browser_screenshot",
                       "Capture an agent Chrome window as a JPEG (long side <= 1280px). Returns 'unchanged' without an "
                       "image when identical to the previous capture to save tokens.",
                       {{"window", window_arg()}}, {}),
       tool_definition("browser_close",
                       "Close an agent Chrome window without disturbing the user's own Chrome windows or tabs.",
                       {{"window", window_arg()}}, {})});
}

// Tells whether a call is for one of these tools without building or parsing the catalogue. The
// match is exact and case-sensitive, and the prefix does not count: "browser_open" is accepted,
// while "browser_", "Browser_open" and an empty name are not. Step actions such as "double_click"
// are no tools of their own and are refused too.
bool is_browser_tool(std::string_view name) {
  // A linear scan over ten short names, with no allocation. The views are compared by content, so
  // the name may come from any buffer and needs no terminating zero.
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace bm::browser
