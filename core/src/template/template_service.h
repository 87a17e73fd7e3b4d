#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "system/json.h"
#include "system/url.h"
#include "template/template_payload.h"

namespace bm::templates {

// The maker's template service host, fixed when the program is built.
std::string_view template_service_host();

// BRINDLEMOR_TEMPLATE_BASE_URL trimmed and without trailing "/", else https:// and the host.
std::string template_service_base();
// http only to this machine; https only to the service host or its www name.
bool template_host_allowed(const system::Url& url);
// scheme://host, with ":port" only when the address names a port other than the default.
std::string url_origin(const system::Url& url);

struct TemplateHttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// One HTTP/1.1 exchange with the service: one connection, Connection: close, the reply read
// to its end within body_limit (plus room for the head). Redirects are handed back as they are.
[[nodiscard]] std::expected<TemplateHttpResponse, std::string> template_http_request(
    std::string_view method, std::string_view address, std::optional<std::string_view> content_type,
    std::optional<std::string_view> body, std::size_t body_limit);
// The same exchange for an address already allowed: what template_http_request does after
// its host check.
[[nodiscard]] std::expected<TemplateHttpResponse, std::string> template_exchange(
    const system::Url& url, std::string_view method, std::optional<std::string_view> content_type,
    std::optional<std::string_view> body, std::size_t body_limit);
// The data of a chunked body; what arrived when the last chunk never came.
[[nodiscard]] std::expected<std::string, std::string> decode_chunked_body(std::string_view bytes);

struct TemplateLink {
  std::string id;
  std::string download_url;
};
// A pasted template web address or brindlemor://template deep link.
[[nodiscard]] std::expected<TemplateLink, std::string> parse_template_link(std::string_view text);

struct UploadedTemplateShare {
  std::string id;
  std::string url;
  std::string download_url;
  std::string deep_link;
  std::int64_t created_at = 0;
  std::string created_at_iso;
  std::int64_t expires_at = 0;
  std::string expires_at_iso;
  std::int64_t ttl_seconds = 0;
  std::string filename;
};
Json uploaded_share_json(const UploadedTemplateShare& share);

[[nodiscard]] std::expected<UploadedTemplateShare, std::string> upload_template(const SystemTemplate& tmpl);
[[nodiscard]] std::expected<SystemTemplate, std::string> download_template(std::string_view link);

}  // namespace bm::templates
