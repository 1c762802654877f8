// Inbox pages: summaries of the newest messages, or of those below a UID the
// front end already shows. Strictly passive: EXAMINE and BODY.PEEK only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ferngrove/mail/session.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::mail {

struct MailListRequest {
  MailAccountRequest account;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> before_uid;
};

struct MailSummary {
  uint32_t uid = 0;
  std::string from;
  std::string from_address;
  std::string message_id;
  bool is_list = false;
  bool is_bulk = false;
  std::string subject;
  std::string date;
  std::string snippet;
  bool seen = false;
};

struct MailListPage {
  std::vector<MailSummary> messages;
  uint32_t total = 0;
  std::optional<uint32_t> uid_validity;
  bool has_older = false;
};

// The JSON reader's message on failure ("missing field `host`", ...).
support::Result<MailListRequest> read_list_request(const support::json::Value& v);
support::json::Value to_json(const MailListPage& page);

// absent -> 30, 0 -> 1, above 100 -> 100.
uint32_t page_limit(std::optional<uint32_t> limit);
MailResult<MailListPage> list_page(Client& session, uint32_t limit, std::optional<uint32_t> before);
std::vector<uint32_t> newest_uids(std::vector<uint32_t> uids, uint32_t before);
std::string uid_set(std::vector<uint32_t> uids);

// Marks from the raw header block.
bool is_list_mail(std::string_view header);
bool is_bulk_mail(std::string_view header);
// "17-Jul-1996 02:44:25 -0700" as RFC 3339 with a numeric offset.
std::optional<std::string> internal_date_rfc3339(std::string_view internal_date);

// The whole command: the page as JSON, or the user's text. Blocks on the
// network; run it on the pool for blocking work.
support::Result<support::json::Value> list_inbox(const MailState& state, const MailListRequest& request);

}  // namespace ferngrove::mail
