/*
 * Reads one inbox message by UID and returns its display fields and readable text as JSON.
 * get_message opens a session and calls fetch_message, which opens INBOX, fetches the header and a
 * bounded part of the body, joins them and parses the result. The text may come from a message
 * nested inside, while sender, subject and date stay those of the outer one.
 */
#include "ferngrove/mail/message.hpp"

#include "ferngrove/mail/text.hpp"
#include "mime.hpp"
#include "request.hpp"

namespace ferngrove::mail {

namespace json = support::json;
using support::Err;
using support::Result;

Result<MailMessageRequest> read_message_request(const json::Value& v) {
  MailMessageRequest out;
  json::RecordShape shape;
  shape.expecting = "struct MailMessageRequest";
  shape.fields = detail::account_fields();
  shape.fields.push_back({"uid", true});
  FG_CHECK(json::read_record(v, shape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    // The first four indexes are the account fields; the one left is uid, appended after them.
    if (i < 4) return detail::read_account_field(out.account, i, fv);
    FG_TRY(out.uid, json::read_u32(fv));
    return support::ok_unit;
  }));
  return out;
}

json::Value to_json(const MailMessage& m) {
  json::Value out = json::Value::object();
  out.set("from", m.from);
  out.set("to", m.to);
  out.set("subject", m.subject);
  out.set("date", m.date);
  out.set("text", m.text);
  out.set("messageId", m.message_id);
  out.set("trackersBlocked", json::Value(static_cast<uint64_t>(m.trackers_blocked)));
  return out;
}

MailResult<MailMessage> fetch_message(Client& session, uint32_t uid) {
  // A UID has meaning only within an open mailbox, so this comes before the fetch. EXAMINE opens
  // it read-only, and the PEEK items leave the message unread.
  FG_TRY(MailboxInfo box, session.examine("INBOX"));
  (void)box;
  FG_TRY(std::vector<FetchItem> items,
         session.uid_fetch(std::to_string(uid), "(UID RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0.2097152>)"));
  const FetchItem* hit = nullptr;
  for (const FetchItem& f : items)
    if (f.uid && *f.uid == uid) {
      hit = &f;
      break;
    }
  // A UID that no longer exists yields no matching item rather than a failed command, so a missing
  // message is detected here.
  if (!hit || !hit->header) return Err{MailError::message("That message is no longer in the inbox.")};
  const std::string& h = *hit->header;
  std::string_view t = hit->text ? std::string_view(*hit->text) : std::string_view();
  // A server that ignores the partial fetch still gets only the window
  // shown, and the note says so whatever size it claims.
  bool overlong = t.size() > kBodyWindow;
  if (overlong) t = t.substr(0, kBodyWindow);
  // Text that just fills the window is complete if header and text add up to the reported size.
  // With a 3000-byte header, a size of 3000 plus the window means complete, and one byte more
  // means cut. Without a reported size it counts as cut.
  bool cut = overlong || (t.size() >= kBodyWindow && (!hit->size || static_cast<uint64_t>(h.size()) + t.size() <
                                                                         static_cast<uint64_t>(*hit->size)));
  std::string whole = join_header_body(h, t, cut);
  auto parsed = detail::ParsedMessage::parse(whole);
  if (!parsed) return Err{MailError::message("This message could not be read.")};
  MailMessage m;
  std::optional<detail::ParsedMessage> inner;
  // inner is filled when the text was taken from a nested message, and the tracker count below
  // depends on it, so this call has to come first.
  m.text = detail::readable_text_of(*parsed, inner);
  if (cut) m.text += kSizeNote;
  m.from = parsed->from();
  m.to = parsed->to();
  m.subject = parsed->subject();
  m.date = parsed->date_rfc3339().value_or("");
  m.message_id = message_id_of(h);
  // The images counted are those of the HTML whose text is shown.
  if (auto html = (inner ? *inner : *parsed).html_body()) m.trackers_blocked = count_trackers(*html);
  return m;
}

Result<json::Value> get_message(const MailState& state, const MailMessageRequest& request) {
  uint32_t uid = request.uid;
  return with_session<json::Value>(state, request.account, [&](Client& c) -> MailResult<json::Value> {
    FG_TRY(MailMessage m, fetch_message(c, uid));
    return to_json(m);
  });
}

}  // namespace ferngrove::mail
