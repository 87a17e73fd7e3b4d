/*
 * Checks how loosely written tool arguments become the keys and types the browser tools read. Most
 * tests are tables of JSON text: each row is parsed, passed through normalize_browser_args or one
 * of its smaller helpers, and compared as a whole object, so an extra or missing key fails too.
 * Later tests apply the same idea to the steps of browser_do and to profile names, where a
 * ProfileSource callback supplies the known profiles. No browser or display is needed.
 */
#include "browser/tool_args.h"

#include <gtest/gtest.h>
#include <optional>

namespace bm::browser {
namespace {

// Throws on malformed text, so a typing mistake in a table row fails the test instead of comparing
// as some other value.
Json j(const char* text) { return Json::parse(text); }

// Each case: the tool, what the agent wrote, and what the tool then reads (the whole
// object, so a key taken over and removed shows as missing).
TEST(BrowserToolArgs, RewritesTheShapesAgentsWriteIntoTheCanonicalKeys) {
  const struct {
    // The name has to match exactly: "Browser_click" in the last row gets its arguments back
    // unchanged.
    const char* tool;
    // A point may be an array, an object or text split by commas or blanks, so "100,,200" reads as
    // 100 and 200 while "100;200" is no point. A pair is taken whole: with y "abc" unreadable,
    // both x and y come from "1 2", and the valid x 15 is dropped.
    const char* given;
    // A target that was read as a point is removed, while other spellings such as "coordinates" or
    // "at" stay beside the new keys. A text or url key that is present blocks its substitutes even
    // when it holds null or 5. Rounding depends on the key: count 2.7 is cut to 2, while offset
    // 12.5 becomes 13. Negative values differ as well: offset -3 becomes 0, but count -1 is left
    // alone.
    const char* wanted;
  } cases[] = {
      {"browser_click", R"({"target":[120,340]})", R"({"x":120.0,"y":340.0})"},
      {"browser_click", R"J({"target":"(120, 340)"})J", R"({"x":120.0,"y":340.0})"},
      {"browser_click", R"({"target":"Sign in button"})", R"({"target":"Sign in button"})"},
      {"browser_click", R"({"x":"15","y":"30.5","target":"15,30.5"})", R"({"x":15.0,"y":30.5})"},
      {"browser_click", R"({"x":15,"y":"abc","point":"1 2"})", R"({"x":1.0,"y":2.0,"point":"1 2"})"},
      {"browser_click", R"({"coordinates":{"x":"7","y":8}})", R"({"coordinates":{"x":"7","y":8},"x":7.0,"y":8.0})"},
      {"browser_click", R"({"coordinates":[1,2,3]})", R"({"coordinates":[1,2,3]})"},
      {"browser_click", R"({"at":"100,,200"})", R"({"at":"100,,200","x":100.0,"y":200.0})"},
      {"browser_click", R"({"at":"100;200"})", R"({"at":"100;200"})"},
      {"browser_click", R"({"x":"12px","y":3})", R"({"x":"12px","y":3})"},
      {"browser_click", R"({"button":" Primary ","clicks":"2"})", R"({"button":"left","clicks":"2","count":2})"},
      {"browser_click", R"({"button":"middle"})", R"({"button":"middle"})"},
      {"browser_click", R"({"button":"ContextMenu","count":2.7})", R"({"button":"right","count":2})"},
      {"browser_click", R"({"double":true,"triple":true})", R"({"double":true,"triple":true,"count":3})"},
      {"browser_click", R"({"count":-1})", R"({"count":-1})"},
      {"browser_click", R"({"count":"3"})", R"({"count":3})"},
      {"browser_type", R"({"value":"hello","enter":true})",
       R"({"value":"hello","enter":true,"text":"hello","submit":true})"},
      {"browser_type", R"({"text":null,"value":"hello"})", R"({"text":null,"value":"hello"})"},
      {"browser_type", R"({"input":"hi","press_enter":"true"})", R"({"input":"hi","press_enter":"true","text":"hi"})"},
      {"browser_open", R"({"href":"example.org"})", R"({"href":"example.org","url":"example.org"})"},
      {"browser_open", R"({"url":5,"href":"x"})", R"({"url":5,"href":"x"})"},
      {"browser_read_text", R"({"from":"120","limit":500.4})",
       R"({"from":"120","limit":500.4,"offset":120,"max_chars":500})"},
      {"browser_read_text", R"({"offset":-3})", R"({"offset":0})"},
      {"browser_read_text", R"({"offset":12.5})", R"({"offset":13})"},
      {"browser_read_text", R"({"maxChars":"many"})", R"({"maxChars":"many"})"},
      {"browser_tabs", R"({"action":"Close-Tab","tab":"2"})", R"({"action":"close","tab":"2","index":2})"},
      {"browser_tabs", R"({"index":3})", R"({"index":3,"action":"switch"})"},
      {"browser_tabs", R"({"link":"example.org/a"})",
       R"({"link":"example.org/a","url":"example.org/a","action":"new"})"},
      {"browser_tabs", R"({"action":7,"index":1})", R"({"action":"switch","index":1})"},
      {"browser_tabs", R"({"action":"SWITCH"})", R"({"action":"switch"})"},
      {"browser_tabs", R"({"action":" Goto "})", R"({"action":"switch"})"},
      {"browser_tabs", R"({"index":0})", R"({"index":0,"action":"switch"})"},
      {"browser_state", R"({"mode":" TEXT "})", R"({"mode":" TEXT ","text_only":true})"},
      {"browser_state", R"({"textOnly":"yes"})", R"({"textOnly":"yes"})"},
      {"browser_state", R"({"text":true,"start":"5"})", R"({"text":true,"start":"5","text_only":true,"offset":5})"},
      {"browser_screenshot", R"({"target":[1,2]})", R"({"target":[1,2]})"},
      {"Browser_click", R"({"target":[1,2]})", R"({"target":[1,2]})"},
  };
  for (const auto& c : cases) {
    Json given = j(c.given);
    Json out = normalize_browser_args(c.tool, given, {});
    // nlohmann::json keeps object keys sorted, so the order in which keys were added doesn't
    // matter here. It also compares 120 and 120.0 as equal, so a row can't tell a whole number
    // from a floating one.
    EXPECT_EQ(nlohmann::json(out), nlohmann::json(j(c.wanted))) << c.tool << " " << c.given << " gave " << out.dump();
    // Compares with a fresh parse of the same text, because the argument object itself is what
    // might have been changed.
    EXPECT_EQ(given, j(c.given)) << "the caller's value stays as it was";
  }
  // Arguments that aren't an object come back as they are. This call also leaves out the profile
  // source, which is optional.
  for (const char* other : {"null", "[1,2]", "\"text\"", "7"})
    EXPECT_EQ(normalize_browser_args("browser_click", j(other)), j(other)) << other;
}

TEST(BrowserToolArgs, ReadsWaitsAndDragEndsOfSteps) {
  const struct {
    // These helpers edit the object in place, unlike normalize_browser_args, which returns a new
    // one.
    void (*group)(Json&);
    // Seconds are multiplied by 1000 and rounded: "1.5" gives 1500, and 0.0004 gives 0.4, hence 0.
    // An unreadable "seconds" doesn't end the search, so "soon" falls through to wait 100, and a
    // negative wait becomes 0. For drags, an offset counts from the start and a missing half is
    // zero: from 10,10 with dx 30 ends at 40,10. A start without any end adds nothing.
    const char* given;
    const char* wanted;
  } cases[] = {
      {normalize_duration, R"({"seconds":"1.5"})", R"({"seconds":"1.5","ms":1500})"},
      {normalize_duration, R"({"s":0.0004})", R"({"s":0.0004,"ms":0})"},
      {normalize_duration, R"({"ms":-20})", R"({"ms":0})"},
      {normalize_duration, R"({"delay":250.5})", R"({"delay":250.5,"ms":251})"},
      {normalize_duration, R"({"seconds":"soon","wait":100})", R"({"seconds":"soon","wait":100,"ms":100})"},
      {normalize_duration, R"({"seconds":"inf"})", R"({"seconds":"inf"})"},
      {normalize_drag_ends, R"({"from":"10,10","dx":30})",
       R"({"from":"10,10","dx":30,"x1":10.0,"y1":10.0,"x2":40.0,"y2":10.0})"},
      {normalize_drag_ends, R"({"x":5,"y":5,"to":[50,60]})",
       R"({"x":5,"y":5,"to":[50,60],"x1":5,"y1":5,"x2":50.0,"y2":60.0})"},
      {normalize_drag_ends, R"({"x1":1,"y1":2})", R"({"x1":1,"y1":2})"},
  };
  for (const auto& c : cases) {
    Json args = j(c.given);
    c.group(args);
    EXPECT_EQ(nlohmann::json(args), nlohmann::json(j(c.wanted))) << c.given << " gave " << args.dump();
  }
  // Surrounding blanks, a missing digit on one side of the point and an exponent are all accepted
  // in text.
  EXPECT_EQ(lenient_number(j("\" .5 \"")), 0.5);
  EXPECT_EQ(lenient_number(j("\"5.\"")), 5.0);
  EXPECT_EQ(lenient_number(j("\"-2e3\"")), -2000.0);
  // Text has to be a finite decimal number from end to end. A thousands comma, hexadecimal, an
  // exponent without digits, and JSON values that are neither number nor text give no value.
  for (const char* none :
       {"\".\"", "\"1,000\"", "\"0x10\"", "\"nan\"", "\"Infinity\"", "true", "null", "[1]", "\"1e\""})
    EXPECT_FALSE(lenient_number(j(none))) << none;
  // A point needs exactly two numbers, so neither three of them nor a single one is cut or filled
  // up to fit.
  EXPECT_FALSE(read_point(j("\"100,200,300\"")));
  EXPECT_FALSE(read_point(j("5")));
  EXPECT_EQ(read_point(j(R"({"x":"1","y":2})")), std::make_pair(1.0, 2.0));
}

// Each case: one step as the agent wrote it, and the step the executor then reads.
TEST(BrowserDoSteps, GetTheirCanonicalActionAndTheArgumentsOfThatAction) {
  const struct {
    // The action may come under "kind", "op" or "type", and that key is then replaced by "action".
    // "type" is the doubtful one: it stays as it is when its value names no action ("hello") or
    // when the step carries keys that fit none ("a", "b", "c"). Beside a usable "action" it is
    // left in place, while an action that isn't text, such as 5, gives way to "kind".
    const char* given;
    // A known scroll direction decides the sign, so "Down" with -300 gives dy 300, and without an
    // amount it gives 600. An unknown direction keeps the written sign: "sideways" with -120 gives
    // dy -120. Halves round away from zero, so "45.5" to the left becomes -46. A dy above the
    // signed 64-bit range is held at its maximum, 9223372036854775807.
    const char* wanted;
  } cases[] = {
      {R"({"kind":"Navigate","href":"example.org"})", R"({"action":"open","href":"example.org","url":"example.org"})"},
      {R"({"op":"dblclick","coordinate":"40 50"})", R"({"action":"double_click","coordinate":"40 50","x":40,"y":50})"},
      {R"({"action":"press","keys":["Control","l"]})", R"({"action":"key","keys":["Control","l"],"key":"Control+l"})"},
      {R"({"action":"key","keys":[1,2]})", R"({"action":"key","keys":[1,2]})"},
      {R"({"action":"key","key":["Control","a"]})", R"({"action":"key","key":["Control","a"]})"},
      {R"({"action":"key","key":7,"combo":"Escape"})", R"({"action":"key","key":"Escape","combo":"Escape"})"},
      {R"({"action":"sleep","seconds":2})", R"({"action":"wait","seconds":2,"ms":2000})"},
      {R"({"action":"wait","ms":"250"})", R"({"action":"wait","ms":250})"},
      {R"({"action":"scroll","direction":"Down","pixels":-300})",
       R"({"action":"scroll","direction":"Down","pixels":-300,"dx":0,"dy":300})"},
      {R"({"action":"scroll","to":"bottom","amount":50})", R"({"action":"scroll","to":"bottom","amount":50,"dx":0,"dy":2400})"},
      {R"({"action":"scroll","direction":"sideways","amount":-120})",
       R"({"action":"scroll","direction":"sideways","amount":-120,"dx":0,"dy":-120})"},
      {R"({"action":"scroll","delta":"0, 200"})", R"({"action":"scroll","delta":"0, 200","dx":0,"dy":200})"},
      {R"({"action":"scroll","delta":"-90"})", R"({"action":"scroll","delta":"-90","dy":-90})"},
      {R"({"action":"scroll","deltaY":99.5})", R"({"action":"scroll","deltaY":99.5,"dy":100})"},
      {R"({"action":"scroll","dy":"1.5"})", R"({"action":"scroll","dy":2})"},
      {R"({"action":"scroll","dy":18446744073709551615})", R"({"action":"scroll","dy":9223372036854775807})"},
      {R"({"action":"scroll","dx":"far"})", R"({"action":"scroll","dx":"far"})"},
      {R"({"action":"scroll","direction":"down"})", R"({"action":"scroll","direction":"down","dx":0,"dy":600})"},
      {R"({"action":"scroll","dir":"LEFT","by":"45.5"})", R"({"action":"scroll","dir":"LEFT","by":"45.5","dx":-46,"dy":0})"},
      {R"({"action":"scroll","at":[3,4]})", R"({"action":"scroll","at":[3,4],"x":3,"y":4})"},
      {R"({"action":"drag","start":[10,10],"end":[200,10]})",
       R"({"action":"drag","start":[10,10],"end":[200,10],"x1":10,"y1":10,"x2":200,"y2":10})"},
      {R"({"action":"drag","x":5,"y":5,"dy":40})", R"({"action":"drag","x":5,"y":5,"dy":40,"x1":5,"y1":5,"x2":5,"y2":45})"},
      {R"({"action":"switch_tab","tab":"3"})", R"({"action":"switch_tab","tab":"3","index":3})"},
      {R"({"action":"tab","index":-2})", R"({"action":"switch_tab","index":0})"},
      {R"({"type":"scroll","a":1,"b":2,"c":3})", R"({"type":"scroll","a":1,"b":2,"c":3})"},
      {R"({"type":"scroll","dy":100})", R"({"action":"scroll","dy":100})"},
      {R"({"type":"hello","x":10,"y":20})", R"({"type":"hello","x":10,"y":20})"},
      {R"({"type":"Click","x":1,"y":2})", R"({"action":"click","x":1,"y":2})"},
      {R"({"type":"wait","ms":500})", R"({"action":"wait","ms":500})"},
      {R"({"action":"type","type":"x","value":"hi"})", R"({"action":"type","type":"x","value":"hi","text":"hi"})"},
      {R"({"action":" Double-Click ","x":"7","y":"8","clicks":"1"})",
       R"({"action":"double_click","x":7,"y":8,"clicks":"1","count":1})"},
      {R"({"action":"Hand-Off"})", R"({"action":"hand_off"})"},
      {R"({"action":5,"kind":"right-click","x":1,"y":1})", R"({"action":"right_click","x":1,"y":1})"},
      {R"({"action":"mouse_move","target":"1,2"})", R"({"action":"hover","x":1,"y":2})"},
  };
  for (const auto& c : cases) {
    // The step is wrapped in a one-element list beside an unrelated key, so the same call shows
    // that only the steps are rewritten.
    Json args = {{"steps", Json::array({j(c.given)})}, {"window", 7}};
    Json out = normalize_browser_args("browser_do", args, {});
    EXPECT_EQ(nlohmann::json(out["steps"][0]), nlohmann::json(j(c.wanted))) << c.given << " gave " << out.dump();
    EXPECT_EQ(out["window"], 7) << "nothing else of the arguments changes";
  }
  // Steps that are no objects keep their places; the list keeps its length and order.
  Json mixed = j(R"({"steps":["open",3,{"action":"Go","url":"a.example"},null]})");
  Json out = normalize_browser_args("browser_do", mixed, {});
  // "Go" becomes "open" at index 2, while the text, the number and the null around it are passed
  // through.
  EXPECT_EQ(out, j(R"({"steps":["open",3,{"action":"open","url":"a.example"},null]})"));
  // An empty list is kept, and "steps" that is text or a single object isn't turned into a list.
  for (const char* unchanged : {R"({"steps":[]})", R"({"steps":"open"})", R"({"steps":{"action":"go"}})"})
    EXPECT_EQ(normalize_browser_args("browser_do", j(unchanged), {}), j(unchanged)) << unchanged;
  // A loosely written profile of an "open" step resolves like browser_open's.
  ProfileSource source{[] { return std::vector<ProfileName>{{"Profile 2", "Work"}}; }};
  // "work" matches the display name "Work" without regard to case, and the step receives the
  // folder name, which is the first field of ProfileName.
  EXPECT_EQ(normalize_browser_args("browser_do", j(R"({"steps":[{"action":"visit","url":"x","profile":"work"}]})"),
                                   source)["steps"][0]["profile"],
            "Profile 2");
  // The text begins with a no-break space, so trimming has to cover more than ASCII blanks.
  EXPECT_EQ(canonical_step_action("\u00a0Snapshot "), "screenshot");
  EXPECT_EQ(canonical_step_action("Context-Menu"), "right_click");
}

TEST(BrowserProfileNames, ResolveLooseNamesToProfileFolders) {
  // Each entry is a folder name followed by the display name. Resolution gives back the folder,
  // even when the text used the display name.
  const ProfileName profiles[] = {{"Default", "Person 1"}, {"Profile 1", "Work"}, {"Profile 4", "Personal"}};
  const struct {
    // Besides plain names, the text may be a whole line copied from a profile listing, with dash,
    // folder in brackets and trailing notes. In a comma-separated list the first part that
    // resolves wins: "Work, Personal" gives Profile 1, while "Someone, Personal" moves on to
    // Profile 4.
    const char* text;
    // Text shaped like a folder name resolves without being in the list, as "Profile 7" does, so a
    // result doesn't prove that the profile exists. No value means nothing matched, as with blank
    // text or brackets in the wrong order.
    std::optional<std::string> folder;
    // Rows that leave this out use the list above. The last rows set it to false: "work" then
    // can't be resolved, but "default" and "profile 12" still can, by their shape alone.
    bool with_profiles = true;
  } cases[] = {
      {"work", "Profile 1"},
      {" - Work (Profile 1) [current]", "Profile 1"},
      {"- Work (Profile 1) <me@example.org> [current] last used 2026-01-02 10:00", "Profile 1"},
      {"Person 1", "Default"},
      {"DEFAULT", "Default"},
      {"Profile 7", "Profile 7"},
      {"PROFILE 3", "Profile 3"},
      {"profile x", std::nullopt},
      {"Work, Personal", "Profile 1"},
      {"Someone, Personal", "Profile 4"},
      {"Home (Profile 2, spare)", "Profile 2"},
      {"x) y (z", std::nullopt},
      {"", std::nullopt},
      {"- ", std::nullopt},
      {"work", std::nullopt, false},
      {"default", "Default", false},
      {"profile 12", "Profile 12", false},
  };
  for (const auto& c : cases) {
    std::span<const ProfileName> list =
        c.with_profiles ? std::span<const ProfileName>(profiles) : std::span<const ProfileName>();
    EXPECT_EQ(resolve_profile_name(c.text, list), c.folder) << c.text;
  }

  // The callback copies the array each time it is called, and it captures the array by reference,
  // so it must not outlive this test.
  ProfileSource source{[&] { return std::vector<ProfileName>(std::begin(profiles), std::end(profiles)); }};
  EXPECT_EQ(normalize_browser_args("browser_open", j(R"({"profile":" work "})"), source)["profile"], "Profile 1");
  // A folder name already is left exactly as written, blanks and all, for the profile check.
  EXPECT_EQ(normalize_browser_args("browser_open", j(R"({"profile":" Default "})"), source)["profile"], " Default ");
  // A name that can't be resolved is passed on unchanged, not dropped or replaced by a default.
  EXPECT_EQ(normalize_browser_args("browser_open", j(R"({"profile":"nobody"})"), source)["profile"], "nobody");
}

}  // namespace
}  // namespace bm::browser
