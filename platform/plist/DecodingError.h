#pragma once

// The one error that reading a record back raises. It says what went wrong
// (`kind`) and where (`codingPath`, for example
// "snapshot.items[0].representations[1].type"; empty for the top-level value),
// so that a consumer can tell the user exactly which value is at fault.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::platform {

class DecodingError : public std::runtime_error {
 public:
  enum class Kind {
    typeMismatch,   // the value is there but of another kind than the read asks for
    keyNotFound,    // a required key is missing
    valueNotFound,  // the value under a required key is null
    dataCorrupted,  // the file itself is malformed, or the value cannot be represented
  };

  DecodingError(Kind kind, std::string codingPath, std::string reason);

  Kind kind() const noexcept { return kind_; }
  const std::string& codingPath() const noexcept { return codingPath_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  Kind kind_;
  std::string codingPath_;
  std::string reason_;
};

// "typeMismatch", "keyNotFound", "valueNotFound" or "dataCorrupted".
std::string_view kindName(DecodingError::Kind kind) noexcept;

}  // namespace vesk::platform
