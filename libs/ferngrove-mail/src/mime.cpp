/*
 * Wraps GMime so that the rest of the mail code handles plain strings and optionals instead of
 * reference-counted objects. parse builds a message that ParsedMessage owns, and the accessors
 * read headers from it or walk its MIME tree for a body or a nested message. Pointers got from the
 * tree are borrowed and stay valid while the message lives, whereas strings that GMime allocates
 * are copied and freed here. Text passes through UTF-8 validation or repair before it is returned.
 */
#include "mime.hpp"

#include <gmime/gmime.h>

#include <cstdio>
#include <mutex>

#include "unicode.hpp"

namespace ferngrove::mail::detail {

// call_once makes the first caller initialise GMime while concurrent callers wait, so parse can
// call this on every use.
void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

void MessageDeleter::operator()(GMimeMessage* m) const {
  if (m) g_object_unref(m);
}

std::optional<ParsedMessage> ParsedMessage::parse(std::string_view bytes) {
  ensure_gmime();
  if (bytes.empty()) return std::nullopt;
  // The memory stream copies the bytes, so the caller's buffer need not outlive the parsed
  // message.
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so ours can be dropped at once; the same
  // goes for the parser after the message is built.
  g_object_unref(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (!msg) return std::nullopt;
  return ParsedMessage(msg);
}

namespace {

// Takes over a string allocated by GLib: copies it, frees it with g_free and maps null to empty.
// Passing a borrowed pointer here would free memory that GMime still uses.
std::string owned(char* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

// Text of a text part in UTF-8: GMime converts from the declared charset;
// undeclared 8-bit text goes through its legacy-charset guess.
std::string part_text(GMimeTextPart* part) {
  std::string text = owned(g_mime_text_part_get_text(part));
  if (is_valid_utf8(text)) return text;
  std::string guessed = owned(g_mime_utils_decode_8bit(nullptr, text.data(), text.size()));
  return to_valid_utf8(guessed);
}

// Walks the tree depth first and stops at the first text part of the wanted subtype that is not an
// attachment. A nested message is neither a multipart nor a text part, so its bodies are not
// searched; first_inner_message reaches those. The depth limit bounds recursion on deeply nested
// mail.
void find_body(GMimeObject* obj, const char* subtype, GMimeTextPart*& found, int depth) {
  if (found || !obj || depth > 64) return;
  if (GMIME_IS_MULTIPART(obj)) {
    GMimeMultipart* mp = GMIME_MULTIPART(obj);
    int n = g_mime_multipart_get_count(mp);
    for (int i = 0; i < n && !found; ++i) find_body(g_mime_multipart_get_part(mp, i), subtype, found, depth + 1);
    return;
  }
  if (!GMIME_IS_TEXT_PART(obj)) return;
  if (g_mime_part_is_attachment(GMIME_PART(obj))) return;
  GMimeContentType* ct = g_mime_object_get_content_type(obj);
  if (ct && g_mime_content_type_is_type(ct, "text", subtype)) found = GMIME_TEXT_PART(obj);
}

std::optional<std::string> body_of(GMimeMessage* msg, const char* subtype) {
  GMimeTextPart* part = nullptr;
  find_body(g_mime_message_get_mime_part(msg), subtype, part, 0);
  if (!part) return std::nullopt;
  return part_text(part);
}

// Writes "name <address>", or whichever of the two exists. An entry with neither returns before
// the separator is added, and first carries over between calls, so skipped entries leave no stray
// commas.
void append_address(std::string& out, InternetAddress* a, bool& first) {
  const char* raw_name = internet_address_get_name(a);
  std::string name(trim(raw_name ? raw_name : ""));
  const char* addr = INTERNET_ADDRESS_IS_MAILBOX(a) ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))
                                                    : nullptr;
  bool has_addr = addr && *addr;
  std::string piece;
  if (!name.empty() && has_addr) piece = name + " <" + addr + ">";
  else if (!name.empty()) piece = name;
  else if (has_addr) piece = addr;
  if (piece.empty()) return;
  if (!first) out += ", ";
  out += piece;
  first = false;
}

}  // namespace

std::string format_address_list(InternetAddressList* list) {
  std::string out;
  if (!list) return out;
  bool first = true;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // A group is replaced by its members and its own name is not shown, so an empty group adds
    // nothing.
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
      int m = members ? internet_address_list_length(members) : 0;
      for (int j = 0; j < m; ++j) append_address(out, internet_address_list_get_address(members, j), first);
    } else {
      append_address(out, a, first);
    }
  }
  return to_valid_utf8(out);
}

