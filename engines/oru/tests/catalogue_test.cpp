// The model catalogue, costs and step limits; the system prompt's
// sections; conversation exports. Tables of small JSON cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "catalogue.hpp"
#include "conversations.hpp"
#include "prompt.hpp"

namespace {

namespace c = fg::oru::catalogue;
namespace conv = fg::oru::conversations;
namespace pr = fg::oru::prompt;
using fg::json::Value;

// The result's ok() is not checked here, so each literal handed to it has to be well-formed JSON.
// Cases about bad input are therefore valid JSON of the wrong shape.
Value parse(const char* s) { return fg::json::parse(s).value(); }
// Folds success and failure into one comparable string: a failed result becomes "error: " plus its
// message, a text comes back as it is, and other values become JSON text. A single EXPECT_EQ can
// then check either outcome and print what came instead.
template <class R>
std::string show(R r) {
  if (!r.ok()) return "error: " + r.error();
  // The choice is made at compile time, so a text is returned raw. Sent through stringify it would
  // gain quotes and escapes, and the expected strings would no longer match.
  if constexpr (std::is_same_v<std::decay_t<decltype(r.value())>, std::string>) return r.value();
  else return fg::json::stringify(r.value());
}

// The catalogue is state shared by the whole test process. The destructor puts it back even when a
// failed ASSERT leaves the test early, so an installed catalogue cannot reach the tests that run
// later.
struct Restore {
  ~Restore() { c::reset(); }
};

// Checks lookup against the catalogue that is current without any install, so it relies on other
// tests having put theirs back.
TEST(OruCatalogue, BuiltInIsSoundAndLooksUpProviderNames) {
  const Value& all = c::current();
  ASSERT_TRUE(all.is_object());
  EXPECT_GT(fg::json::get(all, "models")->as_array().size(), 5u);
  struct Case {
    const char* name;
    const char* id;  // nullptr: not in the catalogue
  } cases[] = {
      {"claude-sonnet-4", "claude-sonnet-4"},
      {"claude-sonnet-4-20250514", "claude-sonnet-4"},       // a dated version
      {"anthropic/claude-sonnet-4", "claude-sonnet-4"},      // OpenRouter's vendor/model
      {"openai/gpt-4o-mini-2024-07-18", "gpt-4o-mini"},     // the longest id wins over gpt-4o
      {"gpt-4o", "gpt-4o"},
      {"gpt-4o2", nullptr},                                 // a prefix that runs on is another model
      {"llama3.2:3b", nullptr},
      {"", nullptr},
  };
  for (const auto& k : cases) {
    const Value* m = c::lookup(k.name);
    // A null id marks a name that must not be found. The loop goes on from here because there is
    // no entry to read an id from.
    if (!k.id) {
      EXPECT_EQ(m, nullptr) << k.name;
      continue;
    }
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(m, nullptr) << k.name;
    EXPECT_EQ(fg::json::get(*m, "id")->as_string(), k.id) << k.name;
  }
}

// Installs a small catalogue with one model for each pricing situation: full rates, rates of zero,
// no rates, and a price per image. The expected numbers then depend on this table and not on real
// prices.
TEST(OruCatalogue, CostsAndTurns) {
  Restore restore;
  // Rates are dollars per million tokens. For m-a, 1,000,000 input tokens cost 2 and 500,000
  // output tokens cost 4, which gives "6". In the second case 1,000 input tokens cost 0.002 and
  // 2,000 cache reads cost 0.001, which gives "0.003".
  ASSERT_TRUE(c::install(parse(R"({"version":3,"defaultMaxTurns":10,"models":[
    {"id":"m-a","provider":"openai","usdPerMTok":{"input":2,"output":8,"cacheRead":0.5},"maxTurns":20},
    {"id":"m-free","provider":"ollama","usdPerMTok":{"input":0,"output":0}},
    {"id":"m-unpriced","provider":"gemini"},
    {"id":"img","provider":"openai","kind":"image","usdPerImage":0.04}]})")).ok());
  struct Case {
    const char* model;
    double in, out, read, write;
    const char* want;
  } cases[] = {
      {"m-a", 1'000'000, 500'000, 0, 0, "6"},
      {"m-a", 1000, 0, 2000, 0, "0.003"},
      {"m-a-2026", 0, 0, 0, 0, "0"},
      {"m-free", 123456, 654321, 0, 0, "0"},
      {"m-unpriced", 10, 10, 0, 0, "unknown"},
      {"nobody", 10, 10, 0, 0, "unknown"},
      {"m-a", -1, 0, 0, 0, "error"},
      {"m-a", 1.5, 0, 0, 0, "error"},
  };
  // Three outcomes are kept apart: a refused token count (negative or fractional) is an error, a
  // model without a price gives an empty optional, and a model priced at zero gives a real 0.
  // Mixing up the last two would show an unpriced model as free.
  for (const auto& k : cases) {
    auto r = c::estimateCostUsd(k.model, k.in, k.out, k.read, k.write);
    std::string got = !r.ok() ? "error" : !r.value() ? "unknown" : fg::json::stringify(Value(*r.value()));
    EXPECT_EQ(got, k.want) << k.model << " " << k.in;
  }
  // A model's own maxTurns wins. A model without one, or no model at all, gets the catalogue's
  // defaultMaxTurns of 10.
  EXPECT_EQ(c::defaultMaxTurns("m-a"), 20);
  EXPECT_EQ(c::defaultMaxTurns("m-free"), 10);
  EXPECT_EQ(c::defaultMaxTurns(std::nullopt), 10);
  // Values are rounded to the nearest whole number and held within 1 to 50: 12.4 gives 12, 12.5
  // gives 13, and 51 gives 50. The 1e300 case needs the limit applied before the conversion to an
  // integer, because that double does not fit an int64_t. NaN compares false with every bound, so
  // it needs a case of its own.
  for (auto [in, want] : std::initializer_list<std::pair<double, int64_t>>{
           {0, 1}, {-4, 1}, {12.4, 12}, {12.5, 13}, {51, 50}, {1e300, 50}, {std::nan(""), 10}})
    EXPECT_EQ(c::clampMaxTurns(in), want) << in;
  EXPECT_EQ(fg::json::stringify(c::imageModels()).find("\"img\"") != std::string::npos, true);
  EXPECT_EQ(c::selectable().as_array().size(), 3u);  // the image model is never picked for chat
}

// Each case breaks one rule and expects the exact message, which names the model at fault where
// there is one.
TEST(OruCatalogue, AnUnsoundCatalogueIsRefusedAndTheOldOneKept) {
  // Needed even though every install should fail: if one were accepted by mistake, later tests
  // would still get the built-in catalogue back.
  Restore restore;
  struct Case {
    const char* catalogue;
    const char* error;
  } cases[] = {
      {R"([])", "model catalogue: expected a record"},
      {R"({"models":{}})", "model catalogue: models must be a list"},
      {R"({"models":[{"id":"a","provider":"x"},{"id":"a","provider":"y"}]})", "model catalogue: a is listed twice"},
      {R"({"models":[{"id":"a","provider":"x","usdPerMTok":{"input":-1,"output":1}}]})",
       "model catalogue: a: prices must be numbers of at least 0"},
      {R"({"models":[{"id":"a","provider":"x","usdPerMTok":{"input":1}}]})", "model catalogue: a: usdPerMTok needs input and output"},
      {R"({"models":[{"id":"a","provider":"x","maxTurns":0}]})", "model catalogue: a: maxTurns must be a whole number from 1 to 50"},
      {R"({"models":[{"id":"a"}]})", "model catalogue: a: a provider is needed"},
      {R"({"models":[{"id":"a","provider":"x","kind":"audio"}]})", "model catalogue: a: kind must be chat or image"},
      {R"({"models":[],"defaultMaxTurns":99})", "model catalogue: defaultMaxTurns must be a whole number from 1 to 50"},
  };
  // The count is taken before the refused installs and compared after them. The last case has an
  // empty model list, so if it had replaced the catalogue the count would drop to 0.
  size_t before = fg::json::get(c::current(), "models")->as_array().size();
  for (const auto& k : cases) EXPECT_EQ(show(c::install(parse(k.catalogue))), std::string("error: ") + k.error);
  EXPECT_EQ(fg::json::get(c::current(), "models")->as_array().size(), before);
}

// Five messages that cover the kinds of part: text, attachment, reasoning, tool call and tool
// result. Only the three assistant messages carry usage, so the summary counts 3 requests, with
// 1000 + 50 + 7 = 1057 input and 100 + 5 + 7 = 112 output tokens.
const char* kConversation = R"({"id":"conv-1","title":"Fern food","provider":"openai","model":"gpt-4o",
  "createdAt":"2026-03-04T05:00:00.000Z","updatedAt":"2026-03-04T05:02:00.000Z","stop":null,"condensed":null,
  "messages":[
   {"id":"m1","kind":"message","role":"user","at":"2026-03-04T05:00:00.000Z","parts":[{"type":"text","text":"Remind me: buy fern food"},{"type":"attachment","fileId":"f1","title":"Shopping","format":"markdown","text":"# List\nfern food"}]},
   {"id":"m2","kind":"message","role":"assistant","at":"2026-03-04T05:00:01.000Z","usage":{"model":"gpt-4o","inputTokens":1000,"outputTokens":100},
    "parts":[{"type":"reasoning","text":"A task."},{"type":"toolCall","id":"c1","name":"create_task","arguments":{"title":"Buy fern food"}}]},
   {"id":"m3","kind":"message","role":"user","at":"2026-03-04T05:00:02.000Z","parts":[{"type":"toolResult","callId":"c1","name":"create_task","result":"Created task t1.","isError":false}]},
   {"id":"m4","kind":"message","role":"assistant","at":"2026-03-04T05:00:03.000Z","usage":{"model":"llama3.2","inputTokens":50,"outputTokens":5,"costUsd":0},
    "parts":[{"type":"text","text":"# Done\nI added it."}]},
   {"id":"m5","kind":"message","role":"assistant","at":"2026-03-04T05:00:04.000Z","usage":{"model":"mystery","inputTokens":7,"outputTokens":7},
    "parts":[{"type":"text","text":"Anything else?"}]}]})";

