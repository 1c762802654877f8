/*
 * Serves the speech model commands: transcribing, downloading, deleting and querying model files.
 * SpeechState is shared by the handlers and holds the engine, reached through with_engine, a mutex
 * that runs transcriptions one at a time, and a table of running downloads under its own lock.
 * Transcription takes its mutex first and the engine lock inside it, for short steps only. A
 * download is registered with begin_download, runs outside the table's lock, and is removed with
 * end_download; cancelling merely raises its flag.
 */
#include "speech.hpp"

#include <system_error>

namespace ferngrove_lib {

namespace fs = std::filesystem;
using speech::SpeechError;

// Only builds the path; nothing here creates the folder or checks that it exists.
Result<fs::path> models_dir(shell::AppHandle& app) {
  FG_TRY(fs::path data, app.app_data_dir());
  return data / "whisper-models";
}

std::shared_ptr<SpeechState> SpeechState::create() {
  return std::shared_ptr<SpeechState>(new SpeechState(std::make_unique<speech::DownloadClient>()));
}

std::shared_ptr<SpeechState> SpeechState::create_with_trust(GTlsDatabase* trust) {
  return std::shared_ptr<SpeechState>(new SpeechState(std::make_unique<speech::DownloadClient>(trust)));
}

// Claims both the id and the file name, since two ids could name one file. With "a" downloading
// m.bin, a second "a" is refused, and so is "b" with m.bin. A successful claim lasts until
// end_download.
Result<std::shared_ptr<speech::CancelFlag>> SpeechState::begin_download(const std::string& id,
                                                                      const std::string& filename) {
  // The checks and the insert share one lock, so two simultaneous calls cannot both find the id
  // free.
  std::lock_guard lock(downloads_mutex_);
  if (downloads_poisoned_) return Err{std::string("downloads lock poisoned")};
  if (downloads_.count(id)) return Err{"model " + id + " is already downloading"};
  // The table is keyed by id, so finding a file name in use takes a scan.
  for (const auto& [other, running] : downloads_)
    if (running.filename == filename) return Err{"model file " + filename + " is already being downloaded"};
  // Shared between the table and the caller, so the download's copy stays valid after the entry is
  // erased.
  auto flag = std::make_shared<speech::CancelFlag>();
  downloads_.emplace(id, Running{flag, filename});
  return flag;
}

void SpeechState::end_download(const std::string& id) {
  std::lock_guard lock(downloads_mutex_);
  downloads_.erase(id);
}

// An unknown or finished id counts as success. The entry stays in the table after the flag is
// raised, so the same id cannot start again until the cancelled download has returned.
Status<> SpeechState::cancel_download(const std::string& id) {
  std::lock_guard lock(downloads_mutex_);
  if (downloads_poisoned_) return Err{std::string("downloads lock poisoned")};
  auto it = downloads_.find(id);
  if (it != downloads_.end()) it->second.flag->raise();
  return ferngrove::support::ok_unit;
}

namespace {

Reply text_error(std::string text) { return Err{Json(std::move(text))}; }

// Call it only with a failed result, as it reads the error unchecked. The template lets results of
// different value types share it.
template <class T>
Reply fail(Result<T> r) {
  return text_error(std::move(r).error());
}

// The shell's argument error for a file name that is not plain.
Status<> check_name(std::string_view name) { return speech::check_file_name(name); }

// The closure refers to inv, so it must not outlive the handler call.
std::function<Result<fs::path>()> folder_of(Invocation& inv) {
  return [&inv] { return models_dir(inv.app()); };
}

Reply transcribe(Invocation& inv) {
  FG_TRY(auto request, inv.arg<speech::TranscribeRequest>("request", speech::read_transcribe_request));
  if (auto st = check_name(request.filename); !st) return fail(std::move(st));
  // Resolved before the work is handed over, so the closure owns its path and never touches inv.
  auto folder = models_dir(inv.app());
  if (!folder) return fail(std::move(folder));
  FG_TRY(auto state, inv.state<SpeechState>("state"));

  // State is held by shared_ptr, keeping it alive while the work runs. The request is shared too,
  // so copying the closure does not duplicate the audio.
  auto work = [state, dir = std::move(folder).value(),
               req = std::make_shared<speech::TranscribeRequest>(std::move(request))]() -> Reply {
    // Held through loading and decoding, so a second request waits here and cannot load a model in
    // between.
    std::lock_guard serial(state->transcriptions());
    // The model lookup and any release take the engine lock only briefly,
    // so the event-loop commands that need it never wait for a decode.
    struct Found {
      speech::ModelContext context;
      fs::path path;
      speech::RefusedModels* refused;  // the engine record's, which lives as long as the state
    };
    auto found = state->with_engine([&dir]() -> Result<fs::path> { return dir; },
                                    [&](speech::NativeSpeechEngine& engine) {
                                      auto context = engine.loaded_context(req->model_id);
                                      // Without a context for this model id, whatever the engine
                                      // holds is let go before the new file is read.
                                      if (!context) engine.unload();
                                      return Found{context, engine.model_path(req->filename), &engine.refused_models()};
                                    });
    if (!found) return fail(std::move(found));
    speech::ModelContext context = found->context;
    if (!context) {
      // Reading the file happens between the two engine locks, not under either, so other commands
      // can use the engine meanwhile.
      auto loaded = speech::load_model_file(found->path, req->model_id, req->filename, *found->refused);
      if (!loaded) return text_error(loaded.error().display());
      context = std::move(loaded).value();
      // Stores the fresh context in the engine, so a later request for the same model id can skip
      // the load.
      auto kept = state->with_engine([&dir]() -> Result<fs::path> { return dir; },
                                     [&](speech::NativeSpeechEngine& engine) {
                                       engine.set_loaded(req->model_id, context);
                                       return true;
                                     });
      if (!kept) return fail(std::move(kept));
    }
    // Uses the local context with no engine lock held, so speech_unload can go through during a
    // decode.
    auto result = speech::transcribe_with(context, req->audio, speech::TranscribeOptions{req->language, req->translate});
    if (!result) return text_error(result.error().display());
    return speech::to_json(*result);
  };
  // Two layers of failure: the outer one means the task itself did not complete, while the inner
  // Reply already carries any loading or decoding error and is passed on as it is.
  auto outcome = inv.blocking(std::move(work));
  if (!outcome) return text_error("transcription task failed: " + outcome.error());
  return std::move(outcome).value();
}

Reply download_model(Invocation& inv) {
  FG_TRY(auto spec, inv.arg<speech::ModelSpec>("spec", speech::read_model_spec));
  if (auto st = check_name(spec.filename); !st) return fail(std::move(st));
  auto folder = models_dir(inv.app());
  if (!folder) return fail(std::move(folder));
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  // Comes after every argument check, so a request refused earlier leaves no entry behind.
  auto flag = state->begin_download(spec.id, spec.filename);
  if (!flag) return fail(std::move(flag));

  shell::AppHandle& app = inv.app();
  auto done = speech::download_model(state->client(), *folder, spec, *flag, [&app](const speech::DownloadProgress& p) {
    app.emit_all("speech:download-progress", speech::to_json(p));
  });
  // Precedes the check of done, so a failed or cancelled download also frees its id and file name.
  state->end_download(spec.id);
  if (!done) return text_error(done.error().display());
  return Json();
}

// A null reply means the request was accepted, not that the download has stopped.
Reply cancel_download(Invocation& inv) {
  FG_TRY(auto id, inv.string_arg("id"));
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  if (auto st = state->cancel_download(id); !st) return fail(std::move(st));
  return Json();
}

Reply delete_model(Invocation& inv) {
  FG_TRY(auto id, inv.string_arg("id"));
  FG_TRY(auto filename, inv.string_arg("filename"));
  if (auto st = check_name(filename); !st) return fail(std::move(st));
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  // The lambda returns error text, empty for success. A failure of with_engine itself is reported
  // separately through outcome.
  auto outcome = state->with_engine(folder_of(inv), [&](speech::NativeSpeechEngine& engine) -> std::string {
    // Releases the model before its file goes. The match is on id, while the file is found by
    // name.
    if (engine.loaded_model() == id) engine.unload();
    const fs::path path = engine.model_path(filename);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};  // missing, a folder, ...: left alone
    // False with no error code means the file vanished after the check above, which counts as
    // deleted.
    if (!fs::remove(path, ec) && ec) return speech::describe_io_error(ec);
    return {};
  });
  if (!outcome) return fail(std::move(outcome));
  if (!outcome->empty()) return text_error(*outcome);
  return Json();
}

Reply model_present(Invocation& inv) {
  FG_TRY(auto filename, inv.string_arg("filename"));
  if (auto st = check_name(filename); !st) return fail(std::move(st));
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  auto present = state->with_engine(folder_of(inv), [&](speech::NativeSpeechEngine& engine) {
    return engine.is_model_present(filename);
  });
  if (!present) return fail(std::move(present));
  return Json(*present);
}

Reply list_downloaded(Invocation& inv) {
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  auto names = state->with_engine(folder_of(inv), [](speech::NativeSpeechEngine& engine) {
    return engine.list_downloaded();
  });
  if (!names) return fail(std::move(names));
  // With no models present the reply is an empty array, not null.
  Json out = Json::array();
  for (auto& n : *names) out.push(Json(std::move(n)));
  return out;
}

Reply engine_info(Invocation& inv) {
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  auto info = state->with_engine(folder_of(inv), [](speech::NativeSpeechEngine& engine) { return engine.info(); });
  if (!info) return fail(std::move(info));
  return speech::to_json(*info);
}

Reply unload(Invocation& inv) {
  FG_TRY(auto state, inv.state<SpeechState>("state"));
  auto done = state->with_engine(folder_of(inv), [](speech::NativeSpeechEngine& engine) {
    engine.unload();
    // Gives with_engine a value to wrap; the caller gets null on success.
    return true;
  });
  if (!done) return fail(std::move(done));
  return Json();
}

// Transcribing and downloading take long and run as tasks. The other six stay on the event loop,
// which relies on the engine and download locks being held only briefly.
constexpr Command kCommands[] = {
    {"speech_transcribe", Runs::Task, Caller::Page, transcribe, "request"},
    {"speech_download_model", Runs::Task, Caller::Page, download_model, "spec"},
    {"speech_delete_model", Runs::EventLoop, Caller::Page, delete_model, "id filename"},
    {"speech_cancel_download", Runs::EventLoop, Caller::Page, cancel_download, "id"},
    {"speech_engine_info", Runs::EventLoop, Caller::Page, engine_info},
    {"speech_list_downloaded", Runs::EventLoop, Caller::Page, list_downloaded},
    {"speech_model_present", Runs::EventLoop, Caller::Page, model_present, "filename"},
    {"speech_unload", Runs::EventLoop, Caller::Page, unload},
};

}  // namespace

std::span<const Command> speech_commands() { return kCommands; }

}  // namespace ferngrove_lib
