// A RapidCheck property checked with a number of cases chosen by the test
// itself, for properties cheap enough to run many more than the default.
// RC_PARAMS still sets the seed and the rest; a failure prints the shrunk
// counterexample and how to replay it.
#ifndef TESTSUPPORT_RC_CASES_H
#define TESTSUPPORT_RC_CASES_H

#include <rapidcheck.h>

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

}  // namespace testsupport

#endif