// Runs the one stored conversation through each conversion: the session form, the usage summary,
// the JSON lines and the Markdown parts. The exports are tried with default options and with
// options that change what is included.
TEST(OruConversations, SessionUsageAndExports) {
  Value conv = parse(kConversation);
  auto session = conv::toSession(conv);
  ASSERT_TRUE(session.ok()) << session.error();
  // This reference points into the session result, so that result has to outlive it.
  const auto& msgs = fg::json::get(session.value(), "messages")->as_array();
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(fg::json::stringify(*fg::json::get(msgs[0], "parts")),
            R"([{"type":"text","text":"Remind me: buy fern food"},{"type":"attachment","fileId":"f1","title":"Shopping","format":"markdown","text":"# List\nfern food"}])")
      << "an attachment keeps the text it was sent with";
  // Reasoning and tool calls move out of the parts into fields of their own. This message holds
  // nothing else, so its parts list ends up empty.
  EXPECT_EQ(fg::json::stringify(msgs[1]),
            R"({"id":"m2","role":"assistant","parts":[],"reasoning":"A task.","toolCalls":[{"id":"c1","name":"create_task","arguments":{"title":"Buy fern food"}}],"timestamp":"2026-03-04T05:00:01.000Z","usage":{"model":"gpt-4o","inputTokens":1000,"outputTokens":100}})");

  // gpt-4o at $2.50 / $10 a million: 0.0025 + 0.001; the local answer
  // recorded 0; the unknown model is counted as unpriced.
  EXPECT_EQ(show(conv::usageSummary(conv)),
            R"({"requests":3,"inputTokens":1057,"outputTokens":112,"cacheReadTokens":0,"cacheWriteTokens":0,"costUsd":0.0035,"unpriced":1,)"
            R"("byModel":[{"model":"gpt-4o","requests":1,"inputTokens":1000,"outputTokens":100,"costUsd":0.0035},)"
            R"({"model":"llama3.2","requests":1,"inputTokens":50,"outputTokens":5,"costUsd":0},)"
            R"({"model":"mystery","requests":1,"inputTokens":7,"outputTokens":7,"costUsd":0}]})");

  auto lines = conv::toJsonl(conv, Value::object());
  ASSERT_TRUE(lines.ok());
  // One session line plus five message lines, each ended by a newline, makes 6.
  EXPECT_EQ(std::count(lines.value().begin(), lines.value().end(), '\n'), 6);
  EXPECT_EQ(lines.value().substr(0, lines.value().find('\n')),
            R"({"type":"session","id":"conv-1","title":"Fern food","provider":"openai","model":"gpt-4o","createdAt":"2026-03-04T05:00:00.000Z","updatedAt":"2026-03-04T05:02:00.000Z"})");
  EXPECT_EQ(lines.value().find("A task."), std::string::npos) << "reasoning is left out unless asked for";
  EXPECT_NE(lines.value().find("create_task"), std::string::npos);
  EXPECT_NE(lines.value().find(R"("text":"# List\nfern food")"), std::string::npos) << "the attachment's text in the lines";
  // Both options are turned against their defaults, so the two checks below are the reverse of the
  // ones above.
  auto bare = conv::toJsonl(conv, parse(R"({"includeTools":false,"includeReasoning":true})"));
  EXPECT_EQ(bare.value().find("toolCalls"), std::string::npos);
  EXPECT_NE(bare.value().find("A task."), std::string::npos);

  auto md = conv::toMarkdownParts(conv, Value::object());
  ASSERT_TRUE(md.ok());
  // The tool traffic alone makes no part; a reply's heading stays its text.
  EXPECT_EQ(show(md),
            R"({"title":"Fern food","parts":[{"id":"m1","role":"user","markdown":"**You**\n\nRemind me: buy fern food\n\n*Attached: Shopping*\n\n> # List\n> fern food"},)"
            R"({"id":"m4","role":"assistant","markdown":"**Oru**\n\n# Done\nI added it."},)"
            R"({"id":"m5","role":"assistant","markdown":"**Oru**\n\nAnything else?"}]})");
  // With tools and reasoning included, the message that made no part above now gets one, and the
  // given name replaces "Oru" in its heading.
  auto full = conv::toMarkdownParts(conv, parse(R"({"includeTools":true,"includeReasoning":true,"names":{"assistant":"Mossy"}})"));
  // The shown value is JSON text, so line breaks and quotes appear in it as backslash escapes. The
  // raw string matches those characters literally.
  EXPECT_NE(show(full).find(R"(**Mossy**\n\n> Reasoning: A task.\n\n> Used create_task {\"title\":\"Buy fern food\"})"), std::string::npos) << show(full);
  EXPECT_NE(show(full).find(R"(> create_task answered: Created task t1.)"), std::string::npos);

  // In turn: not a record, messages that are not a list, a role that is not accepted, and a
  // message without parts.
  for (const char* bad : {R"([])", R"({"messages":{}})", R"({"messages":[{"role":"system","parts":[]}]})", R"({"messages":[{"role":"user"}]})"})
    EXPECT_FALSE(conv::toSession(parse(bad)).ok()) << bad;
}

// Covers the order of the prompt's sections, the persona override, the cap on notes and the
// refusal messages.
TEST(OruPrompt, SectionsInOrderWithCapsAndRefusals) {
  auto p = pr::build(parse(R"({"today":"2026-03-04","time":"07:30","timezone":"Europe/Berlin","userName":"Ada",
      "fern":{"name":"Mossy","role":"Water the plan."},"tools":["create_task","list_tasks"],"notesToSelf":"Ada likes short answers."})"));
  ASSERT_TRUE(p.ok()) << p.error();
  const std::string& t = p.value();
  EXPECT_EQ(t.find(pr::personaDefault()), 0u);
  size_t fern = t.find("In this conversation you are Mossy"), now = t.find("Today is Wednesday, 4 March 2026, 07:30 (Europe/Berlin). The user's name is Ada.");
  size_t tools = t.find("Your tools now: create_task, list_tasks."), notes = t.find("Ada likes short answers.");
  // Each section must be found before the order is compared. npos is the largest size_t, so
  // missing notes would still satisfy tools < notes.
  ASSERT_NE(fern, std::string::npos);
  ASSERT_NE(now, std::string::npos);
  ASSERT_NE(tools, std::string::npos);
  ASSERT_NE(notes, std::string::npos);
  EXPECT_TRUE(fern < now && now < tools && tools < notes);
  EXPECT_EQ(t.find("You woke"), std::string::npos) << "wake guidance only on a wake";

  // The user's persona replaces Oru's own; dates across leap years and
  // centuries name the right weekday.
  struct Day {
    const char *date, *want;
  } days[] = {{"2024-02-29", "Thursday, 29 February 2024"}, {"2000-01-01", "Saturday, 1 January 2000"},
              {"1969-12-31", "Wednesday, 31 December 1969"}, {"2100-03-01", "Monday, 1 March 2100"}};
  // Each date catches a different slip in calendar arithmetic. 2000 is a leap year and 2100 is
  // not, and 1969-12-31 lies one day before the Unix epoch, where a day count is negative and a
  // plain remainder would be too. The exact comparison also shows that a context with only a
  // persona and a date adds no other section.
  for (const auto& d : days) {
    auto r = pr::build(parse((std::string(R"({"persona":"Be terse.","today":")") + d.date + "\"}").c_str()));
    EXPECT_EQ(show(r), std::string("Be terse.\n\nToday is ") + d.want + ".");
  }

  // 100 bytes over the cap, so the notes have to be cut and reported in the profile's truncated
  // list, while the short wake guidance is not listed there.
  std::string longNotes(pr::kMaxNotes + 100, 'n');
  Value big = Value::object();
  big.set("notesToSelf", Value(longNotes));
  big.set("wake", Value(true));
  big.set("wakeGuidance", Value("Check the inbox."));
  auto prof = pr::profile(big);
  ASSERT_TRUE(prof.ok());
  EXPECT_EQ(fg::json::stringify(*fg::json::get(prof.value(), "truncated")), R"(["notesToSelf"])");
  EXPECT_NE(show(pr::build(big)).find("What the user asked you to do when you wake:\nCheck the inbox."), std::string::npos);

  struct Bad {
    const char *context, *error;
  } bad[] = {
      {R"([])", "prompt context: expected a record"},
      {R"({"today":"2026-02-29"})", "prompt context: today must be a date YYYY-MM-DD"},
      {R"({"persona":7})", "prompt context: persona must be a text"},
      {R"({"fern":{"role":"x"}})", "prompt context: a fern needs a name and a text role"},
      {R"({"tools":[1]})", "prompt context: tools must be a list of names"},
  };
  // 2026 is not a leap year, so its 29 February is refused, while the same day in 2024 was
  // accepted above.
  for (const auto& b : bad) EXPECT_EQ(show(pr::build(parse(b.context))), std::string("error: ") + b.error);
}

}  // namespace
