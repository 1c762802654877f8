// Message text: headers, plain text from MIME bodies, HTML stripping and the
// tracking-image count. Every function here is pure and makes a bounded
// number of linear passes over its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferngrove::mail {

// Values of one header field in header order (folded lines joined by single
// spaces, encoded words left as they are).
std::vector<std::string> header_values(std::string_view header, std::string_view name);
// The Message-ID without angle brackets; empty when absent.
std::string message_id_of(std::string_view header);
// An address field value ("A <a@x>, b@y", groups too) as display text.
std::string format_address(std::string_view field_value);

// Header and a (possibly cut) body as one message buffer.
std::string join_header_body(std::string_view header, std::string_view body, bool cut);
// The message as plain text; empty when it cannot be parsed.
std::string readable_text(std::string_view message);
// HTML as text, read with libxml2's HTML parser (character references
// decoded the way it decodes them).
std::string strip_html(std::string_view html);

// Whether an image's width, height or style (lower case) make it invisible.
bool is_pixel(std::optional<std::string_view> width, std::optional<std::string_view> height,
              std::optional<std::string_view> style);
// Images in the HTML that are invisible pixels or point at a known tracker.
uint32_t count_trackers(std::string_view html);

// Whole words, joined by single spaces, cut to 200 characters with "…".
std::string snippet_of(std::string_view text);

// The compiled-in tracker host list.
const std::vector<std::string_view>& tracker_hosts();

}  // namespace ferngrove::mail
