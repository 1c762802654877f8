// XML as the workbook codecs read and write it. Reading is expat's, fed in
// pieces; a document type declaration is refused before anything in it is
// read (a workbook part never has one; it is how entity expansion and
// external entities get in). Element and attribute names are handed on
// without their namespace prefix.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base.hpp"

namespace fg::render::sheets::xml {

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(std::string_view name, const Attributes& attributes) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view chars) = 0;
  // A failure the handler found (too many cells…): parsing stops with it.
  std::string failure;
};

class Reader {
 public:
  // `part` names the document in messages.
  Reader(Handler& h, std::string_view part);
  ~Reader();
  Status feed(std::string_view piece);
  Status finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
  Status check(int rc);
};

inline std::string_view attribute(const Attributes& a, std::string_view name) {
  for (const auto& [k, v] : a)
    if (k == name) return v;
  return {};
}

// Text escaped for an element's content or an attribute's value, with the
// characters XML 1.0 cannot hold left out.
void escape(std::string& out, std::string_view text);

}  // namespace fg::render::sheets::xml
