/*
 * Answers phone requests for updates, folders, clones and projects. route_phone_data cuts the
 * query off the target, splits the path into decoded segments and tries the routes from top to
 * bottom, with a 404 when none takes the request. What lies below one project goes on to
 * project_route, which finds the project by the id made from its folder name, then either sends an
 * attachment's bytes or passes a ProjectRequest to serve_project_route and turns the answer into a
 * status. The router takes requests only once install_phone_routes has handed it to the phone
 * server.
 */
#include "phone/phone_data.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "bot/webhook.h"
#include "hub/hub_issue.h"
#include "hub/issue_attach.h"
#include "mission/setup/add_project.h"
#include "phone/phone_clone_job.h"
#include "phone/phone_clones.h"
#include "phone/phone_files.h"
#include "phone/phone_folders.h"
#include "phone/phone_project_routes.h"
#include "phone/phone_texts.h"
#include "phone/phone_projects.h"
#include "phone/phone_tools.h"
#include "phone/phone_uploads.h"
#include "system/language.h"
#include "system/log.h"
#include "system/paths.h"
#include "system/text.h"
#include "system/url.h"

namespace bm::app::phone_data {

namespace fs = std::filesystem;
using phone::json_error_reply;
using phone::json_reply;
using phone::PhoneReply;

namespace {

// GET updates and POST updates/check: the update view of the desktop's hook.
PhoneReply phone_updates(const phone::PhoneDataRequest& request, bool check) {
  auto hooks = phone::update_hooks();
  Json view;
  // With no check hook in this run the view is made here and says unsupported, so the phone still
  // gets a 200. The check flag tells the hook which of the two routes asked.
  if (hooks.check) {
    view = hooks.check(check).body;
  } else {
    view = Json::object();
    view["app"] = Json{{"supported", false}, {"status", "unsupported"}};
    view["cli"] = Json{{"supported", false}};
  }
  view["mac"] = request.computer_name;
  // The lookup needs an object, so an app entry of another kind is logged as "?".
  std::string status = view["app"].is_object() ? view["app"].value("status", "?") : "?";
  system::log_line("mobile",
                   fmt::format("device {} {} updates: app {}", request.device.id, check ? "checked" : "read", status));
  return json_reply(200, view);
}

// Without an install hook the answer is 409. A hook answer other than 200 goes to the phone with
// its own status and body; only a 200 gets the computer's name added and is logged as a start.
PhoneReply update_app_from_phone(const phone::PhoneDataRequest& request) {
  auto hooks = phone::update_hooks();
  if (!hooks.install) {
    system::log_line("mobile",
                     fmt::format("device {} asked to update the app: no updater in this run", request.device.id));
    return json_error_reply(409, "This computer's Brindlemor cannot update itself.");
  }
  auto answer = hooks.install();
  if (answer.status != 200) return json_reply(static_cast<std::uint16_t>(answer.status), answer.body);
  Json view = answer.body;
  view["mac"] = request.computer_name;
  std::string status = view["app"].is_object() ? view["app"].value("status", "?") : "?";
  system::log_line("mobile", fmt::format("device {} started an app update: status {}", request.device.id, status));
  return json_reply(200, view);
}

// GET projects/<id>/issues/<number>/attachments/<index>: one attached file's bytes, if
// it may leave the computer: a regular file, not reached through a link, inside the
// project or the issue's own files folder, and not over the size limit.
PhoneReply issue_attachment(const phone::PhoneDataRequest& request, const hub::ProjectHub& entry,
                            const fs::path& hub, const std::vector<std::string>& segments) {
  // In projects/ID/issues/12/attachments/0 segment 3 is the issue number and segment 5 the file
  // index. Text that is no number gets the same 404 as an issue or file that does not exist.
  auto number = system::parse_signed_decimal<std::int64_t>(segments[3]);
  if (!number) return json_error_reply(404, "No such issue.");
  auto index = system::parse_plus_unsigned<std::uint64_t>(segments[5]);
  if (!index) return json_error_reply(404, "No such attachment.");
  auto issue = hub::read_hub_issue(hub, *number);
  if (!issue) return json_error_reply(404, "No such issue.");
  std::vector<std::string> paths = hub::issue_attachments(hub, *issue);
  // The index counts from 0: with three files 2 is the last and 3 gives the 404.
  if (*index >= paths.size()) return json_error_reply(404, "No such attachment.");
  fs::path path = paths[*index];
  struct stat seen {};
  std::error_code ec;
  // The two looks differ: canonical resolves the links along the whole path for the bounds check,
  // while lstat sees the last part itself, so a link to a regular file is still refused. ec is
  // tested before the bounds because real is of no use when resolving failed.
  fs::path real = fs::canonical(path, ec);
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || ec ||
      !phone::attachment_within_bounds(entry.path ? fs::path(*entry.path) : fs::path(), hub, *number, real)) {
    system::log_line("mobile", fmt::format("device {} refused attachment {} of issue #{}: outside allowed root or symlink",
                                           request.device.id, *index, *number));
    return json_error_reply(404, "No such attachment.");
  }
  // O_NOFOLLOW: a link put in its place since the look above is not followed.
  system::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // A failed open becomes an error text too, so both failures share the branch below. O_NONBLOCK
  // above keeps the open from waiting should a pipe have taken the file's place.
  std::expected<std::string, std::string> bytes =
      file ? phone::read_attachment_capped(std::move(file))
           : std::expected<std::string, std::string>(std::unexpected(std::string(std::strerror(errno))));
  if (!bytes) {
    system::log_line("mobile", fmt::format("device {} could not read attachment {} of issue #{}: {}",
                                           request.device.id, *index, *number, bytes.error()));
    return json_error_reply(404, "No such attachment.");
  }
  // Logged before the body is moved into the reply, while bytes still has its size.
  system::log_line("mobile", fmt::format("device {} read attachment {} of issue #{} ({} bytes)", request.device.id,
                                         *index, *number, bytes->size()));
  PhoneReply reply;
  reply.status = 200;
  reply.content_type = phone::content_type_for_path(path);
  reply.body = std::move(*bytes);
  return reply;
}

// Rule 31: everything under projects/<id>/ that no file route took.
PhoneReply project_route(const phone::PhoneDataRequest& request, const std::string& method, std::string_view path,
                         const std::vector<std::string>& segments, const std::map<std::string, std::string>& query,
                         const fs::path& data, const std::vector<hub::ProjectHub>& hubs) {
  auto entry = find_project_by_id(hubs, segments[1]);
  if (!entry) return json_error_reply(404, "No such project.");
  // Taken before the body is read as JSON, since this route answers with raw bytes and has no use
  // for a body.
  if (method == "GET" && segments.size() == 6 && segments[2] == "issues" && segments[4] == "attachments")
    return issue_attachment(request, *entry, hub::hub_root(data) / entry->folder, segments);
  auto body = read_request_json(request.body);
  if (!body) return body.error();
  ProjectRequest project{method, segments, *entry, hub::hub_root(data) / entry->folder, query, std::move(*body),
                         system::ui_is_korean() ? "나" : "Me", data, request.device, request.uploads_folder};
  auto answer = serve_project_route(project);
  // The wording of the error picks the status: "No such issue." gives 404, any other text 400.
  // Rewording a handler's error can therefore change what the phone gets.
  if (!answer) {
    system::log_line("mobile", fmt::format("device {} request {} {} failed: {}", request.device.id, method, path,
                                           answer.error()));
    return json_error_reply(answer.error().starts_with("No such") ? 404 : 400, answer.error());
  }
  // An answer with an error entry may bring its own status. 409 is sent as 409, while a missing
  // status, a text or a number outside 0 to 65535, such as 70000, leaves the 404. Only the error
  // text is passed on.
  if (answer->is_object() && answer->contains("error")) {
    const Json& status = (*answer)["status"];
    std::uint16_t code = 404;
    if (status.is_number_unsigned() && status.get<std::uint64_t>() < 65536)
      code = static_cast<std::uint16_t>(status.get<std::uint64_t>());
    else if (status.is_number_integer() && status.get<std::int64_t>() >= 0 && status.get<std::int64_t>() < 65536)
      code = static_cast<std::uint16_t>(status.get<std::int64_t>());
    return json_reply(code, Json{{"error", (*answer)["error"]}});
  }
  return json_reply(200, *answer);
}

}  // namespace

