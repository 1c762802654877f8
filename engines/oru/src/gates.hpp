// The web search and code-forge gates: what a search or a forge request may
// ask, the request the page sends for it (the user's own key only ever in a
// header of the provider's own address), and what of the answer the model
// is given (only results whose address passes the fetch gate).
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::gates {

using json::Value;
using wasm::Result;

inline constexpr size_t kMaxQuery = 400;
inline constexpr int kMaxResults = 10;

// {ok, query, count} or {ok: false, error}.
Value validateSearch(const Value& request);
// {allowed, query, count, body} or {allowed: false, reason}; a policy of
// {"webSearch": false} refuses every search.
Value authorizeSearch(const Value& request, const Value& policy);
// {ok, count, results: [{title, url, snippet}], text} or {ok: false, error};
// `response` is {status, body} with body {results: [...]} (object or text).
Value projectSearch(const Value& request, const Value& policy, const Value& response);

// The user's own search provider ("brave" or "tavily").
Result<Value> buildByokSearch(std::string_view provider, const Value& request, std::string_view key);
Value parseByokSearch(std::string_view provider, std::string_view body, const Value& request);
Value classifyByokStatus(std::string_view provider, double status);

// Forge requests: {forge: "github" | "gitlab", op: "repos" | "tree" | "read"
// | "log", owner, repo?, ref?, path?}.
Value authorizeForge(const Value& request, const Value& policy);
Value projectForge(const Value& request, const Value& policy, const Value& response, std::string_view body);
// An action result for a forge request that failed.
Value forgeError(const Value& request, std::string_view status, std::string_view body);

}  // namespace fg::oru::gates
