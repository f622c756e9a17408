// When a plan whose first keys waited for new bindings is taken back and made again.
#include "plan_again.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tomerin::x11 {
namespace {

// Plans one after the other, each asked about before its first keys go: whether it
// bound spare keycodes, and whether it is taken back.
TEST(PlanAgain, APlanThatBoundSpareKeycodesIsTakenBackOnceInARow) {
    struct Plan {
        bool bound;
        bool taken_back;
    };
    struct Case {
        const char* what;
        std::vector<Plan> plans;
    };
    const Case cases[] = {
        {"one that binds nothing goes as planned", {{false, false}, {false, false}}},
        {"one that binds is taken back", {{true, true}}},
        {"made again, it goes, though it binds the keys typed meanwhile", {{true, true}, {true, false}}},
        {"the next that binds is taken back again", {{true, true}, {true, false}, {true, true}}},
        {"made again without binding, it goes; the next that binds is taken back",
         {{true, true}, {false, false}, {true, true}}},
        {"after plans that bound nothing, one that binds is taken back", {{false, false}, {false, false}, {true, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlanAgain plan_again;
        for (std::size_t i = 0; i < c.plans.size(); ++i)
            EXPECT_EQ(plan_again.after_binding(c.plans[i].bound), c.plans[i].taken_back) << "plan " << i + 1;
    }
}

}  // namespace
}  // namespace tomerin::x11
