// The scripted web search: the double answers as the search providers a user
// brings a key for do, in their own formats, with what each test queued. No
// index is searched: each request takes the next answer.
//
//   Brave Search    GET  /brave/res/v1/web/search?q=&count=   key in X-Subscription-Token
//                   200 {type: "search", query: {original}, web: {type: "search", results: [{title, url, description}]}}
//   Tavily          POST /tavily/search {query, max_results}    key as Authorization: Bearer
//                   200 {query, follow_up_questions, answer: null, images: [], results: [{title, url, content, score, raw_content}], response_time, request_id}
//
// An answer (control route POST /__double/search/answers {answers: [...]}):
//   results: [{title, url, snippet}]   the hits, in the provider's fields
//   status: n                          an HTTP error instead, in the provider's error body
//   location: url                      with a 3xx status: a redirect there
//   key: text                          only a request carrying this key is answered 200; another gets 401
// GET /__double/search/requests lists what was asked (path, query, body,
// the key carried); POST /__double/search/reset empties both. A request with
// no answer queued gets 500, so a test that forgot its script fails there.
import { Refusal } from "./http.mjs";

export class ScriptedSearch {
  constructor() {
    this.answers = [];
    this.requests = [];
  }

  reset() {
    this.answers.length = 0;
    this.requests.length = 0;
  }

  static providerOf(method, path) {
    if (method === "GET" && path === "/brave/res/v1/web/search") return "brave";
    if (method === "POST" && path === "/tavily/search") return "tavily";
    return null;
  }

  // {status, headers, body} for one request of `provider`.
  respond(provider, url, headers, body) {
    const key = provider === "brave" ? headers["x-subscription-token"] ?? "" : (/^Bearer (.+)$/.exec(headers.authorization ?? "")?.[1] ?? "");
    const query = provider === "brave" ? url.searchParams.get("q") ?? "" : String(body?.query ?? "");
    this.requests.push({ provider, path: url.pathname + url.search, body: body ?? null, key, query });
    const answer = this.answers.shift();
    if (!answer) throw new Refusal(500, "no_scripted_search", { error: "no scripted search answer" });
    if (answer.location) return { status: answer.status ?? 302, headers: { Location: answer.location }, body: "" };
    const status = answer.key !== undefined && answer.key !== key ? 401 : answer.status ?? 200;
    if (status !== 200) return { status, headers: { "Content-Type": "application/json" }, body: JSON.stringify(errorBody(provider, status)) };
    const hits = answer.results ?? [];
    const out = provider === "brave"
      ? { type: "search", query: { original: query }, ...(hits.length ? { web: { type: "search", results: hits.map((h) => ({ title: h.title, url: h.url, description: h.snippet ?? "" })) } } : {}) }
      : { query, follow_up_questions: null, answer: null, images: [], results: hits.map((h, i) => ({ title: h.title, url: h.url, content: h.snippet ?? "", score: 1 - i / 10, raw_content: null })),
        response_time: 0.12, request_id: `req-${this.requests.length}` };
    return { status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify(out) };
  }
}

function errorBody(provider, status) {
  const detail = status === 401 ? "Invalid API key" : status === 429 ? "Rate limit exceeded" : `Error ${status}`;
  return provider === "brave" ? { type: "ErrorResponse", error: { status, code: status === 401 ? "SUBSCRIPTION_TOKEN_INVALID" : "ERROR", detail } } : { detail: { error: detail } };
}

export const searchControlRoutes = [
  {
    method: "POST", path: "/__double/search/answers",
    handle(c, env) {
      if (!Array.isArray(c.body.answers)) throw new Refusal(400, "invalid_request", { error: "answers must be a list" });
      env.search.answers.push(...c.body.answers);
      return { body: { queued: env.search.answers.length } };
    },
  },
  { method: "GET", path: "/__double/search/requests", handle(c, env) { return { body: { requests: env.search.requests } }; } },
  { method: "POST", path: "/__double/search/reset", handle(c, env) { env.search.reset(); return { body: {} }; } },
];
