// The order of reports per name: a unit of a name holds back the next unit of
// that name, never one of another name, and a name no unit holds or awaits
// can be held again at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "warden/core/name_order.h"

using namespace VuIam;

namespace {

constexpr auto kBound = std::chrono::seconds(10);
constexpr auto kWhile = std::chrono::milliseconds(200);

TEST(NameOrderConcurrency, AUnitHoldsBackOnlyItsOwnName) {
    NameOrder order;
    auto first = std::make_unique<NameOrder::Unit>(order.Enter("a"));
    auto sameName = std::async(std::launch::async, [&order] { NameOrder::Unit unit = order.Enter("a"); });
    auto otherName = std::async(std::launch::async, [&order] { NameOrder::Unit unit = order.Enter("b"); });
    EXPECT_EQ(otherName.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(sameName.wait_for(kWhile), std::future_status::timeout);
    first.reset();
    EXPECT_EQ(sameName.wait_for(kBound), std::future_status::ready);
    // Nothing holds "a" now: it is free at once, as often as asked.
    for (int i = 0; i < 3; ++i) {
        NameOrder::Unit again = order.Enter("a");
    }
}

}  // namespace