std::string ParsedMessage::from() const { return format_address_list(g_mime_message_get_from(msg_.get())); }
std::string ParsedMessage::to() const { return format_address_list(g_mime_message_get_to(msg_.get())); }

std::string ParsedMessage::first_from_address() const {
  InternetAddressList* list = g_mime_message_get_from(msg_.get());
  int n = list ? internet_address_list_length(list) : 0;
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    // The first mailbox settles the result, even when its address is missing. For a group, only
    // its first member is considered; an empty group moves the search on to the next entry.
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      return addr ? to_valid_utf8(addr) : std::string();
    }
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
    if (members && internet_address_list_length(members) > 0) {
      InternetAddress* m = internet_address_list_get_address(members, 0);
      if (INTERNET_ADDRESS_IS_MAILBOX(m)) {
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(m));
        return addr ? to_valid_utf8(addr) : std::string();
      }
    }
  }
  return {};
}

std::string ParsedMessage::subject() const {
  const char* s = g_mime_message_get_subject(msg_.get());
  return s ? to_valid_utf8(s) : std::string();
}

std::optional<std::string> ParsedMessage::date_rfc3339() const {
  // The GDateTime belongs to the message, so it is not released here.
  GDateTime* dt = g_mime_message_get_date(msg_.get());
  if (!dt) return std::nullopt;
  long long offset_min = g_date_time_get_utc_offset(dt) / G_TIME_SPAN_MINUTE;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(dt),
                g_date_time_get_month(dt), g_date_time_get_day_of_month(dt), g_date_time_get_hour(dt),
                g_date_time_get_minute(dt), g_date_time_get_second(dt));
  std::string out = buf;
  if (offset_min == 0) return out + "Z";
  char sign = offset_min < 0 ? '-' : '+';
  // The sign is split off first because dividing a negative offset would put a minus in both
  // halves. An offset of -210 minutes becomes 210, then "-03:30".
  long long a = offset_min < 0 ? -offset_min : offset_min;
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, a / 60, a % 60);
  return out + buf;
}

namespace {

// The first message held in a message's own parts, forwarded or attached.
GMimeMessage* first_inner(GMimeObject* obj, int depth) {
  if (!obj || depth > 64) return nullptr;
  // The search ends at the nested message itself and does not look inside it. A part that holds no
  // message gives null, and the caller's loop goes on to the next sibling.
  if (GMIME_IS_MESSAGE_PART(obj)) return g_mime_message_part_get_message(GMIME_MESSAGE_PART(obj));
  if (!GMIME_IS_MULTIPART(obj)) return nullptr;
  GMimeMultipart* mp = GMIME_MULTIPART(obj);
  int n = g_mime_multipart_get_count(mp);
  for (int i = 0; i < n; ++i)
    if (GMimeMessage* m = first_inner(g_mime_multipart_get_part(mp, i), depth + 1)) return m;
  return nullptr;
}

}  // namespace

std::optional<ParsedMessage> ParsedMessage::first_inner_message() const {
  GMimeMessage* inner = first_inner(g_mime_message_get_mime_part(msg_.get()), 0);
  if (!inner) return std::nullopt;
  // The nested message is borrowed from the outer one, and ParsedMessage drops a reference when
  // destroyed. Taking one here balances that and lets the result outlive the outer message.
  g_object_ref(inner);
  return ParsedMessage(inner);
}

std::optional<std::string> ParsedMessage::text_body() const { return body_of(msg_.get(), "plain"); }
std::optional<std::string> ParsedMessage::html_body() const { return body_of(msg_.get(), "html"); }

}  // namespace ferngrove::mail::detail
