// One message as plain text, with its tracking images counted. Passive like
// the inbox pages: EXAMINE and BODY.PEEK, at most 2 MiB of body.
#pragma once

#include <cstdint>
#include <string>

#include "ferngrove/mail/session.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::mail {

struct MailMessageRequest {
  MailAccountRequest account;
  uint32_t uid = 0;
};

struct MailMessage {
  std::string from;
  std::string to;
  std::string subject;
  std::string date;
  std::string text;
  std::string message_id;
  uint32_t trackers_blocked = 0;
};

inline constexpr size_t kBodyWindow = 2097152;
inline constexpr std::string_view kSizeNote = "\n\n[This message is too large to show in full here.]";

support::Result<MailMessageRequest> read_message_request(const support::json::Value& v);
support::json::Value to_json(const MailMessage& message);

MailResult<MailMessage> fetch_message(Client& session, uint32_t uid);

support::Result<support::json::Value> get_message(const MailState& state, const MailMessageRequest& request);

}  // namespace ferngrove::mail