// For example "garden-1a2b3c4d" has 15 bytes, so the cut is at 7 and the id is "1a2b3c4d".
std::string phone_project_id(std::string_view hub_folder) {
  if (hub_folder.size() <= 8) return std::string(hub_folder);
  std::size_t cut = hub_folder.size() - 8;
  // A byte of the form 10xxxxxx continues a UTF-8 character. "나1234567" has 10 bytes, the cut at 2
  // falls on the last byte of "나", and the whole name is the id.
  if ((static_cast<unsigned char>(hub_folder[cut]) & 0xC0) == 0x80) return std::string(hub_folder);
  return std::string(hub_folder.substr(cut));
}

// The id is worked out from the folder name at each lookup, so whatever gives ids to the phone
// must use phone_project_id too.
std::optional<hub::ProjectHub> find_project_by_id(const std::vector<hub::ProjectHub>& hubs, std::string_view id) {
  for (const auto& entry : hubs)
    if (phone_project_id(entry.folder) == id) return entry;
  return std::nullopt;
}

std::expected<Json, PhoneReply> read_request_json(std::string_view body) {
  // A request without a body is thus handled like one without fields. JSON that is not an object,
  // such as a list, passes as well, so callers must check the kind.
  if (body.empty()) return Json::object();
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(json_error_reply(400, "The request could not be read."));
  return *parsed;
}

