#include "sandbox.hpp"

#include <malloc.h>
#include <sys/time.h>
#include <wasi/api.h>

#include <cstdlib>
#include <optional>

#include "json.hpp"

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-parameter"
#include "quickjs.h"
#pragma clang diagnostic pop

// The sandbox reads no clock: the interpreter's own time (its Date before
// the host side fixes it to fg.now, and the seed of its Math.random before
// the host side replaces it) stands at the epoch, and the module asks the
// page for no clock.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) {
  tv->tv_sec = 0;
  tv->tv_usec = 0;
  return 0;
}

namespace fg::stream {

namespace {

constexpr const char kHost[] =
#include "host.inc"
    ;

// What a finishing host gets beyond the script's limits: enough heap and
// steps to write the result of a script that was stopped for using them up.
constexpr size_t kFinishMemory = size_t(32) << 20;
constexpr uint32_t kFinishPolls = 400;
constexpr size_t kMallocOverhead = 8;

uint64_t monotonicNs() {
  __wasi_timestamp_t t = 0;
  return __wasi_clock_time_get(__WASI_CLOCKID_MONOTONIC, 1000000, &t) == 0 ? t : 0;
}

struct RunState {
  Limits limits;
  uint64_t deadlineNs = 0;
  uint32_t polls = 0;
  bool stopped = false;
  bool outOfMemory = false;
  bool finishing = false;
};

RunState& stateOf(JSMallocState* s) { return *static_cast<RunState*>(s->opaque); }

// The allocator grows linear memory by as little as an allocation needs,
// and V8 copies the whole memory on every grow (measured: a 64 KiB grow
// near 100 MB takes 1.5 ms), so a script that builds up a large heap would
// spend its time copying. When an allocation grew the memory, half as much
// again is taken at once (allocated and given back to the allocator, which
// keeps it), so the memory grows geometrically.
void* afterGrowth(void* p, size_t pagesBefore) {
  size_t pages = __builtin_wasm_memory_size(0);
  if (p && pages != pagesBefore) {
    // Through a volatile pointer, or the pair is optimised away.
    void* volatile room = malloc(pages * 65536 / 2);
    free(room);
  }
  return p;
}

// The interpreter's allocator with its limit, noting when the limit was
// reached (the script may catch the error; the run is stopped regardless).
void* limitedMalloc(JSMallocState* s, size_t size) {
  if (s->malloc_size + size > s->malloc_limit) {
    stateOf(s).outOfMemory = true;
    return nullptr;
  }
  size_t pages = __builtin_wasm_memory_size(0);
  void* p = malloc(size);
  if (!p) {
    stateOf(s).outOfMemory = true;
    return nullptr;
  }
  s->malloc_count++;
  s->malloc_size += malloc_usable_size(p) + kMallocOverhead;
  return afterGrowth(p, pages);
}

void limitedFree(JSMallocState* s, void* p) {
  if (!p) return;
  s->malloc_count--;
  s->malloc_size -= malloc_usable_size(p) + kMallocOverhead;
  free(p);
}

void* limitedRealloc(JSMallocState* s, void* p, size_t size) {
  if (!p) return size == 0 ? nullptr : limitedMalloc(s, size);
  size_t before = malloc_usable_size(p);
  if (size == 0) {
    limitedFree(s, p);
    return nullptr;
  }
  if (s->malloc_size - before + size > s->malloc_limit) {
    stateOf(s).outOfMemory = true;
    return nullptr;
  }
  size_t pages = __builtin_wasm_memory_size(0);
  void* q = realloc(p, size);
  if (!q) {
    stateOf(s).outOfMemory = true;
    return nullptr;
  }
  s->malloc_size = s->malloc_size - before + malloc_usable_size(q);
  return afterGrowth(q, pages);
}

size_t usableSize(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

const JSMallocFunctions kMalloc = {limitedMalloc, limitedFree, limitedRealloc, usableSize};

int onInterrupt(JSRuntime*, void* opaque) {
  RunState& st = *static_cast<RunState*>(opaque);
  if (st.finishing) return ++st.polls > kFinishPolls ? 1 : 0;
  if (st.outOfMemory || ++st.polls > st.limits.polls || monotonicNs() > st.deadlineNs) {
    st.stopped = true;
    return 1;
  }
  return 0;
}

std::string jsonText(std::string_view s) { return json::stringify(json::Value(std::string(s))); }

std::string failure(std::string_view error) {
  return std::string(R"({"logs":[],"mutations":[],"error":)") + jsonText(error) + "}";
}

// The text of the pending exception, clearing it.
std::string takeException(JSContext* ctx) {
  JSValue e = JS_GetException(ctx);
  std::string out = "Unknown script error";
  size_t n = 0;
  if (const char* s = JS_ToCStringLen(ctx, &n, e)) {
    out.assign(s, n);
    JS_FreeCString(ctx, s);
  } else {
    JSValue again = JS_GetException(ctx);
    JS_FreeValue(ctx, again);
  }
  JS_FreeValue(ctx, e);
  return out;
}

bool isStackOverflow(JSContext* ctx, JSValueConst v) {
  if (!JS_IsError(ctx, v)) return false;
  bool yes = false;
  JSValue name = JS_GetPropertyStr(ctx, v, "name");
  JSValue message = JS_GetPropertyStr(ctx, v, "message");
  const char* n = JS_ToCString(ctx, name);
  const char* m = JS_ToCString(ctx, message);
  yes = n && m && std::string_view(n) == "InternalError" && std::string_view(m) == "stack overflow";
  JS_FreeCString(ctx, n);
  JS_FreeCString(ctx, m);
  JS_FreeValue(ctx, name);
  JS_FreeValue(ctx, message);
  return yes;
}

// Evaluates the host text, begins the run, evaluates the script and its
// jobs, and asks the host for the result; everything it makes it frees.
std::string runIn(JSRuntime* rt, JSContext* ctx, RunState& st, std::string_view code, std::string_view input) {
  JSValue host = JS_Eval(ctx, kHost, sizeof(kHost) - 1, "fg-host", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_STRICT);
  if (JS_IsException(host)) return failure("The script host could not start: " + takeException(ctx));
  JSValue begin = JS_GetPropertyStr(ctx, host, "begin");
  JSValue finish = JS_GetPropertyStr(ctx, host, "finish");
  JS_FreeValue(ctx, host);

  std::optional<std::string> early;
  JSValue thrown = JS_UNDEFINED;
  bool failed = false;
  JSValue text = JS_NewStringLen(ctx, input.data(), input.size());
  JSValue begun = JS_IsException(text) ? text : JS_Call(ctx, begin, JS_UNDEFINED, 1, &text);
  JS_FreeValue(ctx, text);
  if (JS_IsException(begun)) {
    // Stopped while reading the input (a large snapshot on a slow machine):
    // the stop's own text, not the interpreter's "interrupted".
    std::string thrownText = takeException(ctx);
    early = st.outOfMemory ? tooMuchMemory(st.limits.memoryBytes) : st.stopped ? std::string(kTooLong) : thrownText;
  } else {
    JS_FreeValue(ctx, begun);
    // The interpreter reads its source up to a terminating zero.
    std::string source(code);
    JSValue v = JS_Eval(ctx, source.c_str(), source.size(), "script", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) {
      thrown = JS_GetException(ctx);
      failed = true;
    } else {
      JS_FreeValue(ctx, v);
      for (;;) {
        JSContext* jobCtx = nullptr;
        int ran = JS_ExecutePendingJob(rt, &jobCtx);
        if (ran <= 0) {
          if (ran < 0) {
            thrown = JS_GetException(jobCtx);
            failed = true;
          }
          break;
        }
      }
    }
  }

  std::string out;
  if (early) {
    out = failure(*early);
  } else {
    std::optional<std::string> stop;
    if (st.outOfMemory)
      stop = tooMuchMemory(st.limits.memoryBytes);
    else if (st.stopped)
      stop = std::string(kTooLong);
    st.finishing = true;
    st.polls = 0;
    JS_SetMemoryLimit(rt, st.limits.memoryBytes + kFinishMemory);
    if (!stop && failed && isStackOverflow(ctx, thrown)) stop = std::string(kTooDeep);
    JSValue args[2] = {thrown, stop ? JS_NewStringLen(ctx, stop->data(), stop->size()) : JS_UNDEFINED};
    JSValue result = JS_Call(ctx, finish, JS_UNDEFINED, 2, args);
    JS_FreeValue(ctx, args[1]);
    size_t n = 0;
    const char* s = JS_IsException(result) ? nullptr : JS_ToCStringLen(ctx, &n, result);
    if (s) {
      out.assign(s, n);
      JS_FreeCString(ctx, s);
    } else {
      // Writing the result failed (a script that left its logs too large to
      // write, say): its own text is what there is.
      std::string why = JS_IsException(result) ? takeException(ctx) : "the result is not text";
      out = failure(stop ? *stop : "The script's result could not be written: " + why);
    }
    JS_FreeValue(ctx, result);
  }
  JS_FreeValue(ctx, thrown);
  JS_FreeValue(ctx, begin);
  JS_FreeValue(ctx, finish);
  return out;
}

}  // namespace

std::string tooMuchMemory(size_t limitBytes) {
  return "This script used more than " + std::to_string(limitBytes >> 20) +
         " MB of memory and was stopped. Look for a loop that keeps adding to a list or a text.";
}

std::string run(std::string_view code, std::string_view input, const Limits& limits) {
  RunState st{limits};
  st.deadlineNs = monotonicNs() + uint64_t(limits.seconds) * 1000000000u;
  JSRuntime* rt = JS_NewRuntime2(&kMalloc, &st);
  if (!rt) return failure(tooMuchMemory(limits.memoryBytes));
  JS_SetMemoryLimit(rt, limits.memoryBytes);
  JS_SetMaxStackSize(rt, limits.stackBytes);
  JS_SetInterruptHandler(rt, onInterrupt, &st);
  JSContext* ctx = JS_NewContext(rt);
  std::string out;
  if (!ctx) {
    out = failure(tooMuchMemory(limits.memoryBytes));
  } else {
    out = runIn(rt, ctx, st, code, input);
    JS_FreeContext(ctx);
  }
  JS_FreeRuntime(rt);
  return out;
}

}  // namespace fg::stream
