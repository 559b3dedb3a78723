#include "Deadline.h"

// Only the tests' copies of the programs set this (tests/CMakeLists.txt).
#ifndef VESK_ANSWER_TIMEOUT_MS
#define VESK_ANSWER_TIMEOUT_MS 5000
#endif

namespace vesk::platform {

constinit const std::chrono::milliseconds kAnswerTimeout{VESK_ANSWER_TIMEOUT_MS};

}  // namespace vesk::platform