// The result has at least one entry: an empty path gives one empty segment, which lets
// route_phone_data read segments[0] unchecked. "projects/" gives two, the second empty.
std::vector<std::string> path_segments(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    // Decoding comes after the split, so an encoded slash stays inside its segment: "a%2Fb/c"
    // gives "a/b" and "c".
    out.push_back(phone_tools::decode_path_segment(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

PhoneReply route_phone_data(const phone::PhoneDataRequest& request) {
  std::string_view target = request.target;
  std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::map<std::string, std::string> query;
  // A name given twice keeps its last value.
  if (mark != std::string_view::npos)
    for (auto& [name, value] : system::parse_form_urlencoded(target.substr(mark + 1))) query[name] = value;
  std::vector<std::string> segments = path_segments(path);
  const std::string& method = request.method;
  std::size_t n = segments.size();
  const std::string& first = segments[0];
  // The data folder is the one that holds the phone folder.
  fs::path data = request.phone_folder.has_parent_path() ? request.phone_folder.parent_path() : request.phone_folder;
  std::vector<hub::ProjectHub> hubs;
  // Texts need no projects, so that request skips listing the hubs.
  if (!(method == "GET" && path == "texts")) hubs = hub::list_project_hubs(data);

  if (method == "GET" && path == "texts") return phone_label_texts(query, request.headers);
  if (method == "GET" && path == "projects") return phone_project_list(request, data, hubs);

  if (method == "GET" && n == 1 && first == "folders")
    return phone::list_device_folders(data, system::home_dir(), query.contains("path") ? query["path"] : "",
                                      request.device.id);

  // A method or length that matches none of these falls through to the 404 at the end.
  if (first == "updates") {
    if (method == "GET" && n == 1) return phone_updates(request, query.contains("check") && query["check"] == "1");
    if (method == "POST" && n == 2 && segments[1] == "app") return update_app_from_phone(request);
    if (method == "POST" && n == 2 && segments[1] == "check") return phone_updates(request, true);
    if (method == "POST" && n == 2 && segments[1] == "cli") {
      system::log_line("mobile", fmt::format("device {} asked to update an agent CLI: not offered on this computer",
                                             request.device.id));
      return json_error_reply(409, system::ui_is_korean() ? "에이전트 CLI는 이 컴퓨터에서 직접 업데이트하세요."
                                                          : "Update agent CLIs on the computer itself.");
    }
  }
  if (first == "adding") {
    if (method == "GET" && n == 3 && segments[1] == "clones") return phone::phone_clone_status(segments[2]);
    if (method == "POST" && n == 2 && segments[1] == "clone") {
      // Unlike read_request_json, a body that cannot be parsed is no 400 here: it leaves the
      // address empty, as a missing or non-text url does, and start_phone_clone gives the answer.
      auto body = parse_json(request.body);
      std::string address;
      if (!body) address = "";
      else if (body->is_object() && body->contains("url") && (*body)["url"].is_string())
        address = std::string(system::trim((*body)["url"].get<std::string>()));
      return start_phone_clone(data, mission::projects_root(), address, request.device.id);
    }
    if (method == "POST" && n == 4 && segments[1] == "clones" && segments[3] == "stop")
      return phone::stop_phone_clone(segments[2], request.device.id);
  }

  if (first == "projects" && n >= 2) return project_route(request, method, path, segments, query, data, hubs);
  return json_error_reply(404, "Not found.");
}

void install_phone_routes() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The setters return false when something was registered before. The earlier one stays in use,
    // and the log tells why this one has no effect.
    auto kept = [](bool set, const char* what) {
      if (!set) system::log_line("mobile", fmt::format("the phone's {} was set already: kept the first", what));
    };
    kept(phone::set_webhook_receiver([](const fs::path& data, const std::string& method, const std::string& address,
                                        const std::map<std::string, std::string>& headers, const std::string& body) {
           auto reply = bot::handle_webhook_request(bot::WebhookRequest{data.string(), method, address, headers, body});
           return phone::HookAnswer{reply.status, std::move(reply.body)};
         }),
         "webhook receiver");
    kept(phone::set_phone_data_handler(route_phone_data), "data feeds");
    phone_tools::install_phone_tools();
  });
}

}  // namespace bm::app::phone_data
