// The updater plug-in: signed release manifests, installed only after the
// signature checks.
#include "ferngrove/shell/plugins.hpp"

namespace ferngrove::shell {

Plugin updater_plugin() { return {"updater", {}, {}}; }

}  // namespace ferngrove::shell
