// The Internet-message parser (GMime 3) behind the mail texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GMimeMessage GMimeMessage;
typedef struct _InternetAddressList InternetAddressList;

namespace ferngrove::mail::detail {

struct MessageDeleter {
  void operator()(GMimeMessage* m) const;
};

class ParsedMessage {
 public:
  // Nothing when the parser refuses the bytes.
  static std::optional<ParsedMessage> parse(std::string_view bytes);

  std::string from() const;  // display text
  std::string to() const;
  std::string first_from_address() const;  // bare address, as parsed
  std::string subject() const;
  std::optional<std::string> date_rfc3339() const;
  std::optional<std::string> text_body() const;  // first text/plain, UTF-8
  std::optional<std::string> html_body() const;  // first text/html, UTF-8
  // The first message among its parts (message/rfc822), forwarded or attached.
  std::optional<ParsedMessage> first_inner_message() const;

 private:
  explicit ParsedMessage(GMimeMessage* m) : msg_(m) {}
  std::unique_ptr<GMimeMessage, MessageDeleter> msg_;
};

std::string format_address_list(InternetAddressList* list);

// The message's plain text (text.cpp); *shown is set to the message it came
// from, which is an inner one when the message has no text of its own.
std::string readable_text_of(const ParsedMessage& message, std::optional<ParsedMessage>& shown_inner);
void ensure_gmime();

}  // namespace ferngrove::mail::detail
