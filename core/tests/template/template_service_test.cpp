#include "template/template_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>

#include "git/git_fixture.h"
#include "support/env.h"
#include "support/template_service_stand_in.h"
#include "support/temp_dir.h"
#include "template/template_builtin.h"
#include "template/template_library.h"

namespace bm::templates {
namespace {
using bm::testing::ScopedEnv;
using bm::testing::TemplateServiceStandIn;
using git::testing::log_text;

std::string raw(int status, std::string_view head, std::string_view body) {
  return fmt::format("HTTP/1.1 {} X\r\n{}\r\n{}", status, head, body);
}

TEST(TemplateService, OnlyTheServiceAndThisMachineAreAllowed) {
  const std::string own = std::string(template_service_host());
  std::string loud = own;
  for (char& ch : loud) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string address;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1/x", true},
      {"https://localhost/x", false},
      {"http://" + own + "/x", false},
      {"https://" + own + "/x", true},
      {"https://www." + own + ":8443/x", true},
      {"https://" + loud + "/x", true},
      {"https://evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const auto& c : cases) {
    auto url = system::parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(template_host_allowed(*url), c.allowed) << c.address;
  }
  EXPECT_EQ(url_origin(*system::parse_url("https://" + own + ":443/a")), "https://" + own);
  EXPECT_EQ(url_origin(*system::parse_url("http://localhost:8080/a")), "http://localhost:8080");
}

TEST(TemplateService, TheBaseAddressComesFromTheEnvironmentTrimmed) {
  {
    ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", "  http://127.0.0.1:9/// "};
    EXPECT_EQ(template_service_base(), "http://127.0.0.1:9");
  }
  {
    ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", " / "};
    EXPECT_EQ(template_service_base(), "https://" + std::string(template_service_host()));
  }
}

TEST(TemplateService, LinksGiveTheIdAndTheDownloadAddress) {
  ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", "http://localhost:7000/ignored/path"};
  const std::string own = std::string(template_service_host());
  const std::string svc = "https://" + own;
  struct Case {
    std::string link;
    std::string id_or_error;
    std::string download;  // empty for a failure
  };
  const std::string local = "http://localhost:7000/template/v1/items/";
  const Case cases[] = {
      {"  brindlemor://template/abcd1234 \n", "abcd1234", local + "abcd1234/download"},
      {"BRINDLEMOR://TEMPLATE/abcd1234", "abcd1234", local + "abcd1234/download"},
      {"brindlemor://template/pathid99?id=paramid9", "paramid9", local + "paramid9/download"},
      {"brindlemor://template/pathid99?id=+", "pathid99", local + "pathid99/download"},
      {"brindlemor://template?id=first123&id=second12&id=", "second12", local + "second12/download"},
      {"brindlemor://template?url=" + svc + "/product/brindlemor/template/inner123&id=inner123", "inner123",
       svc + "/template/v1/items/inner123/download"},
      {"brindlemor://template?url=" + svc + "/product/brindlemor/template/inner123&id=other123",
       "Deep link template ID does not match the URL.", ""},
      {"brindlemor://other/abcd1234", "Unsupported Brindlemor deep link.", ""},
      {"brindlemor://template/short", "Missing or invalid template ID.", ""},
      {"brindlemor://template/ABCD1234", "Missing or invalid template ID.", ""},
      {"abcd1234", "Invalid template URL format.", ""},
      {"   ", "Enter a template URL or deep link.", ""},
      {svc + "/product/brindlemor/template/abcd1234", "abcd1234", svc + "/template/v1/items/abcd1234/download"},
      {svc + "/product/brindlemor/template?id=+&id=abcd1234", "Could not find a valid template ID in this URL.", ""},
      {svc + "/product/brindlemor/template?id=abcd1234", "abcd1234", svc + "/template/v1/items/abcd1234/download"},
      {svc + "/template/v1/items/abcd1234/download", "abcd1234", svc + "/template/v1/items/abcd1234/download"},
      {svc + "/template/v1/items/abcd1234.brindlemor", "abcd1234", svc + "/template/v1/items/abcd1234/download"},
      {svc + "/Product/brindlemor/template/abcd1234", "Could not find a valid template ID in this URL.", ""},
      {"http://localhost:5555/product/brindlemor/template/" + std::string(32, 'a'), std::string(32, 'a'),
       "http://localhost:5555/template/v1/items/" + std::string(32, 'a') + "/download"},
      {svc + "/product/brindlemor/template/" + std::string(33, 'a'), "Could not find a valid template ID in this URL.",
       ""},
      {"https://evil.example/product/brindlemor/template/abcd1234", "Only " + own + " template URLs are supported.",
       ""},
  };
  for (const auto& c : cases) {
    auto link = parse_template_link(c.link);
    if (c.download.empty()) {
      ASSERT_FALSE(link) << c.link;
      EXPECT_EQ(link.error(), c.id_or_error) << c.link;
    } else {
      ASSERT_TRUE(link) << c.link << ": " << link.error();
      EXPECT_EQ(link->id, c.id_or_error) << c.link;
      EXPECT_EQ(link->download_url, c.download) << c.link;
    }
  }
  ScopedEnv off{"BRINDLEMOR_TEMPLATE_BASE_URL", "https://evil.example"};
  EXPECT_EQ(parse_template_link("brindlemor://template/abcd1234").error(), "Template server host is not allowed.");
}

TEST(TemplateService, LinkRefusalsSpeakKoreanWhenTheWindowDoes) {
  ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  struct Case {
    std::string link;
    std::string want;
  };
  const Case cases[] = {
      {" ", "템플릿 웹 주소나 딥링크를 입력하세요."},
      {"abcd1234", "올바른 템플릿 주소 형식이 아닙니다."},
      {"brindlemor://bot/x", "지원하지 않는 Brindlemor 딥링크입니다."},
      {"brindlemor://template/x", "올바른 템플릿 ID가 들어 있지 않습니다."},
      {"https://evil.example/product/brindlemor/template/abcd1234",
       std::string(template_service_host()) + " 템플릿 주소만 불러올 수 있습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_template_link(c.link).error(), c.want) << c.link;
}

TEST(TemplateService, ChunkedBodiesDecodeOrNameTheirFault) {
  struct Case {
    std::string bytes;
    std::string want;
    bool ok;
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello", true},
      {"1A;ext=1\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", std::string(26, 'z'), true},
      {"3\r\nabc", "abc", true},  // no closing chunk: what came
      {"-1\r\nx\r\n", "Invalid chunked transfer encoding.", false},
      {"\r\nx", "Invalid chunked transfer encoding.", false},
      {"9\r\nabc\r\n", "Truncated chunked HTTP response.", false},
  };
  for (const auto& c : cases) {
    auto out = decode_chunked_body(c.bytes);
    EXPECT_EQ(out.has_value(), c.ok) << c.bytes;
    EXPECT_EQ(out ? *out : out.error(), c.want) << c.bytes;
  }
}

TEST(TemplateService, OneExchangeReadsTheReplyAsTheServerSentIt) {
  TemplateServiceStandIn service;
  ASSERT_NE(service.port(), 0);
  const std::string at = service.base() + "/template/v1/items/x/download?a=b#frag";
  struct Case {
    std::string reply;
    std::size_t limit;
    std::optional<int> status;
    std::string body_or_error;
  };
  const Case cases[] = {
      {"HTTP/1.1 404\r\n\r\nnope", 100, 404, "nope"},
      {"HTTP/1.1 abc Bad\r\n\r\n", 100, std::nullopt, "Missing HTTP status code."},
      {"HTTP/1.1 200 OK\r\nno end", 100, std::nullopt, "Malformed HTTP response from template server."},
      {raw(200, "Transfer-Encoding: gzip, chunked\r\n", "2\r\nok\r\n0\r\n\r\n"), 100, 200, "ok"},
      {raw(200, "Transfer-Encoding : chunked\r\n", "2\r\nok\r\n0\r\n\r\n"), 100, 200, "2\r\nok\r\n0\r\n\r\n"},
      {raw(200, "Content-Length: 2\r\n", "longer"), 100, 200, "longer"},
      {raw(301, "Location: http://127.0.0.1:1/\r\n", ""), 100, 301, ""},
      {raw(200, "", std::string(10, 'b')), 10, 200, std::string(10, 'b')},
      {raw(200, "", std::string(11, 'b')), 10, std::nullopt, "Template response exceeds the 4 MB limit."},
      {raw(200, "", std::string(17'000, 'b')), 10, std::nullopt, "response exceeded size limit"},
  };
  for (const auto& c : cases) {
    const std::size_t before = service.requests().size();
    service.answer_next_with(c.reply);
    auto got = template_http_request("GET", at, std::nullopt, std::nullopt, c.limit);
    EXPECT_EQ(service.requests().size(), before + 1) << "one request, no redirect followed: " << c.reply;
    if (c.status) {
      ASSERT_TRUE(got) << c.reply << ": " << got.error();
      EXPECT_EQ(got->status, *c.status) << c.reply;
      EXPECT_EQ(got->body, c.body_or_error) << c.reply;
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error(), c.body_or_error) << c.reply;
    }
  }
  const std::string sent = service.requests().back();
  EXPECT_TRUE(sent.starts_with("GET /template/v1/items/x/download?a=b HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(service.port()) +
                               "\r\nUser-Agent: Brindlemor\r\nAccept: application/json\r\nConnection: close\r\n\r\n"))
      << sent;

  const std::size_t before = service.requests().size();
  EXPECT_EQ(template_http_request("GET", "https://evil.example/", std::nullopt, std::nullopt, 10).error(),
            "Template server host is not allowed.");
  EXPECT_EQ(template_http_request("GET", "not a url", std::nullopt, std::nullopt, 10).error(), "Invalid URL");
  EXPECT_EQ(service.requests().size(), before);
  // A port where nothing listens.
  EXPECT_EQ(template_http_request("GET", "http://127.0.0.1:1/", std::nullopt, std::nullopt, 10).error(),
            "Could not connect to the template server.");
  EXPECT_NE(log_text().find("connect 127.0.0.1:1 failed: "), std::string::npos);
}

TEST(TemplateService, UploadsAndDownloadsRoundTripThroughTheService) {
  TemplateServiceStandIn service;
  ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", service.base().c_str()};
  const SystemTemplate team = system_templates(false)[1];
  auto share = upload_template(team);
  ASSERT_TRUE(share) << share.error();
  EXPECT_EQ(share->id, "tpl00001");
  EXPECT_EQ(share->ttl_seconds, 7'776'000);
  const std::string posted = service.requests().back();
  EXPECT_TRUE(posted.starts_with("POST /template/v1/upload HTTP/1.1\r\n")) << posted;
  EXPECT_NE(posted.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(log_text().find("uploaded template 'Product Team System' -> " + share->url + " (expires " +
                            share->expires_at_iso + ")"),
            std::string::npos);
  Json shown = uploaded_share_json(*share);
  EXPECT_EQ(shown.begin().key(), "id");
  EXPECT_EQ(shown.size(), 10u);

  // Web address, deep link and download address all bring the template back.
  testing::TempDir data;
  const SystemTemplate sent = *parse_template_payload(*template_compact_json(team));
  for (auto [kind, link] : {std::pair{"url", share->url}, {"url", share->deep_link}, {"code", share->download_url}}) {
    auto back = load_template_from_source(data.path(), kind, link);
    ASSERT_TRUE(back) << link << ": " << back.error();
    EXPECT_EQ(*back, sent) << link;
  }

  const std::string record =
      R"({"id":"abcd1234","url":"u","downloadUrl":"d","deepLink":"l","createdAt":1,"createdAtIso":"c","expiresAt":2,)"
      R"("expiresAtIso":"e","filename":"f")";
  struct Upload {
    std::string reply;
    std::string want;  // empty: success
  };
  const Upload uploads[] = {
      {raw(200, "", record + R"(,"ttlSeconds":5,"more":true})"), ""},
      {raw(413, "", R"({"error":"too big"})"), "HTTP 413: too big"},
      {raw(500, "", "<html>oops</html>"), "HTTP 500: Upload failed."},
      {raw(200, "", record + "}"), "Invalid response from template server: missing field `ttlSeconds`"},
      {raw(200, "", record + R"(,"ttlSeconds":"5"})"),
       "Invalid response from template server: invalid type for `ttlSeconds`, expected i64"},
      {raw(200, "", std::string(65'537, ' ')), "Template response exceeds the 4 MB limit."},
  };
  for (const auto& u : uploads) {
    service.answer_next_with(u.reply);
    auto got = upload_template(team);
    if (u.want.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->ttl_seconds, 5);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), u.want);
    }
  }

  struct Download {
    std::string reply;
    std::string want;
  };
  const Download downloads[] = {
      {raw(404, "", ""), "Template not found. It may have expired or been deleted."},
      {raw(410, "", ""), "This template expired after 90 days and has been deleted."},
      {raw(302, "Location: /elsewhere\r\n", ""), "Could not download the template from the web."},
      {raw(201, "", ""), "Could not download the template from the web."},
  };
  for (const auto& d : downloads) {
    service.answer_next_with(d.reply);
    auto got = download_template("brindlemor://template/tpl00001");
    ASSERT_FALSE(got) << d.reply;
    EXPECT_EQ(got.error(), d.want);
  }
  service.answer_next_with(raw(200, "", R"({"hello":1})"));
  auto not_template = download_template("brindlemor://template/tpl00001");
  ASSERT_FALSE(not_template);
  EXPECT_EQ(not_template.error(), parse_template_payload(R"({"hello":1})").error());

  const std::size_t before = service.requests().size();
  EXPECT_FALSE(download_template("https://evil.example/product/brindlemor/template/abcd1234"));
  EXPECT_EQ(service.requests().size(), before) << "a link off the allow-list connects nowhere";
}

TEST(TemplateService, AnOversizedTemplateIsRefusedBeforeAnyConnection) {
  TemplateServiceStandIn service;
  ScopedEnv base{"BRINDLEMOR_TEMPLATE_BASE_URL", service.base().c_str()};
  SystemTemplate big;
  big.meta.id = "big";
  big.meta.name = "Big";
  big.docs.push_back({"D", "", std::nullopt, false});
  const std::size_t shell = template_compact_json(big)->size();
  big.docs[0].content.assign(kTemplateMaxBytes - shell, 'x');
  ASSERT_EQ(template_compact_json(big)->size(), kTemplateMaxBytes);
  service.answer_next_with(raw(500, "", ""));
  EXPECT_EQ(upload_template(big).error(), "HTTP 500: Upload failed.") << "exactly 4 MB is sent";
  const std::size_t before = service.requests().size();
  big.docs[0].content += "x";
  EXPECT_EQ(upload_template(big).error(), "The template payload is too large (max 4 MB).");
  EXPECT_EQ(service.requests().size(), before);
}

}  // namespace
}  // namespace bm::templates
