/*
 * Builds one page of the inbox, newest message first, and turns it into JSON. list_inbox clamps
 * the page size, then runs list_page inside a mail session. list_page opens INBOX, picks messages
 * by sequence number for the first page or by a UID search below a cursor for older ones, and
 * fetches their headers. summarize turns a fetched item into a list row, and a second fetch of the
 * text beginnings adds snippets to those rows, matched by UID. INBOX must be opened before the
 * searches and fetches, since their numbers refer to the open mailbox.
 */
#include "ferngrove/mail/inbox.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "ferngrove/mail/text.hpp"
#include "ferngrove/support/ascii.hpp"
#include "mime.hpp"
#include "request.hpp"
#include "unicode.hpp"

namespace ferngrove::mail {

namespace json = support::json;
using support::Err;
using support::Result;

Result<MailListRequest> read_list_request(const json::Value& v) {
  MailListRequest out;
  json::RecordShape shape;
  shape.expecting = "struct MailListRequest";
  shape.fields = detail::account_fields();
  shape.fields.push_back({"limit", false});
  shape.fields.push_back({"beforeUid", false});
  auto optional_u32 = [](const json::Value& fv, std::optional<uint32_t>& into) -> support::Status<> {
    // An explicit null clears the value, which leaves the same state as a field that was not sent.
    if (fv.is_null()) {
      into.reset();
      return support::ok_unit;
    }
    FG_TRY(into, json::read_u32(fv));
    return support::ok_unit;
  };
  FG_CHECK(json::read_record(v, shape, [&](size_t i, const json::Value& fv) -> support::Status<> {
    // The index follows the order of shape.fields: 0 to 3 belong to the account, 4 is limit and 5
    // is beforeUid. Reordering or inserting fields above means changing these tests too.
    if (i < 4) return detail::read_account_field(out.account, i, fv);
    return optional_u32(fv, i == 4 ? out.limit : out.before_uid);
  }));
  return out;
}

json::Value to_json(const MailListPage& page) {
  json::Value messages = json::Value::array();
  for (const MailSummary& s : page.messages) {
    json::Value m = json::Value::object();
    m.set("uid", json::Value(static_cast<uint64_t>(s.uid)));
    m.set("from", s.from);
    m.set("fromAddress", s.from_address);
    m.set("messageId", s.message_id);
    m.set("isList", s.is_list);
    m.set("isBulk", s.is_bulk);
    m.set("subject", s.subject);
    m.set("date", s.date);
    m.set("snippet", s.snippet);
    m.set("seen", s.seen);
    messages.push(std::move(m));
  }
  json::Value out = json::Value::object();
  out.set("messages", std::move(messages));
  out.set("total", json::Value(static_cast<uint64_t>(page.total)));
  out.set("uidValidity", page.uid_validity ? json::Value(static_cast<uint64_t>(*page.uid_validity)) : json::Value());
  out.set("hasOlder", page.has_older);
  return out;
}

// No limit gives 30, 0 becomes 1 and 500 becomes 100. The lower bound matters to list_page, whose
// limit - 1 would wrap around on 0.
uint32_t page_limit(std::optional<uint32_t> limit) {
  if (!limit) return 30;
  return std::clamp<uint32_t>(*limit, 1, 100);
}

std::vector<uint32_t> newest_uids(std::vector<uint32_t> uids, uint32_t before) {
  // The cursor is exclusive, so the message at before is dropped too: it was already shown on the
  // page that supplied it.
  std::erase_if(uids, [&](uint32_t u) { return u >= before; });
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

// Writes UIDs as a compact IMAP set, newest first: {3, 7, 9, 8, 8} becomes "7:9,3". Duplicates go
// first, because a repeated number would break a run. Empty input gives an empty string, which is
// not a valid set, so list_page checks for UIDs before calling.
std::string uid_set(std::vector<uint32_t> uids) {
  std::sort(uids.begin(), uids.end(), std::greater<>());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  std::string out;
  for (size_t i = 0; i < uids.size();) {
    // The list descends, so i is the high end of a run and j moves on to its low end; that is why
    // j is printed before i.
    size_t j = i;
    while (j + 1 < uids.size() && uids[j + 1] + 1 == uids[j]) ++j;
    if (!out.empty()) out.push_back(',');
    if (j == i) out += std::to_string(uids[i]);
    else out += std::to_string(uids[j]) + ":" + std::to_string(uids[i]);
    i = j + 1;
  }
  return out;
}

bool is_list_mail(std::string_view header) {
  return !header_values(header, "List-Id").empty() || !header_values(header, "List-Unsubscribe").empty();
}

bool is_bulk_mail(std::string_view header) {
  for (const std::string& v : header_values(header, "Precedence")) {
    std::string p = support::ascii::lower(detail::trim(v));
    if (p == "bulk" || p == "list" || p == "junk") return true;
  }
  for (const std::string& v : header_values(header, "Auto-Submitted")) {
    // Parameters after the semicolon are cut off, so "auto-replied; x=y" is compared as
    // "auto-replied". Without a semicolon, find returns npos and substr keeps the whole value.
    std::string_view head = std::string_view(v).substr(0, v.find(';'));
    std::string a = support::ascii::lower(detail::trim(head));
    if (!a.empty() && a != "no") return true;
  }
  return false;
}

// Turns an IMAP date such as "7-Mar-2024 09:05:03 +0530" into "2024-03-07T09:05:03+05:30". The
// time stays in its own zone; nothing is converted to UTC. Text that does not fit the pattern
// gives no value.
std::optional<std::string> internal_date_rfc3339(std::string_view d) {
  // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string s(detail::trim(d));
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0, zone = 0;
  char mon[4] = {};
  char sign = 0;
  int consumed = 0;
  // %n is not counted in the result, so a full match returns 8. Comparing consumed with the length
  // rejects trailing text. %3c writes no terminator, which is why mon is zeroed and read with an
  // explicit length.
  if (std::sscanf(s.c_str(), "%d-%3c-%d %d:%d:%d %c%4d%n", &day, mon, &year, &hh, &mm, &ss, &sign, &zone,
                  &consumed) != 8 ||
      static_cast<size_t>(consumed) != s.size() || (sign != '+' && sign != '-'))
    return std::nullopt;
  std::string m = support::ascii::lower(std::string_view(mon, 3));
  auto it = std::find(std::begin(months), std::end(months), m);
  // A second of 60 is let through for leap seconds. The day is checked against 31 whatever the
  // month.
  if (it == std::end(months) || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 0 || year > 9999)
    return std::nullopt;
  char buf[96];
  // The zone was read as one decimal number, so 0530 arrives as 530 and splits into 5 and 30.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year,
                static_cast<int>(it - std::begin(months)) + 1, day, hh, mm, ss, sign, zone / 100, zone % 100);
  return std::string(buf);
}

namespace {

constexpr std::string_view kPageItems = "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";
constexpr std::string_view kSnippetItems = "(UID BODY.PEEK[TEXT]<0.12288>)";
constexpr size_t kSnippetWindow = 12288;

// The caller must have checked that f.uid is set, as it is dereferenced here without a test.
MailSummary summarize(const FetchItem& f) {
  MailSummary s;
  s.uid = *f.uid;
  if (f.flags)
    s.seen = std::any_of(f.flags->begin(), f.flags->end(),
                         [](const std::string& fl) { return support::ascii::lower(fl) == "\\seen"; });
  std::optional<std::string> date;
  if (f.header) {
    std::string block = join_header_body(*f.header, "", false);
    if (auto parsed = detail::ParsedMessage::parse(block)) {
      s.from = parsed->from();
      s.from_address = support::ascii::lower(detail::trim(parsed->first_from_address()));
      s.subject = parsed->subject();
      date = parsed->date_rfc3339();
    }
    // These three work on the raw header, so they are filled in even when the parser refuses the
    // message.
    s.is_list = is_list_mail(*f.header);
    s.is_bulk = is_bulk_mail(*f.header);
    s.message_id = message_id_of(*f.header);
  }
  // The server's arrival date stands in when the message has no usable Date header; if both fail,
  // the date is an empty string.
  if (!date && f.internal_date) date = internal_date_rfc3339(*f.internal_date);
  s.date = date.value_or("");
  return s;
}

MailListPage empty_page(uint32_t total, std::optional<uint32_t> validity) {
  MailListPage p;
  p.total = total;
  p.uid_validity = validity;
  return p;
}

}  // namespace

MailResult<MailListPage> list_page(Client& session, uint32_t limit, std::optional<uint32_t> before) {
  FG_TRY(MailboxInfo box, session.examine("INBOX"));
  const uint32_t e = box.exists;
  if (e == 0) return empty_page(0, box.uid_validity);

  std::vector<FetchItem> fetched;
  bool has_older = false;
  if (!before) {
    // Sequence numbers run from 1 to e, oldest to newest. With 100 messages and a limit of 30, lo
    // is 71 and 71:100 is fetched; with 20 messages lo is 1, so nothing older remains.
    uint32_t lo = e > limit - 1 ? e - (limit - 1) : 1;
    FG_TRY(fetched, session.fetch(std::to_string(lo) + ":" + std::to_string(e), kPageItems));
    has_older = lo >= 2;
  } else {
    const uint32_t b = *before;
    if (b < 2) return empty_page(e, box.uid_validity);
    // UIDs can have wide gaps, so the search starts with a window below the cursor and widens it
    // until more than limit are found or UID 1 is reached. With b at 50000 and a limit of 30, the
    // windows start at 48000, then 34000, then 1.
    uint64_t t = std::max<uint64_t>(static_cast<uint64_t>(limit) * 4, 2000);
    std::vector<uint32_t> found;
    for (;;) {
      uint32_t lo = t >= b ? 1 : static_cast<uint32_t>(b - t);
      FG_TRY(found, session.uid_search("UID " + std::to_string(lo) + ":" + std::to_string(b - 1)));
      if (found.size() > limit || lo == 1) break;
      // UINT32_MAX is at least as large as b, so the next round has lo at 1 and the loop ends.
      t = t >= 536870912 ? UINT32_MAX : t * 8;
    }
    std::vector<uint32_t> uids = newest_uids(std::move(found), b);
    // This must be read before the resize, since the surplus UIDs are the evidence that older mail
    // exists.
    has_older = uids.size() > limit;
    if (uids.size() > limit) uids.resize(limit);
    if (uids.empty()) return empty_page(e, box.uid_validity);
    FG_TRY(fetched, session.uid_fetch(uid_set(uids), kPageItems));
  }

  std::vector<MailSummary> summaries;
  std::map<uint32_t, std::string> headers;
  for (const FetchItem& f : fetched) {
    // A server may send FETCH data that was not asked for. Items without a UID cannot be matched
    // to a snippet later, and those at or past the cursor belong to a newer page.
    if (!f.uid || (before && *f.uid >= *before)) continue;
    summaries.push_back(summarize(f));
    if (f.header) headers[*f.uid] = *f.header;
  }

  if (!summaries.empty()) {
    std::vector<uint32_t> uids;
    for (const MailSummary& s : summaries) uids.push_back(s.uid);
    auto bodies = session.uid_fetch(uid_set(uids), kSnippetItems);
    if (bodies.ok()) {
      for (const FetchItem& f : *bodies) {
        if (!f.uid || !f.text) continue;
        auto h = headers.find(*f.uid);
        if (h == headers.end()) continue;
        auto s = std::find_if(summaries.begin(), summaries.end(), [&](const MailSummary& m) { return m.uid == *f.uid; });
        if (s == summaries.end()) continue;
        // A server may send more than the window asked for; the rest is not read.
        std::string_view text = std::string_view(*f.text).substr(0, kSnippetWindow);
        // Text that fills the window may go on beyond it, so it is treated as cut even if it
        // happens to end exactly there.
        bool cut = text.size() >= kSnippetWindow;
        s->snippet = snippet_of(readable_text(join_header_body(h->second, text, cut)));
      }
    } else {
      // Snippets are optional: when the server answers NO or BAD, the page goes out without them.
      // Other kinds of error fail the whole request.
      ImapErrorKind k = bodies.error().kind;
      if (k != ImapErrorKind::Bad && k != ImapErrorKind::No) return Err{MailError(std::move(bodies).error())};
    }
  }

  // Fetch replies may come in a different order from the set requested, so the newest-first order
  // is established here.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const MailSummary& a, const MailSummary& b) { return a.uid > b.uid; });
  MailListPage page;
  page.messages = std::move(summaries);
  page.total = e;
  page.uid_validity = box.uid_validity;
  page.has_older = has_older;
  return page;
}

Result<json::Value> list_inbox(const MailState& state, const MailListRequest& request) {
  uint32_t limit = page_limit(request.limit);
  auto before = request.before_uid;
  return with_session<json::Value>(state, request.account, [&](Client& c) -> MailResult<json::Value> {
    FG_TRY(MailListPage page, list_page(c, limit, before));
    return to_json(page);
  });
}

}  // namespace ferngrove::mail
