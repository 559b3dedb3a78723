#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

// Strict UTF-8 to UTF-16: overlong forms, surrogate code points, values beyond
// U+10FFFF and truncated sequences are refused (nullopt).
std::optional<std::u16string> utf16FromUtf8(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates are refused (nullopt).
std::optional<std::string> utf8FromUtf16(std::u16string_view utf16);

bool isAscii(std::string_view text) noexcept;

}  // namespace vesk::platform
