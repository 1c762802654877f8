// Mail inbox reader: the command rows and the managed state.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "command.hpp"
#include "ferngrove/mail/session.hpp"

namespace ferngrove_lib {

// The cache of at most one signed-in mail session. The product trusts only
// the CA roots compiled into the build: only the automation copy's start-up
// hands other roots in (a test CA, TestSeams in lib.hpp).
struct MailState {
  explicit MailState(ferngrove::mail::MailState s) : session(std::move(s)) {}
  static std::shared_ptr<MailState> create(const std::optional<ferngrove::mail::TrustRoots>& roots = std::nullopt);
  ferngrove::mail::MailState session;
};

std::span<const Command> mail_commands();

}  // namespace ferngrove_lib
