// A small IMAP4rev1 client: what the inbox reader needs and no more
// (greeting, LOGIN, EXAMINE, UID SEARCH, FETCH / UID FETCH, LOGOUT).
//
// Everything the server sends is bounded: one literal, one response and the
// responses of one command each have a ceiling, so a hostile or broken server
// cannot make us allocate without limit. Command lines are never logged; the
// LOGIN line is wiped from memory once it is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::mail {

// Deadline: the request as a whole ran out of time, however steadily bytes came.
enum class IoKind { WouldBlock, TimedOut, InvalidData, Deadline, Other };

enum class ImapErrorKind {
  Io,              // the byte stream failed (text: the failure)
  Bad,             // tagged BAD (text: the server's text)
  No,              // tagged NO (text: the server's text)
  ConnectionLost,  // end of stream while an answer was due
  Parse,           // a response we cannot read
  Validate,        // a command argument that cannot be sent (text: the character)
  Append,
  TooLarge,        // the server exceeded one of our ceilings (text: which)
  Other,
};

enum class ParseKind { Invalid, Unexpected, Authentication, DataNotUtf8 };

struct ImapError {
  ImapErrorKind kind = ImapErrorKind::Other;
  IoKind io = IoKind::Other;
  ParseKind parse = ParseKind::Invalid;
  std::string text;

  static ImapError io_error(IoKind k, std::string text) {
    return {ImapErrorKind::Io, k, ParseKind::Invalid, std::move(text)};
  }
  static ImapError of(ImapErrorKind k, std::string text = {}) {
    return {k, IoKind::Other, ParseKind::Invalid, std::move(text)};
  }
  static ImapError parse_error(ParseKind p) {
    return {ImapErrorKind::Parse, IoKind::Other, p, {}};
  }
  // The client's own description of the error.
  std::string description() const;
};

template <class T>
using ImapResult = support::Result<T, ImapError>;

// The secured byte stream under the client.
class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes read into buf, 0 at the end of the stream.
  virtual ImapResult<size_t> read(char* buf, size_t len) = 0;
  virtual ImapResult<support::Unit> write_all(std::string_view bytes) = 0;
  // Closes the connection at once (no LOGOUT, no TLS close_notify).
  virtual void close() = 0;
  // Reads and writes after this instant fail with IoKind::Deadline.
  virtual void set_deadline(std::chrono::steady_clock::time_point deadline) = 0;
};

// Ceilings on what the server may make us hold.
struct ImapLimits {
  size_t max_literal = 8u << 20;        // one literal (the body window is 2 MiB)
  size_t max_response = 32u << 20;      // one response, lines and literals
  size_t max_command_bytes = 64u << 20; // all responses to one command
  size_t max_unsolicited = 256;         // responses set aside, oldest dropped
};

struct FetchItem {
  uint32_t seq = 0;
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  std::optional<std::string> internal_date;
  std::optional<uint32_t> size;
  std::optional<std::string> header;  // BODY[HEADER]
  std::optional<std::string> text;    // BODY[TEXT], any origin
};

struct MailboxInfo {
  uint32_t exists = 0;
  std::optional<uint32_t> uid_validity;
};

// Quotes an argument as an IMAP quoted string; CR and LF are refused.
ImapResult<std::string> quote_argument(std::string_view arg);

class Client {
 public:
  explicit Client(std::unique_ptr<Stream> stream, ImapLimits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ImapResult<support::Unit> read_greeting();
  ImapResult<support::Unit> login(std::string_view user, std::string_view password);
  ImapResult<MailboxInfo> examine(std::string_view mailbox);
  ImapResult<std::vector<FetchItem>> fetch(std::string_view sequence_set, std::string_view items);
  ImapResult<std::vector<FetchItem>> uid_fetch(std::string_view uid_set, std::string_view items);
  ImapResult<std::vector<uint32_t>> uid_search(std::string_view criteria);
  ImapResult<support::Unit> logout();

  // Untagged responses that belonged to no command (new-message counts,
  // expunges, flag changes), as their first line.
  std::deque<std::string> take_unsolicited();
  // Commands sent and answered (each one network round trip).
  uint64_t round_trips() const { return round_trips_; }
  void close();
  // The end of the request the session now serves (see Stream).
  void set_deadline(std::chrono::steady_clock::time_point deadline);

  struct Untagged;

 private:
  template <class F>
  ImapResult<support::Unit> run(std::string command, bool secret, F&& on_untagged);
  ImapResult<std::string> read_response();
  ImapResult<std::string> read_line(std::string& into, size_t budget);
  ImapResult<size_t> fill();
  ImapResult<std::vector<FetchItem>> fetch_command(std::string command);
  void set_aside(std::string_view raw);

  std::unique_ptr<Stream> stream_;
  ImapLimits limits_;
  std::string buf_;
  size_t pos_ = 0;
  uint32_t next_tag_ = 1;
  uint64_t round_trips_ = 0;
  std::deque<std::string> unsolicited_;
};

}  // namespace ferngrove::mail
