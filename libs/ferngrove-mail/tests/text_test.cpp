/*
 * Pins down the exact output of the mail text functions: HTML to text, tracker counting, header
 * parsing, body selection, snippets, UID sets, dates, and the JSON requests and replies. The
 * functions get literal input and their results are compared with literal output, so no mail
 * server is involved. The tests share no state and can run in any order. Many of them loop over a
 * local table of cases and stream the input or a label into the failure message, which tells the
 * rows apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ferngrove/mail/inbox.hpp"
#include "ferngrove/mail/message.hpp"
#include "ferngrove/mail/text.hpp"

using namespace ferngrove::mail;
namespace json = ferngrove::support::json;

// Block ends become line breaks, with a blank line between paragraphs and one space between table
// cells. Runs of breaks are capped at one blank line, so three <br> give the same "\n\n" as two
// paragraphs. A script, style or comment that is never closed swallows the rest of the input.
TEST(StripHtml, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<p>Hello&nbsp;<b>World</b></p><p>Second</p>", "Hello World\n\nSecond"},
      {"<table><tr><td>A</td><td>B</td></tr></table>", "A B"},
      {"x<script>alert(1)</SCRIPT>y", "xy"},
      {"x<style>p{}", "x"},
      {"a<!-- hidden", "a"},
      {"one<br><br><br>two", "one\n\ntwo"},
      {"<!DOCTYPE html><html><head><title>T</title></head><body>Hi</body></html>", "Hi"},
      {"a<!-- c -->b", "ab"},
      {"<div>  lots   of\t space </div>", "lots of space"},
      // Raw text ends only at its own end tag, as in a browser.
      {"x<STYLE type=x>a</StYlEs>y", "x"},
      // A "<" that starts no tag is text.
      {"5 < 6", "5 < 6"},
      {"a < b and c<d", "a < b and c"},  // "<d" opens a tag the input ends in
      // A ">" inside a quoted attribute value ends nothing.
      {"<img alt=\"x>y\" src=\"https://x.test/p.gif\" width=1>after", "after"},
      // The head ends where the body starts, with or without its end tag.
      {"<html><head><title>T</title><body>Hello</body></html>", "Hello"},
      {"<title>Newsletter</title><p>Hi there", "Hi there"},
      // Character references are decoded once, named ones as HTML knows them.
      {"&lt;p&gt; &amp;lt; &#65;&#x42;&#X43; &copy; AT&T; more &verylongname;",
       "<p> &lt; ABC \xC2\xA9 AT&T; more &verylongname;"},
      // The body is UTF-8 already, whatever a meta tag claims.
      {"<meta charset=\"iso-8859-1\"><p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

// Deep nesting and long attribute lists are where the parser would turn
// quadratic; past the bounds the text still comes through in order.
TEST(StripHtml, BoundsKeepTheText) {
  // Opens 2000 nested elements, then sends 3000 end tags that match none of them.
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<div><span>";
  deep += "bottom";
  for (int i = 0; i < 3000; ++i) deep += "</x>";
  deep += "<p>after</p>";
  EXPECT_EQ(strip_html(deep), "bottom\nafter");

  std::string flood = "<p>before</p><img";
  for (int i = 0; i < 5000; ++i) flood += " a" + std::to_string(i);
  flood += "><p>after</p>";
  // The expected text stops at the tag with 5000 attributes: the paragraph in front of it
  // survives, the one after it does not.
  EXPECT_EQ(strip_html(flood), "before");
  // The explicit length 17 keeps the NUL inside the string, since a plain literal would end there.
  // The NUL comes out as U+FFFD on a line of its own.
  EXPECT_EQ(strip_html(std::string("<p>x</p>\0<p>y</p>", 17)), "x\n\xEF\xBF\xBD\ny");
}

// An image counts when its source is remote (http, https or "//") and it is either tiny or served
// from a listed host. Tiny means a width or height of 0 or 1, as an attribute or in the style, or
// display: none; "1 px" passes, while "1.0", "0%" and "00" do not. A host matches itself and its
// subdomains at a dot, so open.list-manage.com counts and evillist-manage.com does not. A port or
// query after the host is ignored.
TEST(Trackers, Count) {
  struct Case {
    const char* html;
    uint32_t n;
  } cases[] = {
      {"<img src='https://x.test/a.gif' width=1 height=1>", 1},
      {"<img src='https://x.test/a.gif' style='display: none'>", 1},
      {"<img src='https://x.test/a.gif' width=120>", 0},
      {"<img src='https://open.list-manage.com/t.gif' width=120>", 1},
      {"<img src='https://list-manage.com/t.gif' width=120>", 1},
      {"<img src='https://evillist-manage.com/t.gif' width=120>", 0},
      {"<img src='cid:logo' width=1>", 0},
      {"<img src='/local.gif' width=0>", 0},
      {"<IMG SRC='HTTPS://X.TEST/A.GIF' WIDTH=0>", 1},
      {"<image src='https://x.test/a.gif' width=1>", 0},
      {"<imgx src='https://x.test/a.gif' width=1>", 0},
      {"<img src='https://x.test/a.gif' style='width:0'>", 1},
      {"<img src='https://x.test/a.gif' style='width:00'>", 0},
      {"<img src='https://x.test/a.gif' style='max-width:0px'>", 1},
      {"<img src='//x.test/a.gif' width='1 px'>", 1},
      {"<img src='https://x.test/a.gif' width='1.0'>", 0},
      {"<img src='https://x.test/a.gif' width='0%'>", 0},
      {"<img src='https://mailtrack.io:443/t' width=300><img src='http://a.sendgrid.net?x' >", 2},
      {"<img data-src='https://x.test/a.gif' src='cid:x' width=1>", 0},
      {"<img srcset='https://x.test/a.gif' width=1>", 0},
      {"<img src = ' https://x.test/a.gif ' alt=x width=1>", 1},
      {"<img src=https://x.test/a.gif width=1 />", 1},
      {"<img src=https://x.test/a.gif width=1/>", 0},  // an unquoted value takes the "/"
      {"<img src='https://x.test/a.gif' height=\"&#49;\">", 1},
      // An attribute value holding ">" no longer hides what follows it.
      {"<img alt=\"x>y\" src=\"https://x.test/p.gif\" width=1>", 1},
      {"<!-- <img src='https://x.test/a.gif' width=1> --><script>'<img src=\"https://x.test/b\" width=0>'</script>",
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_trackers(c.html), c.n) << c.html;
}

TEST(Headers, ValuesAndIds) {
  // The last Subject line follows the blank line and so belongs to the body; no lookup may return
  // it.
  std::string h =
      "Subject: one\r\n"
      "List-Unsubscribe:\r\n"
      "X-Long: a\r\n"
      "   b\r\n"
      "\tc\r\n"
      "Message-ID: << abc@x >>\r\n"
      "subject:  two \r\n"
      "\r\n"
      "Subject: body\r\n";
  EXPECT_EQ(header_values(h, "SUBJECT"), (std::vector<std::string>{"one", "two"}));
  // Folded lines are joined with one space each, whatever indent they had.
  EXPECT_EQ(header_values(h, "x-long"), (std::vector<std::string>{"a b c"}));
  EXPECT_EQ(message_id_of(h), "abc@x");
  // The List-Unsubscribe line has no value, so its presence alone marks list mail.
  EXPECT_TRUE(is_list_mail(h));
  EXPECT_EQ(message_id_of("From: a\r\n"), "");
}

// Precedence is compared without regard to case or surrounding spaces. For Auto-Submitted, the
// value is cut at the ";" and anything left other than "no" is bulk, even an unknown word like
// "x". The row ";x" leaves an empty value, which is not bulk.
TEST(Headers, BulkMarks) {
  struct Case {
    const char* header;
    bool bulk;
  } cases[] = {
      {"Precedence:  Bulk \r\n", true},   {"Precedence: list\r\n", true},
      {"Precedence: first-class\r\n", false}, {"Auto-Submitted: no\r\n", false},
      {"Auto-Submitted: auto-replied\r\n", true}, {"Auto-Submitted: x\r\n", true},
      {"Auto-Submitted: ;x\r\n", false},  {"Auto-Submitted: No; reason\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bulk_mail(c.header), c.bulk) << c.header;
}

TEST(Headers, FormatAddress) {
  EXPECT_EQ(format_address("Ann Example <Ann@Example.test>, bob@x.test"), "Ann Example <Ann@Example.test>, bob@x.test");
  // A group loses its name and closing ";" and only its members are listed.
  EXPECT_EQ(format_address("Team: a@x.test, B <b@x.test>;"), "a@x.test, B <b@x.test>");
  // The encoded word is base64 of UTF-8 bytes and is decoded into the display name; the address
  // stays as written.
  EXPECT_EQ(format_address("=?UTF-8?B?SsO2cmc=?= <j@x.test>"), "J\xC3\xB6rg <j@x.test>");
}

// A header that already ends in a blank line, CRLF or bare LF, is joined as it is; otherwise one
// CRLF is added, so "A" gets a line end but no blank line. The last argument says the body was cut
// short: its unfinished last line is dropped, as "part" is here, unless that would leave nothing,
// as with "nolf".
TEST(Bodies, JoinHeaderBody) {
  EXPECT_EQ(join_header_body("A: b\r\n\r\n", "x", false), "A: b\r\n\r\nx");
  EXPECT_EQ(join_header_body("A: b\r\n", "x", false), "A: b\r\n\r\nx");
  EXPECT_EQ(join_header_body("A: b\n\n", "x", false), "A: b\n\nx");
  EXPECT_EQ(join_header_body("A", "x", false), "A\r\nx");
  EXPECT_EQ(join_header_body("A: b\r\n\r\n", "l1\nl2\npart", true), "A: b\r\n\r\nl1\nl2\n");
  EXPECT_EQ(join_header_body("A: b\r\n\r\n", "nolf", true), "A: b\r\n\r\nnolf");
}

TEST(Bodies, ReadableText) {
  // A plain part is read as HTML only when it starts like a document;
  // markers further in are the writer's own text and are kept.
  for (const auto& [body, text] : std::vector<std::pair<std::string, std::string>>{
           {"  <div>Hello <br> world</div> \r\n", "Hello\nworld"},
           {"<!DOCTYPE html><html><body><p>Hi</p></body></html>", "Hi"},
           {"  Hello <br> world \r\n", "Hello <br> world"},
           {"if (a<b && c>d) return;\r\nuse <p> for paragraphs, <div for blocks", "if (a<b && c>d) return;\r\nuse <p> for paragraphs, <div for blocks"}})
    EXPECT_EQ(readable_text("Subject: x\r\n\r\n" + body), text) << body;
  // Plain text loses only its outer white space; inner spaces, blank lines and CRLF stay.
  EXPECT_EQ(readable_text("Subject: x\r\n\r\n  a < b  \r\n\r\n c\r\n"), "a < b  \r\n\r\n c");
  // The only part is HTML, so the text must pass through quoted-printable, then ISO-8859-1, then
  // tag removal. The bytes FC and DF become the two-byte UTF-8 forms C3 BC and C3 9F.
  std::string alt =
      "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=B\r\n\r\n"
      "--B\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>Gr=FC=DFe</p>\r\n--B--\r\n";
  // The literal is split because "\x9Fe" would take the "e" as another hex digit.
  EXPECT_EQ(readable_text(alt), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(readable_text(""), "");
}

// Messages whose text sits somewhere other than a first, filled plain part.
TEST(Bodies, ReadableTextFindsTheText) {
  // Left without a Content-Type and without the closing blank line, so that each case can add its
  // own.
  const std::string head = "From: a@x.test\r\nMIME-Version: 1.0\r\n";
  // A complete inner message. Its words are the expected result only where the outer message has
  // no text of its own.
  const std::string forwarded =
      "From: b@y.test\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\nThe forwarded words.\r\n";
  struct Case {
    const char* what;
    std::string message;
    const char* text;
  } cases[] = {
      {"empty plain part beside HTML",
       head + "Content-Type: multipart/alternative; boundary=B\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\n"
              "\r\n--B\r\nContent-Type: text/html\r\n\r\n<p>Only here</p>\r\n--B--\r\n",
       "Only here"},
      {"only a forwarded message", head + "Content-Type: message/rfc822\r\n\r\n" + forwarded,
       "The forwarded words."},
      {"forwarded as an attachment, no note",
       head + "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: message/rfc822\r\n"
              "Content-Disposition: attachment\r\n\r\n" + forwarded + "--M--\r\n",
       "The forwarded words."},
      {"a note of its own wins",
       head + "Content-Type: multipart/mixed; boundary=M\r\n\r\n--M\r\nContent-Type: text/plain\r\n\r\nSee below."
              "\r\n--M\r\nContent-Type: message/rfc822\r\n\r\n" + forwarded + "--M--\r\n",
       "See below."},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_text(c.message), c.text) << c.what;
}

// The limit counts characters, not bytes, and an ellipsis is added only when something was cut.
TEST(Snippets, CutAt200Characters) {
  std::string exact(200, 'a');
  EXPECT_EQ(snippet_of(exact), exact);
  // This is 202 characters long. The cut at 200 would end in the space, which is dropped, so 199
  // letters stand before the ellipsis.
  std::string over = std::string(199, 'a') + " bc";
  EXPECT_EQ(snippet_of(over), std::string(199, 'a') + "\u2026");
  std::string wide;
  // 250 two-byte characters; the snippet keeps 200 of them, which is 400 bytes.
  for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";
  std::string expect;
  for (int i = 0; i < 200; ++i) expect += "\xC3\xA9";
  EXPECT_EQ(snippet_of(wide), expect + "\u2026");
  // Any run of white space becomes one space, including the three-byte em space U+2003.
  EXPECT_EQ(snippet_of("  a \n\t b\xE2\x80\x83" "c  "), "a b c");
}

TEST(Pages, UidSetAndNewest) {
  // Input may be unsorted and hold duplicates. The sorted values 3, 5, 6, 7, 9 are written newest
  // first, while each range still runs from low to high.
  EXPECT_EQ(uid_set({7, 5, 6, 3, 9, 9}), "9,5:7,3");
  EXPECT_EQ(uid_set({10, 11, 12, 20}), "20,10:12");
  EXPECT_EQ(uid_set({42}), "42");
  EXPECT_EQ(uid_set({}), "");
  // The second argument is an upper bound, so 12 is left out; the rest comes back newest first
  // without the repeated 9.
  EXPECT_EQ(newest_uids({5, 9, 3, 9, 12}, 10), (std::vector<uint32_t>{9, 5, 3}));
  // No limit means 30; a given one is clamped to the range 1 to 100.
  EXPECT_EQ(page_limit(std::nullopt), 30u);
  EXPECT_EQ(page_limit(0), 1u);
  EXPECT_EQ(page_limit(500), 100u);
  EXPECT_EQ(page_limit(42), 42u);
}

// The offset is kept and only gains a colon; the time is not shifted to UTC. A day padded with a
// space, as in " 1-Jan", gets a leading zero.
TEST(Pages, InternalDate) {
  EXPECT_EQ(internal_date_rfc3339("17-Jul-1996 02:44:25 -0700"), "1996-07-17T02:44:25-07:00");
  EXPECT_EQ(internal_date_rfc3339(" 1-Jan-2020 00:00:00 +0000"), "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(internal_date_rfc3339("garbage"), std::nullopt);
}

namespace {
// ASSERT cannot be used in a function that returns a value, so a parse failure is recorded with
// EXPECT and a default Value is returned for the test to go on with.
json::Value parse(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}
}  // namespace

TEST(Requests, ListRequest) {
  // An unknown key is ignored, a null limit counts as absent, and the host keeps its spaces and
  // letter case.
  auto r = read_list_request(parse(R"({"host":" Mail.X ","port":993,"username":"u","password":"p","limit":null,"extra":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->account.host, " Mail.X ");
  EXPECT_EQ(r->limit, std::nullopt);
  auto r2 = read_list_request(parse(R"({"host":"h","port":1,"username":"u","password":"p","limit":5,"beforeUid":9})"));
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->limit, 5u);
  EXPECT_EQ(r2->before_uid, 9u);

  // The error texts are compared word for word. Port 70000 is refused because a u16 ends at 65535.
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"host":"h","port":1,"username":"u"})", "missing field `password`"},
      {R"({"port":1,"username":"u","password":"p"})", "missing field `host`"},
      {R"({"host":"h","port":70000,"username":"u","password":"p"})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":1,"username":"u","password":"p","limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["h",1,"u","p"])", "invalid type: sequence, expected struct MailListRequest"},
      {R"("x")", "invalid type: string \"x\", expected struct MailListRequest"},
  };
  for (const auto& c : cases) {
    auto e = read_list_request(parse(c.in));
    // ASSERT, because error() is read next; a request accepted by mistake ends the whole test
    // here.
    ASSERT_FALSE(e.ok()) << c.in;
    EXPECT_EQ(e.error(), c.error) << c.in;
  }
}

// The repeated "uid" must get through the JSON parser, since it is the request reader that reports
// it. A number written 2.0 is refused although it is whole.
TEST(Requests, MessageRequest) {
  auto r = read_message_request(parse(R"({"host":"h","port":993,"username":"u","password":"p","uid":7})"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uid, 7u);
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"host":"h","port":1,"username":"u","password":"p"})", "missing field `uid`"},
      {R"({"host":"h","port":1,"username":"u","password":"p","uid":1,"uid":2})", "duplicate field `uid`"},
      {R"({"host":"h","port":1,"username":"u","password":"p","uid":2.0})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"(null)", "invalid type: null, expected struct MailMessageRequest"},
  };
  for (const auto& c : cases) {
    auto e = read_message_request(parse(c.in));
    ASSERT_FALSE(e.ok()) << c.in;
    EXPECT_EQ(e.error(), c.error) << c.in;
  }
}

TEST(Output, JsonShapes) {
  MailListPage page;
  page.total = 3;
  MailSummary s;
  s.uid = 5;
  s.subject = "hi";
  page.messages.push_back(s);
  // Comparing the written string fixes the key order too. Unset fields still appear, as "", false
  // or null, and hasOlder is false although total is 3 and one message is listed.
  EXPECT_EQ(json::write(to_json(page)),
            R"({"messages":[{"uid":5,"from":"","fromAddress":"","messageId":"","isList":false,"isBulk":false,)"
            R"("subject":"hi","date":"","snippet":"","seen":false}],"total":3,"uidValidity":null,"hasOlder":false})");
  MailMessage m;
  m.trackers_blocked = 2;
  EXPECT_EQ(json::write(to_json(m)),
            R"({"from":"","to":"","subject":"","date":"","text":"","messageId":"","trackersBlocked":2})");
}
