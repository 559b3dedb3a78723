/*
 * Passes property lists and JSON values to a Python script in a child process, through files in a
 * temporary directory. The load functions parse the JSON the script prints, and writeWithPlistlib
 * reads back the file it wrote. oracleJson and oracleData run no script: they build the JSON a
 * test can compare with a loaded value. A script that fails, is killed or times out leaves a
 * non-zero exitStatus, which becomes an exception carrying its standard error.
 */
#include "PlistOracle.h"

#include <stdexcept>

#include "ChildProcess.h"
#include "TemporaryDirectory.h"

namespace vesk::testing {
namespace {

// The child inherits nothing, so the encoding is fixed at UTF-8 here, whatever the locale of the
// test run.
ChildOptions pythonOptions() {
  ChildOptions options;
  options.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "PYTHONIOENCODING=utf-8"};
  return options;
}

}  // namespace

nlohmann::json loadWithPlistlib(const std::string& path) {
  const ChildResult result = runChild(VESK_PYTHON, {VESK_PLIST_TO_JSON, "load", path}, pythonOptions());
  if (result.exitStatus != 0) throw std::runtime_error("plistlib refused " + path + ": " + result.err);
  return nlohmann::json::parse(result.out);
}

nlohmann::json loadWithPlistlib(const Bytes& content) {
  // Lives until the return value has been parsed, so the file is there for as long as the script
  // needs it.
  TemporaryDirectory directory;
  writeFile(directory / "value.plist", std::string(content.begin(), content.end()));
  return loadWithPlistlib(directory / "value.plist");
}

std::vector<nlohmann::json> loadAllWithPlistlib(const std::vector<Bytes>& contents) {
  TemporaryDirectory directory;
  std::vector<std::string> arguments{VESK_PLIST_TO_JSON, "load-all"};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The order of the arguments ties each value to its content; the files are named 0.plist,
    // 1.plist and so on merely to keep them apart.
    arguments.push_back(directory / (std::to_string(i) + ".plist"));
    writeFile(arguments.back(), std::string(contents[i].begin(), contents[i].end()));
  }
  const ChildResult result = runChild(VESK_PYTHON, arguments, pythonOptions());
  if (result.exitStatus != 0) throw std::runtime_error("plistlib refused a file: " + result.err);
  return nlohmann::json::parse(result.out).get<std::vector<nlohmann::json>>();
}

Bytes writeWithPlistlib(const nlohmann::json& value, bool sortKeys) {
  TemporaryDirectory directory;
  writeFile(directory / "value.json", value.dump());
  std::vector<std::string> arguments{VESK_PLIST_TO_JSON, "dump", directory / "value.json", directory / "value.plist"};
  if (sortKeys) arguments.emplace_back("--sorted");
  const ChildResult result = runChild(VESK_PYTHON, arguments, pythonOptions());
  if (result.exitStatus != 0) throw std::runtime_error("plistlib could not write: " + result.err);
  // Must be read before return, when the directory and the file in it are removed.
  const std::string content = readFile(directory / "value.plist");
  return Bytes(content.begin(), content.end());
}

nlohmann::json oracleData(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first, two digits for each byte: 0x0A 0xFF becomes "0aff", and no bytes give an
    // empty string.
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return {{"$data", hex}};
}

nlohmann::json oracleJson(const ClipboardSnapshotHelperResponse& response) {
  nlohmann::json root = nlohmann::json::object();
  if (response.snapshot) {
    const auto& s = *response.snapshot;
    // Made an array explicitly, so that a snapshot without items gives [] and not null.
    nlohmann::json items = nlohmann::json::array();
    for (const auto& item : s.items) {
      nlohmann::json representations = nlohmann::json::array();
      for (const auto& r : item.representations) {
        representations.push_back({{"type", r.type}, {"data", oracleData(r.data)}});
      }
      items.push_back({{"representations", representations}});
    }
    root["snapshot"] = {{"sourceChangeCount", s.sourceChangeCount},
                        {"items", items},
                        {"typeCount", s.typeCount},
                        {"byteCount", s.byteCount}};
  }
  // An absent snapshot or failure leaves its key out altogether; a null would compare as
  // different.
  if (response.failure) root["failure"] = *response.failure;
  return root;
}

}  // namespace vesk::testing
