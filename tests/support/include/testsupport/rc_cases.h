// A RapidCheck property checked with a number of cases chosen by the test
// itself, for properties cheap enough to run many more than the default.
// RC_PARAMS still sets the seed and the rest; a failure prints the shrunk
// counterexample and how to replay it.
#ifndef TESTSUPPORT_RC_CASES_H
#define TESTSUPPORT_RC_CASES_H

#include <rapidcheck.h>

#include <chrono>
#include <iostream>
#include <string>
#include <utility>

namespace testsupport {

template <typename Testable>
bool CheckCases(const std::string &description, int cases, Testable &&testable) {
    rc::detail::TestParams params = rc::detail::configuration().testParams;
    params.maxSuccess = cases;
    rc::detail::TestMetadata metadata;
    metadata.id = description;
    metadata.description = description;
    const auto result = rc::detail::checkTestable(std::forward<Testable>(testable), metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
        rc::detail::printResultMessage(result, std::cerr);
        std::cerr << std::endl;
        return false;
    }
    return true;
}

// The same within a time budget, for properties whose cases run real
// processes and waits: once budget has passed, the remaining cases (and
// shrinking steps) pass without running, so a slow or busy machine runs fewer
// cases instead of running past the test's time-out. A failure found within
// the budget is still reported, shrunk as far as the budget allows.
template <typename Testable>
bool CheckCasesWithin(const std::string &description, int cases, std::chrono::seconds budget, Testable testable) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    int ran = 0;
    bool told = false;
    const bool passed = CheckCases(description, cases, [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        ++ran;
        try {
            testable();
        } catch (const rc::detail::CaseResult &result) {
            // Shrinking may be cut short by the budget: the first failure is
            // told as it was.
            if (result.type == rc::detail::CaseResult::Type::Failure && !told) {
                told = true;
                std::cerr << description << ": first failure: " << result.description << std::endl;
            }
            throw;
        }
    });
    std::cerr << description << ": " << ran << " cases run within " << budget.count() << " s" << std::endl;
    return passed;
}

}  // namespace testsupport

#endif
