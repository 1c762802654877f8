/*
 * Builds, changes, copies and lists file records, which are JSON values: each operation works on a
 * copy and answers a new value or an error code. A file is a catalog record with references to at
 * most three payloads: body, waveform and image edit stack. New content passes through putPayload,
 * which writes the reference into the catalog and lists the payload beside it, and the caller gets
 * both to store. open goes the other way and joins a catalog with its payload texts. Copies keep
 * the references of their source, so new content needs a fresh identifier each time. Limits are
 * tested on the finished record, so a refused change answers no partial result.
 */
#include "files.hpp"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <map>

#include "ferngrove/support/utf8.hpp"
#include "note_text.hpp"
#include "payload.hpp"
#include "workspace_common.hpp"

namespace fg::store::files {
namespace {

using workspace::flag;
using workspace::idOf;
using workspace::isDeleted;
using workspace::textField;

// Counted in bytes of UTF-8, not in characters. A title taken from the text is cut to this length,
// while a given one that is longer is refused.
constexpr size_t kMaxTitle = 1000;
constexpr size_t kMaxPartText = 4096;
constexpr size_t kMaxPeaks = 8192;
// The fields a patch may change when no payload identifiers are given; update refuses others,
// apart from document and audio parts that keep their identity. A new patch field that is not
// added here can be changed only in a call that brings identifiers.
constexpr std::string_view kMetadataFields[] = {"title",    "titleLocked", "derivedTitle", "folderId",     "tagIds",
                                                "pinned",   "oruAccess",   "oruExecute",   "lastViewedAt", "outliner"};

// Shared by create, createTemplate and acceptCollabInvite, so all three read a file input with the
// same set of fields.
#define CREATE_FIELDS                                                                                            \
  "format", "title", "titleLocked", "content", "profileId", "folderId", "tagIds", "pinned", "dailyDate",          \
      "oruAccess", "oruExecute", "outliner", "audioWaveform", "imageEditStack", "lastViewedAt", "document", "audio"

// The same reference is read twice, by materializeReference and by the resolveTemplateReference it
// calls, so both need the same list.
#define REFERENCE_FIELDS \
  "id", "kind", "fileId", "sourceId", "folderId", "profileId", "name", "createdAt", "updatedAt", "deleted"

std::string defaultTitle(std::string_view format) {
  static const std::map<std::string_view, std::string_view> titles = {
      {"markdown", "Untitled"},          {"sheet", "Untitled Sheet"},   {"drawing", "Untitled Canvas"},
      {"image", "Untitled Image"},       {"video", "Untitled Video"},   {"reader", "Untitled Reader"},
      {"audio", "Untitled Audio"},       {"docs", "Untitled Doc"},      {"slides", "Untitled Slides"},
      {"store", "Untitled Store"},       {"page", "Untitled Page"},     {"stream", "Untitled Script"},
      {"conversation", "New conversation"}, {"project", "New project"}};
  auto it = titles.find(format);
  // A format that is not in the table still gets a name: "whiteboard" gives "Untitled whiteboard".
  return it != titles.end() ? std::string(it->second) : "Untitled " + std::string(format);
}

// More than a label: setTitles and update derive titles and word counts only where this begins
// with "text/". Giving a format a text type here therefore also makes its content rename the file.
std::string_view bodyMediaType(std::string_view format) {
  if (format == "markdown") return "text/markdown";
  if (format == "stream") return "text/plain";
  return "application/json";
}

Result<std::string> readFormat(std::string raw) {
  // The alias is replaced before the test, so "richtext" is stored as "markdown" and does not
  // reach a record as a format of its own.
  if (raw == "richtext") raw = "markdown";
  // Checks the form and not a list of known formats: 1 to 32 lowercase letters or hyphens.
  // "mind-map" passes, while "Sheet" and "mp3" are refused.
  if (raw.empty() || raw.size() > 32 ||
      !std::all_of(raw.begin(), raw.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
    return code("v2_file_format_invalid");
  return raw;
}

// The identifiers the caller drew for the payload slots.
struct PayloadIds {
  // Indexed by slot: 0 is the body, 1 the waveform and 2 the image edit stack. The same numbers
  // index kSlots and kRefFields, so the order has to agree in all of them.
  std::optional<std::string> ids[3];
};
Result<std::optional<PayloadIds>> readPayloadIds(const Value& v) {
  // Null gives no identifiers at all, which differs from an object that lacks some: in update the
  // first limits the patch to metadata, while the second fails only when a slot without an
  // identifier is written.
  if (v.is_null()) return std::optional<PayloadIds>();
  Reader r(v, "V2FilePayloadIds", {"body", "audioWaveform", "imageEditStack"});
  PayloadIds p;
  for (int i = 0; i < 3; ++i) p.ids[i] = r.nullableText(kSlots[i]);
  FG_WASM_CHECK(r.status());
  return std::optional<PayloadIds>(std::move(p));
}

// The record being built and the payloads it newly refers to. putPayload changes both together, so
// each listed payload has its reference in the catalog.
struct Produced {
  Value catalog;
  Value payloads = Value::array();
};

// Stores one slot's new content under a fresh identifier. A content the
// caller handed in as its own text is not echoed back: the caller still
// holds it, and a copy of megabytes through the answer's JSON is most of a
// large save's cost.
Status putPayload(Produced& out, int slot, std::string_view content, const std::optional<PayloadIds>& ids,
                  std::string_view format, bool echo = true) {
  // An empty identifier counts as missing. Whether it is really new cannot be seen here; reusing
  // one would put other content behind a reference that copies of the file may share.
  if (!ids || !ids->ids[slot] || ids->ids[slot]->empty())
    return code("v2_file_payload_ids_required", std::string(kSlots[slot]) + " needs a fresh payload identifier");
  // Tested before the catalog is touched, so a refusal leaves the record as it was.
  if (!ferngrove::support::utf8::valid(content)) return code("v2_file_payload_invalid_utf8");
  // The length is in bytes, and open later compares it with the text it is handed. The media type
  // depends on the format for the body alone; the other two slots hold JSON.
  payload::Ref ref{*ids->ids[slot], content.size(), slot == 0 ? std::string(bodyMediaType(format)) : "application/json"};
  out.catalog.set(kRefFields[slot], payload::refValue(ref));
  Value p = Value::object();
  p.set("reference", payload::refValue(ref));
  // Without the echo the payload entry has just its reference, and the caller matches it with the
  // content it kept.
  if (echo) p.set("content", Value(content));
  out.payloads.push(std::move(p));
  return wasm::okStatus();
}

// What a record's payloads add up to, each with its sealing overhead.
Status withinPayloadLimit(const Value& catalog) {
  // Adds up the references in the catalog and not the newly written payloads, so slots that a
  // patch leaves alone count too. A body of 100 bytes and a waveform of 50 come to 150 plus twice
  // kSingleOverhead. A slot without a numeric length adds nothing, and a total equal to the limit
  // passes.
  uint64_t total = 0;
  for (auto f : kRefFields) {
    const Value* r = json::get(catalog, f);
    const Value* len = r ? json::get(*r, "byteLength") : nullptr;
    if (len && len->is_number()) total += uint64_t(len->as_double()) + payload::kSingleOverhead;
  }
  if (total > payload::kRecordLimit) return code("v2_payload_too_large", "a file's content may be at most 250 MiB");
  return wasm::okStatus();
}

Value answer(Produced&& p) {
  Value v = Value::object();
  v.set("catalog", std::move(p.catalog));
  v.set("payloads", std::move(p.payloads));
  return v;
}

// Only a text body says what its file is called: the first 120 bytes of a
// doc's, canvas's, deck's or page's JSON are markup, so those files keep the
// title they have (their kind's default until someone names them).
void setTitles(Value& c, const std::optional<std::string>& content) {
  if (content && bodyMediaType(textField(c, "format")).starts_with("text/")) {
    // Cut to what a title may hold, so a long first line never refuses the save.
    std::string derived(ferngrove::support::utf8::truncate(titleFromText(*content), kMaxTitle));
    // Text that yields no title falls back to the name of the format, so derivedTitle is not left
    // empty.
    if (derived.empty()) derived = defaultTitle(textField(c, "format"));
    c.set("derivedTitle", Value(derived));
    c.set("wordCount", Value(wordCount(*content)));
    // A locked title stays while the derived one moves on. With the locked title "Plan" and a text
    // that yields "Budget", title remains "Plan" and derivedTitle becomes "Budget".
    if (!flag(c, "titleLocked")) c.set("title", Value(derived));
  }
}

Status checkTitle(const Value& c) {
  // Runs after the titles are settled, so what it can refuse is a title from the input or the
  // stored record; a derived one is already cut to the limit.
  if (textField(c, "title").size() > kMaxTitle) return code("v2_file_title_too_long", "at most 1000 bytes");
  return wasm::okStatus();
}

Status checkActing(const Value& file, std::optional<std::string_view> acting) {
  // No acting profile means that the caller did not ask for the check, so the call passes. An
  // empty one is a mistake and is refused. For a file owned by "human", "human" passes, "oru"
  // passes if oruAccess is set, and any other profile is refused.
  if (!acting) return wasm::okStatus();
  if (acting->empty()) return code("v2_file_acting_profile_required");
  std::string_view owner = textField(file, "profileId");
  // The assistant acts on a file of another profile only where the file
  // grants it access.
  if (*acting != owner && !(*acting == "oru" && flag(file, "oruAccess")))
    return code("v2_file_acting_profile_forbidden", "this profile may not change the file");
  return wasm::okStatus();
}

// The precondition of the operations that change or copy a live file. restoreRetractedCopy,
// canPermanentlyDelete, open and references call workspace::stored alone and so do without the
// deleted test.
Status storedFile(const Value& file) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  if (isDeleted(file)) return code("v2_file_deleted");
  return wasm::okStatus();
}

// The document part of a Reader File: the stored bytes (media), their kind,
// the reading position and the page count.
Result<Value> readDocument(const Value& v) {
  // Null means that the file has no document, and in a patch it takes the document away.
  if (v.is_null()) return Value();
  Reader r(v, "V2FileDocument", {"mediaId", "documentType", "position", "pages"});
  std::string media = r.text("mediaId");
  std::string type = r.text("documentType");
  auto position = r.nullableText("position");
  const Value* pages = r.raw("pages");
  // The Reader holds on to a failed read and the calls above still return, so their values may be
  // used only after this check. The same holds wherever a Reader is used in these functions.
  FG_WASM_CHECK(r.status());
  if (media.empty() || media.size() > kMaxPartText) return code("v2_file_document_invalid", "a media id");
  if (type != "pdf" && type != "epub" && type != "mobi") return code("v2_file_document_invalid", "pdf, epub or mobi");
  if (position && position->size() > kMaxPartText) return code("v2_file_document_invalid", "a position of at most 4096 bytes");
  std::optional<int64_t> count;
  if (pages && !pages->is_null()) {
    // Zero pages is accepted and a negative count is refused. Null or a missing field means that
    // the count is not known and is stored as null.
    count = json::safeInteger(*pages);
    if (!count || *count < 0) return code("v2_file_document_invalid", "pages: a whole number or null");
  }
  // Built anew with all four fields present, so sameBytes finds the ones it compares and absent
  // values are plain nulls.
  Value d = Value::object();
  d.set("mediaId", Value(media));
  d.set("documentType", Value(type));
  d.set("position", textOrNull(position));
  d.set("pages", count ? Value(*count) : Value());
  return d;
}

// The audio part of an audio File.
Result<Value> readAudio(const Value& v) {
  if (v.is_null()) return Value();
  Reader r(v, "V2FileAudio",
           {"kind", "mediaId", "duration", "artist", "album", "albumArtist", "discNumber", "trackNumber", "bpm",
            "artworkMediaId", "waveformPeaks", "streamingUrl", "streamingMimeType"});
  std::string kind = r.text("kind");
  // Filled while the fields are still being read; it leaves the function only after the checks
  // below have passed.
  Value a = Value::object();
  a.set("kind", Value(kind));
  for (std::string_view k : {"mediaId", "artist", "album", "albumArtist", "artworkMediaId", "streamingUrl",
                             "streamingMimeType"}) {
    auto t = r.nullableText(k);
    if (t && t->size() > kMaxPartText) return code("v2_file_audio_invalid", std::string(k) + ": at most 4096 bytes");
    a.set(k, textOrNull(t));
  }
  auto duration = r.nullableNumber("duration"), bpm = r.nullableNumber("bpm");
  // Comes before the test of kind, so a field of the wrong type is reported as that and not as an
  // unknown kind.
  FG_WASM_CHECK(r.status());
  if (kind != "track" && kind != "voice" && kind != "mix" && kind != "podcast")
    return code("v2_file_audio_invalid", "kind: track, voice, mix or podcast");
  if (duration && *duration < 0) return code("v2_file_audio_invalid", "duration: seconds, not negative");
  // A tempo of zero would divide the deck matching by zero.
  if (bpm && !(*bpm > 0)) return code("v2_file_audio_invalid", "bpm: above zero or null");
  a.set("duration", duration ? Value(*duration) : Value());
  a.set("bpm", bpm ? Value(*bpm) : Value());
  for (std::string_view k : {"discNumber", "trackNumber"}) {
    const Value* n = r.raw(k);
    std::optional<int64_t> i;
    if (n && !n->is_null()) {
      // Zero passes for disc and track numbers; negative numbers are refused.
      i = json::safeInteger(*n);
      if (!i || *i < 0) return code("v2_file_audio_invalid", std::string(k) + ": a whole number or null");
    }
    a.set(k, i ? Value(*i) : Value());
  }
  const Value* peaks = r.raw("waveformPeaks");
  if (peaks && !peaks->is_null()) {
    // The size is tested before the walk over the elements, so an overlong list is refused without
    // reading it.
    if (!peaks->is_array() || peaks->as_array().size() > kMaxPeaks)
      return code("v2_file_audio_invalid", "waveformPeaks: at most 8192 numbers");
    for (const Value& p : peaks->as_array())
      if (!p.is_number() || !std::isfinite(p.as_double()))
        return code("v2_file_audio_invalid", "waveformPeaks: numbers only");
    a.set("waveformPeaks", *peaks);
  } else {
    a.set("waveformPeaks", Value());
  }
  // A null address is not a string and skips the test. rfind with position 0 compares just the
  // start of the text, so the scheme must come first and in lowercase, and an empty text is
  // refused.
  const Value* url = json::getString(a, "streamingUrl");
  if (url && url->as_string().rfind("https://", 0) != 0 && url->as_string().rfind("http://", 0) != 0)
    return code("v2_file_audio_invalid", "streamingUrl: an http or https address");
  return a;
}

// Whether a part changes only what reading or playing moves (the position,
// the page count, tags and peaks), not the bytes it stands for: such a
// patch is metadata, so turning a page never rewrites the body.
bool sameBytes(const Value& stored, const Value& next, std::initializer_list<std::string_view> identity) {
  // Two nulls are the same, while a part that appears or goes away is a change of content.
  if (!stored.is_object() || !next.is_object()) return stored.is_null() && next.is_null();
  for (std::string_view k : identity) {
    const Value* a = json::get(stored, k);
    const Value* b = json::get(next, k);
    // An identity field missing on either side counts as a difference. With mediaId "m1" on both
    // sides and the same documentType, a new position gives true; changing mediaId to "m2" gives
    // false.
    if (!a || !b || !(*a == *b)) return false;
  }
  return true;
}

// The catalog of a new file from its create input; content slots follow.
Result<Value> catalogFrom(Reader& r, std::string_view id, std::string_view now) {
  // Missing fields get their defaults here: a markdown file of the profile "human" that the
  // assistant may access but not execute.
  FG_WASM_TRY(format, readFormat(r.text("format", "markdown")));
  Value c = workspace::baseRecord(id, r.text("profileId", "human"), now);
  c.set("format", Value(format));
  c.set("title", Value(r.text("title", "")));
  c.set("titleLocked", Value(r.boolean("titleLocked", false)));
  c.set("derivedTitle", Value(""));
  c.set("folderId", textOrNull(r.nullableText("folderId")));
  c.set("tagIds", textList(workspace::uniqueIds(r.texts("tagIds"))));
  c.set("pinned", Value(r.boolean("pinned", false)));
  c.set("dailyDate", textOrNull(r.nullableText("dailyDate")));
  // Stays zero for formats whose body is not text, since setTitles counts words only in text
  // bodies.
  c.set("wordCount", Value(int64_t(0)));
  c.set("oruAccess", Value(r.boolean("oruAccess", true)));
  c.set("oruExecute", Value(r.boolean("oruExecute", false)));
  c.set("outliner", Value(r.boolean("outliner", false)));
  c.set("lastViewedAt", textOrNull(r.nullableText("lastViewedAt")));
  c.set("trashedAt", Value());
  // Every slot gets an explicit null, so a new record has all reference fields from the start,
  // with or without content.
  for (auto f : kRefFields) c.set(f, Value());
  c.set("template", Value());
  c.set("collab", Value());
  const Value* document = r.raw("document");
  const Value* audio = r.raw("audio");
  FG_WASM_CHECK(r.status());
  if (id.empty()) return code("v2_file_id_required");
  FG_WASM_TRY(doc, readDocument(document ? *document : Value()));
  FG_WASM_TRY(aud, readAudio(audio ? *audio : Value()));
  c.set("document", std::move(doc));
  c.set("audio", std::move(aud));
  // Gives the default name for now. For a text format createWith then lets setTitles replace it,
  // unless the title is locked.
  if (textField(c, "title").empty()) c.set("title", Value(defaultTitle(format)));
  return c;
}

Result<Value> createWith(Reader& r, std::string_view id, std::string_view now, const Value& payloadIds,
                         const Value* templateInfo) {
  FG_WASM_TRY(ids, readPayloadIds(payloadIds));
  FG_WASM_TRY(catalog, catalogFrom(r, id, now));
  // Read here and not in catalogFrom, because the content goes into a payload and the catalog
  // keeps just a reference to it.
  std::string content = r.text("content", "");
  auto audio = r.nullableText("audioWaveform");
  auto image = r.nullableText("imageEditStack");
  FG_WASM_CHECK(r.status());
  // A title given at creation is the user's own unless the input says otherwise.
  if (!r.text("title", "").empty() && !r.has("titleLocked")) catalog.set("titleLocked", Value(true));
  // By now the lock is settled, which setTitles needs. A title given without titleLocked is locked
  // and stands; one given with titleLocked false is replaced by the title of a text body.
  Produced p{std::move(catalog)};
  if (templateInfo) p.catalog.set("template", *templateInfo);
  // Copied out of the catalog, because the following calls write to the catalog while the format
  // is still needed.
  std::string format(textField(p.catalog, "format"));
  setTitles(p.catalog, content);
  // The body is stored even when it is empty, so every new file has a body reference. The other
  // two slots are filled only when given.
  FG_WASM_CHECK(putPayload(p, 0, content, ids, format));
  if (audio) {
    FG_WASM_CHECK(putPayload(p, 1, *audio, ids, format));
  }
  if (image) {
    FG_WASM_CHECK(putPayload(p, 2, *image, ids, format));
  }
  FG_WASM_CHECK(checkTitle(p.catalog));
  FG_WASM_CHECK(withinPayloadLimit(p.catalog));
  return answer(std::move(p));
}

Value templateInfoOf(std::string_view name, std::string_view description, std::string_view icon,
                     std::string_view category) {
  Value t = Value::object();
  t.set("name", Value(name));
  t.set("description", Value(description));
  t.set("icon", Value(icon));
  t.set("category", Value(category));
  return t;
}

// Drops a leading template front matter block ("---" … "---").
std::string withoutFrontMatter(std::string_view content) {
  // A block counts only when the very first line is exactly three hyphens; any other content is
  // returned whole.
  if (content.substr(0, 4) != "---\n") return std::string(content);
  // The search starts at the newline that ends the first line, so an empty block is found too. In
  // "---\n---\nHi" the match is at 3, after becomes 7, the newline there moves it to 8, and "Hi"
  // is left. A block that is not closed is taken as ordinary content.
  size_t end = content.find("\n---", 3);
  if (end == std::string_view::npos) return std::string(content);
  size_t after = end + 4;
  if (after < content.size() && content[after] == '\n') ++after;
  return std::string(content.substr(after));
}

// Names are replaced one after the other in sorted order, so a value may bring in a placeholder of
// a later name: with a as "{{b}}" and b as "x", "{{a}}" ends as "x". Placeholders without a
// variable stay in the text.
std::string substitute(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    std::string pattern = "{{" + k + "}}";
    // The search goes on after the inserted value, so a value that contains its own placeholder is
    // put in once and does not loop forever.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + v.size()))
      text.replace(at, pattern.size(), v);
  }
  return text;
}

// A copy of a catalog under a new identity that shares its (immutable)
// payloads.
Value copyOf(const Value& file, std::string_view id, std::string_view now, std::string_view title) {
  // Starts from the whole record, so whatever is not reset below goes along, including the payload
  // references, the collab part and the template information. Callers clear the parts that must
  // not carry over.
  Value c = file;
  c.set("id", Value(id));
  c.set("createdAt", Value(now));
  c.set("updatedAt", Value(now));
  c.set("trashedAt", Value());
  c.set("deleted", Value(false));
  c.set("pinned", Value(false));
  c.set("dailyDate", Value());
  // A new title is locked so that later edits of the text do not replace it. An empty one keeps
  // the source's title and its lock.
  if (!title.empty()) {
    c.set("title", Value(title));
    c.set("titleLocked", Value(true));
  }
  return c;
}

}  // namespace

Result<Value> create(const Value& input, std::string_view id, std::string_view now, const Value& payloadIds) {
  Reader r(input, "V2FileCreate", {CREATE_FIELDS});
  return createWith(r, id, now, payloadIds, nullptr);
}

Result<Value> createTemplate(const Value& input, std::string_view id, std::string_view now, const Value& payloadIds) {
  Reader outer(input, "V2FileTemplateCreate", {"file", "template"});
  const Value* file = outer.object("file", true);
  const Value* info = outer.object("template", true);
  // Must come before the pointers are followed: a required object that is missing is reported
  // through the status.
  FG_WASM_CHECK(outer.status());
  Reader t(*info, "V2FileTemplateInfo", {"name", "description", "icon", "category"});
  std::string name = t.text("name");
  Value infoValue = templateInfoOf(name, t.text("description", ""), t.text("icon", ""), t.text("category", ""));
  FG_WASM_CHECK(t.status());
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_file_template"));
  // The name in the template information is replaced by the cleaned form, which is what gets
  // stored. The file's own title still comes from its input and not from this name.
  infoValue.set("name", Value(clean));
  Reader r(*file, "V2FileCreate", {CREATE_FIELDS});
  return createWith(r, id, now, payloadIds, &infoValue);
}

Result<Value> update(const Value& file, const Value& patch, std::optional<std::string_view> acting,
                     std::string_view now, const Value& payloadIds, std::optional<std::string_view> body) {
  // The record and the right to change it are settled before the patch is read, so a refused
  // caller learns nothing about faults in the patch.
  FG_WASM_CHECK(storedFile(file));
  FG_WASM_CHECK(checkActing(file, acting));
  FG_WASM_TRY(ids, readPayloadIds(payloadIds));
  Reader r(patch, "V2FilePatch",
           {"title", "titleLocked", "derivedTitle", "content", "folderId", "tagIds", "pinned", "oruAccess", "oruExecute",
            "lastViewedAt", "outliner", "dailyDate", "audioWaveform", "imageEditStack", "document", "audio"});
  FG_WASM_CHECK(r.status());
  if (body && r.has("content")) return code("v2_file_content_twice", "the content is given apart from the patch or in it, not both");
  std::optional<Value> document, audio;
  // A field that is not in the patch gives no pointer and leaves the stored part alone, while a
  // null in the patch gives an empty part that replaces it.
  if (const Value* d = r.raw("document")) {
    FG_WASM_TRY(v, readDocument(*d));
    document = std::move(v);
  }
  if (const Value* a = r.raw("audio")) {
    FG_WASM_TRY(v, readAudio(*a));
    audio = std::move(v);
  }
  // Stands in for a part the record lacks. It is declared outside the lambda because the lambda
  // returns a reference to it.
  const Value none;
  auto part = [&](std::string_view k) -> const Value& {
    const Value* v = json::get(file, k);
    return v ? *v : none;
  };
  // Without identifiers no content can be stored, so each patch field must be metadata, or a
  // document or audio part that still stands for the same bytes. A body given beside the patch is
  // not seen by this loop; putPayload refuses it for want of an identifier.
  if (!ids) {
    for (const auto& [k, v] : patch.as_object()) {
      (void)v;
      // Following document is sound here: the patch has this key, so the block above has filled
      // it. Moving the position in a document with the same mediaId passes; another mediaId falls
      // through and is refused.
      if (k == "document" && sameBytes(part("document"), *document, {"mediaId", "documentType"})) continue;
      if (k == "audio" && sameBytes(part("audio"), *audio, {"mediaId", "kind"})) continue;
      if (std::find(std::begin(kMetadataFields), std::end(kMetadataFields), k) == std::end(kMetadataFields))
        return code("v2_file_metadata_patch_only", "`" + k + "` changes content");
    }
  }
  // Starts from the stored record, so fields that the patch does not name are kept.
  Produced p{file};
  Value& c = p.catalog;
  if (r.has("title")) c.set("title", Value(r.text("title", "")));
  // The lock is set before the content is handled, so a patch that unlocks the title and brings
  // new text gets the title of that text at once.
  for (std::string_view k : {"titleLocked", "pinned", "oruAccess", "oruExecute", "outliner"})
    if (r.has(k)) c.set(k, Value(r.boolean(k, false)));
  if (r.has("derivedTitle")) c.set("derivedTitle", Value(r.text("derivedTitle", "")));
  for (std::string_view k : {"folderId", "lastViewedAt", "dailyDate"})
    if (r.has(k)) c.set(k, textOrNull(r.nullableText(k)));
  if (r.has("tagIds")) c.set("tagIds", textList(workspace::uniqueIds(r.texts("tagIds"))));
  if (document) c.set("document", std::move(*document));
  if (audio) c.set("audio", std::move(*audio));
  FG_WASM_CHECK(r.status());
  std::string format(textField(c, "format"));
  if (body || r.has("content")) {
    // Owns the text when it came in the patch; the view below points either here or at the
    // caller's body, so this must live as long as the view is used.
    std::string inPatch = body ? std::string() : r.text("content", "");
    std::string_view content = body ? *body : std::string_view(inPatch);
    // The derived title is what the text gives; a title sent with it (a
    // shared or restored one) stands.
    if (bodyMediaType(textField(c, "format")).starts_with("text/")) setTitles(c, std::string(content));
    // Repeated because setTitles has just overwritten the title of an unlocked file. A patch with
    // the title "Plan" and a text that yields "Budget" ends with title "Plan" and derivedTitle
    // "Budget".
    if (r.has("title")) c.set("title", Value(r.text("title", "")));
    // Content that came inside the patch is echoed in the answer; content given apart from it is
    // not.
    FG_WASM_CHECK(putPayload(p, 0, content, ids, format, !body));
    // The user edited the merged text: what is in it now is what they kept.
    if (flag(c, "hasConflicts") || c.find("conflictRegions")) {
      // The member is removed and not set to null, because the condition above asks whether it
      // exists.
      auto& members = c.as_object();
      members.erase(std::remove_if(members.begin(), members.end(), [](const json::Member& m) { return m.first == "conflictRegions"; }),
                    members.end());
      c.set("hasConflicts", Value(false));
    }
  }
  // For these two slots a missing field keeps the reference, null removes it, and a text, even an
  // empty one, is stored as a new payload.
  for (int slot : {1, 2}) {
    if (!r.has(kSlots[slot])) continue;
    auto v = r.nullableText(kSlots[slot]);
    if (!v) {
      c.set(kRefFields[slot], Value());
      continue;
    }
    FG_WASM_CHECK(putPayload(p, slot, *v, ids, format));
  }
  // A title that was cleared falls back to the default of the format, so a record is not saved
  // without a name.
  if (textField(c, "title").empty()) c.set("title", Value(defaultTitle(format)));
  FG_WASM_CHECK(checkTitle(c));
  FG_WASM_CHECK(withinPayloadLimit(c));
  // Moves with every successful update, even one with an empty patch; query sorts by it.
  c.set("updatedAt", Value(now));
  return answer(std::move(p));
}

// Gives code outside this file the same title and word count rules that create and update apply.
void setContentTitles(Value& catalog, const std::string& content) { setTitles(catalog, content); }

Result<Value> open(const Value& catalog, const Value& body) {
  FG_WASM_CHECK(workspace::stored(catalog, "V2File"));
  Reader r(body, "V2FilePayload", {"body", "audioWaveform", "imageEditStack"});
  std::optional<std::string> contents[3];
  for (int i = 0; i < 3; ++i) contents[i] = r.nullableText(kSlots[i]);
  FG_WASM_CHECK(r.status());
  Value f = catalog;
  // The names in the opened file follow the slot order but differ for the first: the payload's
  // "body" becomes "content".
  static constexpr std::string_view kOut[] = {"content", "audioWaveform", "imageEditStack"};
  for (int i = 0; i < 3; ++i) {
    const Value* ref = json::get(catalog, kRefFields[i]);
    bool referenced = ref && ref->is_object();
    // A referenced text that was not handed in is an error, so a body that could not be fetched is
    // not shown as an empty file.
    if (referenced && !contents[i]) return code("v2_file_payload_unavailable", std::string(kSlots[i]) + " is missing");
    if (referenced) {
      FG_WASM_TRY(rf, payload::readRef(*ref));
      // Compares bytes with bytes: "é" counts as 2. The check catches a text that belongs to
      // another save, though not one of equal length.
      if (rf.byteLength != contents[i]->size())
        return code("v2_payload_length_mismatch", std::string(kSlots[i]) + " is not the stored length");
    }
    // A text handed in for a slot without a reference is dropped: the catalog decides what the
    // file has. The content is then empty and the other two are null.
    f.set(kOut[i], referenced ? Value(*contents[i]) : (i == 0 ? Value("") : Value()));
  }
  return f;
}

// Answers pairs of slot name and reference in slot order, leaving out empty slots. A reference
// that cannot be read fails the whole call instead of being left out.
Result<Value> references(const Value& catalog) {
  FG_WASM_CHECK(workspace::stored(catalog, "V2File"));
  Value out = Value::array();
  for (int i = 0; i < 3; ++i) {
    const Value* ref = json::get(catalog, kRefFields[i]);
    if (!ref || ref->is_null()) continue;
    FG_WASM_TRY(rf, payload::readRef(*ref));
    Value pair = Value::array();
    pair.push(Value(kSlots[i]));
    pair.push(payload::refValue(rf));
    out.push(std::move(pair));
  }
  return out;
}

Result<Value> query(const Value& records, const Value& q) {
  FG_WASM_CHECK(workspace::storedList(records, "V2File"));
  Reader r(q, "V2FileQuery", {"profileId", "folderId", "tagIds", "search", "format", "trashed"});
  auto profile = r.nullableText("profileId");
  // Three cases: no folderId searches every folder, null finds files that are in no folder, and an
  // id finds that folder's files. The value alone cannot tell the first two apart, hence the
  // separate flag.
  bool byFolder = r.has("folderId");
  auto folder = r.nullableText("folderId");
  auto tags = r.texts("tagIds");
  std::string search = r.text("search", "");
  auto format = r.nullableText("format");
  bool trashed = r.boolean("trashed", false);
  FG_WASM_CHECK(r.status());
  auto lower = [](std::string s) {
    // Works byte by byte, and the unsigned parameter keeps bytes above 127 from reaching tolower
    // as negative numbers, which is undefined. Letters of more than one byte are not folded.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  std::string needle = lower(search);
  // Pointers into records, so sorting moves no file values; copies are made for the answer at the
  // end.
  std::vector<const Value*> hits;
  for (const Value& f : records.as_array()) {
    // The two sides are exclusive: with trashed false no trashed file is listed, and with true
    // nothing else is. Deleted records are left out of both.
    if (isDeleted(f) || (json::getString(f, "trashedAt") != nullptr) != trashed) continue;
    if (profile && textField(f, "profileId") != *profile) continue;
    if (byFolder && textField(f, "folderId") != (folder ? std::string_view(*folder) : std::string_view())) continue;
    if (format && textField(f, "format") != *format) continue;
    const Value* have = json::get(f, "tagIds");
    // Every requested tag must be on the file. An empty request matches all files, including those
    // without a tag list.
    bool tagged = std::all_of(tags.begin(), tags.end(), [&](const std::string& t) {
      return have && have->is_array() &&
             std::any_of(have->as_array().begin(), have->as_array().end(),
                         [&](const Value& e) { return e.is_string() && e.as_string() == t; });
    });
    if (!tagged) continue;
    if (!needle.empty() && lower(std::string(textField(f, "title"))).find(needle) == std::string::npos) continue;
    hits.push_back(&f);
  }
  // Pinned files come first, then the latest updatedAt, then the smaller id, so files saved at the
  // same time keep a fixed order. Times are compared as texts, which follows time only while all
  // are written in one format.
  std::stable_sort(hits.begin(), hits.end(), [](const Value* a, const Value* b) {
    if (flag(*a, "pinned") != flag(*b, "pinned")) return flag(*a, "pinned");
    if (textField(*a, "updatedAt") != textField(*b, "updatedAt")) return textField(*a, "updatedAt") > textField(*b, "updatedAt");
    return idOf(*a) < idOf(*b);
  });
  Value out = Value::array();
  for (const Value* h : hits) out.push(*h);
  return out;
}

Result<Value> setTrashed(const Value& file, bool trashed, std::optional<std::string_view> acting, std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  FG_WASM_CHECK(checkActing(file, acting));
  Value c = file;
  // Only the trash time moves: a file restored from the trash comes back as
  // it went in, pinned or not.
  c.set("trashedAt", trashed ? Value(now) : Value());
  // Moving a file to or from the trash counts as a change, so a restored file also rises in the
  // sorting of query.
  c.set("updatedAt", Value(now));
  return c;
}

Status canPermanentlyDelete(const Value& file, std::optional<std::string_view> acting) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  FG_WASM_CHECK(checkActing(file, acting));
  std::string_view id = idOf(file);
  // Tested before the trash, so a protected file is refused even if it has been trashed. A file is
  // protected by its owner, by its exact id or by the start of its id.
  if (textField(file, "profileId") == "ferngrove" || id == "account-keychain" || id.rfind("file-oru-runtime-", 0) == 0 ||
      id.rfind("file-system-", 0) == 0)
    return code("v2_file_system_protected", "built-in files are not deleted");
  if (!json::getString(file, "trashedAt")) return code("v2_file_not_in_trash", "move the file to the trash first");
  return wasm::okStatus();
}

Result<Value> duplicate(const Value& file, std::string_view id, std::string_view now, std::string_view title) {
  FG_WASM_CHECK(storedFile(file));
  if (id.empty()) return code("v2_file_id_required");
  // A file that is not shared keeps its owner in the copy.
  if (!json::get(file, "collab") || json::get(file, "collab")->is_null()) return copyOf(file, id, now, title);
  // A shared file's copy is the user's own, outside the share.
  Value c = copyOf(file, id, now, title);
  c.set("collab", Value());
  c.set("profileId", Value("human"));
  return c;
}

Result<Value> restoreRetractedCopy(const Value& file, std::string_view id, std::string_view now, std::string_view title) {
  // Uses the weaker check without the deleted test, and copyOf then sets deleted to false, so the
  // copy is a live file whatever the source was.
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  if (id.empty()) return code("v2_file_id_required");
  Value c = copyOf(file, id, now, title);
  c.set("collab", Value());
  c.set("retracted", Value(false));
  c.set("profileId", Value("human"));
  return c;
}

Result<Value> saveAsTemplate(const Value& file, std::string_view id, std::string_view now, std::string_view name) {
  FG_WASM_CHECK(storedFile(file));
  if (id.empty()) return code("v2_file_id_required");
  // An unusable name is refused here. The cleaned one becomes the title of the copy, which copyOf
  // locks, and the name in its template information.
  FG_WASM_TRY(clean, workspace::cleanName(name, "v2_file_template"));
  Value c = copyOf(file, id, now, clean);
  c.set("template", templateInfoOf(clean, "", "", ""));
  c.set("collab", Value());
  return c;
}

Result<Value> fromTemplate(const Value& tmpl, std::string_view id, const Value& options, std::string_view now,
                           std::string_view profileId, std::optional<std::string> folderId, const Value& payloadIds) {
  FG_WASM_CHECK(storedFile(tmpl));
  // Needs a template as open answers it, with its content filled in; a bare catalog has only the
  // reference and is refused.
  const Value* content = json::getString(tmpl, "content");
  if (!content) return code("v2_file_template_not_found", "the template's content is not open");
  Reader r(options, "V2FileTemplateOptions", {"title", "tagIds", "dailyDate", "pinned", "outliner", "variables"});
  std::string title = r.text("title", "");
  std::map<std::string, std::string> vars;
  if (const Value* v = r.object("variables", false)) {
    for (const auto& [k, val] : v->as_object()) {
      if (!val.is_string()) return Err{"V2FileTemplateOptions: field `variables` must map names to texts"};
      vars[k] = val.as_string();
    }
  }
  Value input = Value::object();
  input.set("format", Value(textField(tmpl, "format")));
  input.set("title", Value(substitute(title, vars)));
  // The front matter goes before the variables are put in, so a value that begins with "---"
  // cannot be taken for a block.
  input.set("content", Value(substitute(withoutFrontMatter(content->as_string()), vars)));
  // Just the fields set on this input reach the new file. A waveform, image edit stack, document
  // or audio part of the template is not carried over.
  input.set("profileId", Value(profileId.empty() ? std::string_view("human") : profileId));
  input.set("folderId", textOrNull(folderId));
  input.set("tagIds", textList(r.texts("tagIds")));
  input.set("dailyDate", textOrNull(r.nullableText("dailyDate")));
  input.set("pinned", Value(r.boolean("pinned", false)));
  input.set("outliner", Value(r.boolean("outliner", false)));
  FG_WASM_CHECK(r.status());
  // Goes through create, so title, payload and size rules are those of any new file. A title from
  // the options is locked, while without one the text decides.
  FG_WASM_TRY(made, create(input, id, now, payloadIds));
  Value* catalog = json::findMutable(made, "catalog");
  Value from = Value::object();
  from.set("templateId", Value(idOf(tmpl)));
  // Records which state of the template was used, so a later change to the template can be noticed
  // by comparing the times.
  from.set("templateUpdatedAt", Value(textField(tmpl, "updatedAt")));
  catalog->set("fromTemplate", std::move(from));
  return made;
}

Result<Value> acceptCollabInvite(const Value& request) {
  Reader r(request, "V2CollabAcceptRequest",
           {"fileId", "format", "title", "ownerId", "ownerName", "scopeId", "keyId", "role", "invitedAt", "now"});
  std::string fileId = r.text("fileId"), scope = r.text("scopeId"), role = r.text("role"), now = r.text("now");
  // The default of 0 makes a missing key id fail the test for at least 1 below.
  int64_t keyId = r.integer("keyId", 0);
  Value input = Value::object();
  input.set("format", Value(r.text("format", "markdown")));
  input.set("title", Value(r.text("title", "")));
  // Locked because the title comes with the invite and there is no local text to derive one from.
  input.set("titleLocked", Value(true));
  Value collab = Value::object();
  collab.set("scopeId", Value(scope));
  collab.set("keyId", Value(keyId));
  collab.set("role", Value(role));
  collab.set("ownerId", Value(r.text("ownerId")));
  collab.set("ownerName", Value(r.text("ownerName", "")));
  collab.set("invitedAt", textOrNull(r.nullableText("invitedAt")));
  collab.set("joinedAt", Value(now));
  FG_WASM_CHECK(r.status());
  if (role != "editor" && role != "viewer" && role != "commenter") return code("v2_file_collab_role_invalid");
  if (keyId < 1) return code("v2_file_collab_key_invalid", "a key id of at least 1");
  if (scope.empty() || fileId.empty()) return code("v2_file_collab_invite_invalid");
  Reader in(input, "V2FileCreate", {CREATE_FIELDS});
  // Calls catalogFrom and not createWith, so no payload identifiers are needed and the answer is
  // the catalog itself, without a payload list.
  FG_WASM_TRY(catalog, catalogFrom(in, fileId, now));
  // The shared content lives in the collaboration document, not in payloads.
  catalog.set("collab", std::move(collab));
  return catalog;
}

Result<Value> restoreHistory(const Value& request) {
  Reader r(request, "V2FileHistoryRestoreInput",
           {"file", "content", "snapshotId", "snapshotCreatedAt", "now", "payloadIds", "profileId", "title"});
  const Value* file = r.object("file", true);
  std::string content = r.text("content"), snapshot = r.text("snapshotId"), at = r.text("snapshotCreatedAt");
  std::string now = r.text("now");
  const Value* ids = r.object("payloadIds", true);
  auto profile = r.nullableText("profileId");
  auto title = r.nullableText("title");
  FG_WASM_CHECK(r.status());
  // The restored text is handed to update as an ordinary patch, so the ownership check, titles,
  // limits and the clearing of conflicts apply as in any save. Being inside the patch, the content
  // is also echoed in the answer.
  Value patch = Value::object();
  patch.set("content", Value(content));
  if (title) patch.set("title", Value(*title));
  std::optional<std::string_view> acting;
  // The view points into profile, which lives until the function returns and so outlasts the call
  // to update.
  if (profile) acting = *profile;
  FG_WASM_TRY(made, update(*file, patch, acting, now, *ids));
  Value restored = Value::object();
  restored.set("snapshotId", Value(snapshot));
  restored.set("snapshotCreatedAt", Value(at));
  // Added after update has succeeded, so a refused restore leaves no trace of the snapshot.
  json::findMutable(made, "catalog")->set("restoredFrom", std::move(restored));
  return made;
}

Result<Value> resolveTemplateReference(const Value& reference) {
  Reader r(reference, "V2TemplateReference", {REFERENCE_FIELDS});
  std::string kind = r.text("kind");
  auto fileId = r.nullableText("fileId");
  auto sourceId = r.nullableText("sourceId");
  std::string id = r.text("id");
  FG_WASM_CHECK(r.status());
  Value out = Value::object();
  out.set("referenceId", Value("reference:" + id));
  // Each kind needs its own identifier, and an empty one is refused. A canonical reference "r1"
  // with sourceId "daily" gives fileId "note-builtin-daily" and referenceId "reference:r1".
  if (kind == "file" && fileId && !fileId->empty()) {
    out.set("fileId", Value(*fileId));
  } else if (kind == "canonical" && sourceId && !sourceId->empty()) {
    out.set("fileId", Value("note-builtin-" + *sourceId));
  } else {
    return code("v2_file_template_reference_invalid", "a file or canonical reference with its identifier");
  }
  return out;
}

Result<Value> materializeReference(const Value& reference) {
  // Resolving first refuses an invalid reference. Its success also means that fileId is set, which
  // is why the find below is followed without a test.
  FG_WASM_TRY(resolved, resolveTemplateReference(reference));
  Reader r(reference, "V2TemplateReference", {REFERENCE_FIELDS});
  Value entry = Value::object();
  entry.set("id", Value(r.text("id")));
  entry.set("templateFileId", *resolved.find("fileId"));
  entry.set("folderId", textOrNull(r.nullableText("folderId")));
  entry.set("profileId", Value(r.text("profileId", "human")));
  entry.set("kind", Value(r.text("kind")));
  FG_WASM_CHECK(r.status());
  return entry;
}

}  // namespace fg::store::files
