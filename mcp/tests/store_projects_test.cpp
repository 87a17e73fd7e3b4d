/*
 * Checks how a project argument is turned into the hub of that project. The lookup has three
 * outcomes, held in one variant: no argument given, a resolved HubContext, or an error text.
 * Names, hub keys and folder paths are all accepted, but reaching a project other than the
 * session's own depends on the approval level, and so does how much an error reveals. The fixture
 * class builds real project and hub folders so that paths, symlinks and duplicate names behave as
 * on disk.
 */
#include "store/store_projects.h"

#include <optional>

#include "hub/hub_folders.h"
#include "store_fixture.h"

namespace bm::mcp {
namespace {

using testing::write_text;

class ProjectLookup : public testing::StoreTest {
 protected:
  // The base fixture's hub is removed first so that alpha and beta are the known projects. The
  // context is then rebuilt around alpha with its optional members empty, which leaves the
  // approval level to be found elsewhere.
  ProjectLookup() {
    std::filesystem::remove_all(ctx.hub_dir);
    own = add_project("alpha");
    add_project("beta");
    ctx = HubContext{own, std::nullopt, std::nullopt};
  }
  std::filesystem::path add_project(const std::string& name, const std::string& under = "repos") {
    std::filesystem::path folder = m_home.path() / under / name;
    std::filesystem::create_directories(folder);
    // The hub name depends on the whole folder path, so two projects with the same name under
    // different parents get separate hubs.
    std::filesystem::path hub = hub::hub_folder_name(folder, data());
    // The helper returns a value, so the fatal ASSERT macros cannot be used in it. A failure is
    // recorded and the test continues.
    EXPECT_TRUE(hub::create_hub_folder(hub, folder));
    return hub;
  }
  std::string error_of(const char* project) {
    auto r = resolve_project_arg(ctx, Json{{"project", project}});
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("(no error)");
  }
  std::filesystem::path hub_of(const Json& args) {
    auto r = resolve_project_arg(ctx, args);
    // An error and an absent argument both give an empty path, so tests that care about the
    // difference use error_of or check the variant.
    if (!std::holds_alternative<HubContext>(r)) return {};
    return std::get<HubContext>(r).hub_dir;
  }
  std::filesystem::path own;
};

TEST_F(ProjectLookup, AbsentOrBlankArgumentsKeepTheOwnProject) {
  // Values that are not text count as absent instead of raising an error, and so does text made of
  // spaces.
  for (const char* text : {R"({})", R"({"project":42})", R"({"project":null})", R"({"project":"   "})"})
    EXPECT_TRUE(std::holds_alternative<NoProjectArg>(resolve_project_arg(ctx, Json::parse(text)))) << text;
}

TEST_F(ProjectLookup, OwnProjectIsReachableAtAnyLevel) {
  std::string key = own.filename().string();
  // No approval is set in this test. The key with spaces around it, the name in another case, the
  // folder with a trailing slash and the path through a symlink must all lead to the own hub.
  EXPECT_EQ(hub_of({{"project", "  " + key + " "}}), own);
  EXPECT_EQ(hub_of({{"project", "ALPHA"}}), own);
  EXPECT_EQ(hub_of({{"project", (m_home.path() / "repos" / "alpha").string() + "/"}}), own);
  std::filesystem::create_directory_symlink(m_home.path() / "repos", m_home.path() / "link");
  EXPECT_EQ(hub_of({{"project", (m_home.path() / "link" / "alpha").string()}}), own);
}

TEST_F(ProjectLookup, OtherProjectsNeedApprovalAll) {
  EXPECT_EQ(error_of("beta"), "Cross-project access via \"project\" requires approval level \"all\".");
  ctx.approval = "all";
  EXPECT_EQ(hub_of({{"project", "beta"}}).filename(), hub::hub_folder_name(m_home.path() / "repos" / "beta", data()).filename());
  // With no level in the context, the approval file in the data folder is read, and its line break
  // is ignored. The environment variable set further down outranks that file, so access is refused
  // again.
  ctx.approval.reset();
  write_text(data() / "approval", "all\n");
  EXPECT_FALSE(hub_of({{"project", "beta"}}).empty());
  bm::testing::ScopedEnv env("BRINDLEMOR_APPROVAL", "ask");
  EXPECT_NE(error_of("beta"), "(no error)");
}

TEST_F(ProjectLookup, UnknownAndAmbiguousNames) {
  auto twin = add_project("alpha", "other");
  EXPECT_EQ(error_of("gamma"), "No Brindlemor project matches \"gamma\".");
  // Two projects are called alpha, one of them the session's own. Without approval the answer is
  // the same as for an unknown name, so it does not give away that another project exists.
  EXPECT_EQ(error_of("alpha"), "No Brindlemor project matches \"alpha\".");
  ctx.approval = "all";
  // With approval the message lists both hub keys, since the key or the path is what tells the two
  // apart.
  std::string ambiguous = error_of("alpha");
  EXPECT_TRUE(ambiguous.starts_with("Project name \"alpha\" matches multiple projects (")) << ambiguous;
  EXPECT_NE(ambiguous.find(own.filename().string()), std::string::npos);
  EXPECT_NE(ambiguous.find(twin.filename().string()), std::string::npos);
  EXPECT_TRUE(ambiguous.ends_with("). Pass the hub key or folder path."));
  std::string unknown = error_of("gamma");
  EXPECT_TRUE(unknown.starts_with("No Brindlemor project matches \"gamma\". Known projects: ")) << unknown;
  EXPECT_NE(unknown.find("beta (" + hub::hub_folder_name(m_home.path() / "repos" / "beta", data()).filename().string() + ")"),
            std::string::npos);
}

TEST_F(ProjectLookup, NoHubsAtAllListsNothing) {
  std::filesystem::remove_all(data() / "hub");
  auto found = find_hub_project(data(), "x", true);
  ASSERT_FALSE(found);
  // The message ends after the name when there are no projects to list, without an empty "Known
  // projects" part. A blank name gets its own error even then.
  EXPECT_EQ(found.error(), "No Brindlemor project matches \"x\".");
  EXPECT_EQ(find_hub_project(data(), "  ", true).error(), "Project cannot be empty.");
}

}  // namespace
}  // namespace bm::mcp
