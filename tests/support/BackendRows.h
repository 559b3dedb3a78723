#pragma once

// A table whose rows each run on the backends they list (a `backends` field
// of TestDesktop's Backend), for a suite instantiated once per backend:
//   INSTANTIATE_TEST_SUITE_P(X11, Suite, ::testing::ValuesIn(rowsOn(Backend::x11, kTable)), RowName());
// gives Suite.Test/RowName under the prefix "X11/", so that a case's name says
// the backend it ran on.

#include <ostream>
#include <string>
#include <vector>

#include "TestDesktop.h"

namespace vesk::testing {

// Short names for the backends a row lists, so that a table stays readable.
inline constexpr Backend kX11 = Backend::x11;
inline constexpr Backend kWlr = Backend::waylandWlr;
inline constexpr Backend kExt = Backend::waylandExt;

// A row of a table, paired with one of the backends it runs on.
template <typename Row>
struct OnBackend {
  Backend backend;
  Row row;
};

template <typename Row>
void PrintTo(const OnBackend<Row>& param, std::ostream* out) {
  *out << param.row.name << " on " << nameOf(param.backend);
}

// The rows of `table` that list `backend`.
template <typename Row>
std::vector<OnBackend<Row>> rowsOn(Backend backend, const std::vector<Row>& table) {
  std::vector<OnBackend<Row>> rows;
  for (const Row& row : table) {
    for (const Backend listed : row.backends) {
      if (listed == backend) rows.push_back({backend, row});
    }
  }
  return rows;
}

// Names a case after its row; the instantiation's prefix names the backend.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<OnBackend<Row>>& tested) const {
    return tested.param.row.name;
  }
};

}  // namespace vesk::testing
