// The one HTML-to-text converter of mail bodies and the preview snippet. It removes
// tags character by character rather than parsing HTML, and adds no line breaks.
#pragma once
#include <string>
#include <string_view>

namespace bm::mail {

// Tags become blanks, style and script content is dropped, six entities are decoded.
std::string decode_html_entities(std::string_view html);
// At most 180 characters of the body text (or of the HTML's text when the body is
// blank), white space runs collapsed to single blanks.
std::string make_snippet(std::string_view body_text, std::string_view body_html);

}  // namespace bm::mail
