/*
 * Connects the pages' mail commands to the IMAP code. A handler takes the managed MailState and
 * its parsed request from the invocation, and the two handlers that fetch mail pass the work on to
 * the blocking pool. All three work on the same session held in that state.
 */
#include "mail.hpp"

#include "ferngrove/mail/inbox.hpp"
#include "ferngrove/mail/message.hpp"

namespace ferngrove_lib {

namespace mail = ferngrove::mail;

std::shared_ptr<MailState> MailState::create(const std::optional<mail::TrustRoots>& roots) {
  // Roots that are passed in replace the built-in ones and are not added to them.
  return std::make_shared<MailState>(mail::MailState(roots ? *roots : mail::TrustRoots::builtin()));
}

namespace {

// The IMAP work blocks on the network: it runs on the blocking pool, and a
// failure of that work itself becomes "mail task failed: {}".
template <class Work>
Reply on_blocking_pool(Invocation& inv, Work&& work) {
  // Two results are nested here: the outer one fails when the job itself failed, the inner one
  // carries the mail code's own error, which reaches the page without the prefix.
  auto done = inv.blocking(std::forward<Work>(work));
  if (!done.ok()) return Err{Json("mail task failed: " + done.error())};
  Result<Json> r = std::move(done).value();
  if (!r.ok()) return Err{Json(std::move(r).error())};
  return std::move(r).value();
}

Reply list_inbox(Invocation& inv) {
  FG_TRY(auto state, inv.state<MailState>("state"));
  FG_TRY(mail::MailListRequest request, inv.arg<mail::MailListRequest>("request", mail::read_list_request));
  // The work owns its request and its own copy of the state pointer, so it does not lean on this
  // handler's locals.
  return on_blocking_pool(inv, [state, request = std::move(request)] {
    return mail::list_inbox(state->session, request);
  });
}

Reply get_message(Invocation& inv) {
  FG_TRY(auto state, inv.state<MailState>("state"));
  FG_TRY(mail::MailMessageRequest request, inv.arg<mail::MailMessageRequest>("request", mail::read_message_request));
  return on_blocking_pool(inv, [state, request = std::move(request)] {
    return mail::get_message(state->session, request);
  });
}

Reply disconnect(Invocation& inv) {
  FG_TRY(auto state, inv.state<MailState>("state"));
  // Called directly in the task and not through the blocking pool.
  mail::mail_disconnect(state->session);
  return Json();
}

constexpr Command kCommands[] = {
    {"mail_list_inbox", Runs::Task, Caller::Page, list_inbox, "request"},
    {"mail_get_message", Runs::Task, Caller::Page, get_message, "request"},
    {"mail_disconnect", Runs::Task, Caller::Page, disconnect},
};

}  // namespace

std::span<const Command> mail_commands() { return kCommands; }

}  // namespace ferngrove_lib
