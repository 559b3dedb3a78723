#include "JsonView.h"

namespace vesk::dump {

std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned group = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

nlohmann::ordered_json jsonView(const ClipboardSnapshotHelperResponse& response) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  if (response.snapshot) {
    const ClipboardSnapshotWire& snapshot = *response.snapshot;
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& item : snapshot.items) {
      nlohmann::ordered_json representations = nlohmann::ordered_json::array();
      for (const auto& representation : item.representations) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["type"] = representation.type;
        entry["data"] = base64(representation.data);
        representations.push_back(std::move(entry));
      }
      nlohmann::ordered_json entry = nlohmann::ordered_json::object();
      entry["representations"] = std::move(representations);
      items.push_back(std::move(entry));
    }
    nlohmann::ordered_json wire = nlohmann::ordered_json::object();
    wire["sourceChangeCount"] = snapshot.sourceChangeCount;
    wire["items"] = std::move(items);
    wire["typeCount"] = snapshot.typeCount;
    wire["byteCount"] = snapshot.byteCount;
    root["snapshot"] = std::move(wire);
  }
  if (response.failure) root["failure"] = *response.failure;
  return root;
}

}  // namespace vesk::dump
