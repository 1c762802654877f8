// The updater plug-in: fetches the signed release manifest, checks it and
// the update's own signature with the trusted minisign key, and replaces the
// installed program only after both checks passed.
//
// Settings come from the application manifest's "updater" entry (endpoints,
// pubkey); the environment variable FERNGROVE_UPDATER_SETTINGS may name a
// JSON file of the same shape that replaces them for this run, e.g. to point
// a check at a staging release server (see libs/ferngrove-shell/README.md).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

struct UpdaterSettings {
  // Release-manifest URLs, tried in order; "{{target}}" and "{{arch}}" stand
  // for the operating system and processor of this build.
  std::vector<std::string> endpoints;
  std::string pubkey;           // base64 of the minisign public-key file
  std::string current_version;  // the running program's version
  std::filesystem::path install_path;  // the program file an update replaces
  // PEM certificates to trust instead of the system's (none: the system's).
  std::optional<std::filesystem::path> trust_anchors;
};

// Reads an "updater" settings tree over `base`: "endpoints" (list of texts),
// "pubkey" (text), and the optional "installPath" and "trustAnchors" (texts,
// absolute paths). Keys not given keep base's values.
support::Result<UpdaterSettings> read_updater_settings(const support::json::Value& tree, UpdaterSettings base);

// The settings of this build: the manifest's entry, the program's version
// and its own executable, then FERNGROVE_UPDATER_SETTINGS if set.
support::Result<UpdaterSettings> updater_settings();

// "{{target}}" and "{{arch}}" of this build ("linux", "x86_64").
std::string expand_endpoint(std::string_view endpoint);

// The plug-in with given settings, or with an error every command answers
// (settings that could not be read).
Plugin updater_plugin(support::Result<UpdaterSettings> settings);

}  // namespace ferngrove::shell
