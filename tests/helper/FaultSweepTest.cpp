// Every case of the reader's tables (ReaderCases.h) replayed under each fault
// a scripted pasteboard can inject: a provider that stops at the byte budget,
// the service lost at each request in turn, and the pasteboard changing after
// each request in turn.

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <tuple>

#include "ReaderCases.h"
#include "ResponseBuilders.h"

namespace vesk::testing {
namespace {

constexpr std::int64_t kStartCount = PasteboardScript{}.changeCount;

struct Table {
  const char* name;
  std::vector<ReaderCase> (*cases)();
};

void PrintTo(const Table& table, std::ostream* out) { *out << table.name; }

struct Fault {
  const char* name;
  bool atEachRequest;  // replayed once per request of the case, else once
  void (*inject)(PasteboardScript& script, std::size_t request);
  ClipboardSnapshotHelperResponse (*outcome)(const ReaderCase& tested, std::size_t request);
  std::vector<std::string> (*requests)(const ReaderCase& tested, std::size_t request);
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

std::vector<std::string> everyRequest(const ReaderCase& tested, std::size_t) { return tested.requests; }

const Fault kFaults[] = {
    // A provider that stops at the budget changes nothing.
    {"ProviderStopsAtTheBudget", false, [](PasteboardScript& script, std::size_t) { script.stopsAtBudget = true; },
     [](const ReaderCase& tested, std::size_t) { return tested.expected; }, everyRequest},
    // A service lost at any request ends the read there: "unavailable", and no
    // request after the one that failed.
    {"ServiceLostAtEachRequest", true,
     [](PasteboardScript& script, std::size_t request) { script.unavailableAtRequest = request; },
     [](const ReaderCase&, std::size_t) { return failureOf("unavailable"); },
     [](const ReaderCase& tested, std::size_t request) {
       return std::vector<std::string>(tested.requests.begin(),
                                       tested.requests.begin() + static_cast<std::ptrdiff_t>(request + 1));
     }},
    // The count moving between the two readings spoils a read that otherwise
    // completes; a failure met during the read ("sensitive" included) is
    // reported as itself.
    {"ChangeAfterEachRequest", true,
     [](PasteboardScript& script, std::size_t request) { script.changeAfterRequest = request; },
     [](const ReaderCase& tested, std::size_t request) {
       ClipboardSnapshotHelperResponse expected = tested.expected;
       if (tested.expected.snapshot) {
         const bool betweenReadings = request >= 1 && request + 1 < tested.requests.size();
         if (betweenReadings) expected = failureOf("changed-during-read");
         if (request == 0) expected.snapshot->sourceChangeCount = kStartCount + 1;  // before the first reading
       }
       return expected;
     },
     everyRequest},
};

const Table kTables[] = {{"Reader", readerCases}, {"SensitiveContent", sensitiveCases}};

class FaultSweepTest : public ::testing::TestWithParam<std::tuple<Table, Fault>> {};

TEST_P(FaultSweepTest, EveryCaseGivesWhatTheFaultMakesOfIt) {
  const auto& [table, fault] = GetParam();
  for (const ReaderCase& tested : table.cases()) {
    const std::size_t runs = fault.atEachRequest ? tested.requests.size() : 1;
    for (std::size_t request = 0; request < runs; ++request) {
      SCOPED_TRACE(tested.name + (fault.atEachRequest ? ": at request " + std::to_string(request) + " (" +
                                                            tested.requests[request] + ")"
                                                      : ""));
      PasteboardScript script = tested.script;
      fault.inject(script, request);
      const ReadOutcome outcome = readWith(tested.settings, script);
      EXPECT_EQ(outcome.response, fault.outcome(tested, request)) << describe(outcome.response);
      EXPECT_EQ(outcome.requests, fault.requests(tested, request));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FaultSweepTest,
                         ::testing::Combine(::testing::ValuesIn(kTables), ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<std::tuple<Table, Fault>>& tested) {
                           return std::string(std::get<0>(tested.param).name) + "_" + std::get<1>(tested.param).name;
                         });

}  // namespace
}  // namespace vesk::testing
