// The HTTP fetch plug-in: requests of the front end within the configured
// URL scope.
#include "ferngrove/shell/plugins.hpp"

namespace ferngrove::shell {

Plugin http_plugin() { return {"http", {}, {}}; }

}  // namespace ferngrove::shell
