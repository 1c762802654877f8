// A conversation as the store reads it ({id, title, provider, model,
// createdAt, updatedAt, messages: [message events], stop, condensed}) in
// the forms it leaves the app in: a session (messages with their text,
// tool calls and results apart), the usage it cost, JSON Lines and
// Markdown.
#pragma once

#include "json.hpp"

namespace fg::oru::conversations {

using json::Value;
using wasm::Result;

// {id, title, provider, model, createdAt, updatedAt, messages: [{id, role,
// parts: [{type: "text", text} | {type: "attachment", fileId, title}],
// reasoning?, toolCalls?, toolResults?, timestamp, usage?}]}.
Result<Value> toSession(const Value& conversation);

// What the answers cost, from the usage each assistant message records
// ({model, inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens,
// costUsd}; a cost not recorded is estimated from the catalogue):
// {requests, inputTokens, outputTokens, cacheReadTokens, cacheWriteTokens,
// costUsd, unpriced, byModel: [{model, requests, inputTokens, outputTokens,
// costUsd}]}; `unpriced` counts the answers whose cost nobody knows.
Result<Value> usageSummary(const Value& conversation);

// A "session" line, then a "message" line per message (as in toSession).
// Options: includeReasoning (false), includeTools (true).
Result<std::string> toJsonl(const Value& conversation, const Value& options);
// The same from the conversation's session (toSession's answer), so one
// reading serves every form an export asks for.
std::string sessionToJsonl(const Value& session, const Value& options);

// The conversation as Markdown, a part per message:
// {title, parts: [{id, role, markdown}]}; joined with blank lines they are
// the whole document. Options: includeTools (false), includeReasoning
// (false), names {user, assistant} ("You", "Oru").
Result<Value> toMarkdownParts(const Value& conversation, const Value& options);
Value sessionToMarkdownParts(const Value& session, const Value& options);

// The whole document: "# {title}", then the parts.
Result<std::string> toMarkdown(const Value& conversation, const Value& options);
// True for a conversation with no message and no title.
Result<bool> isEmptyPlaceholder(const Value& conversation);
// A session (as toSession writes it) checked: {ok, errors: [texts]}.
Value validateSession(const Value& session);

}  // namespace fg::oru::conversations
