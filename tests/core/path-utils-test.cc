/*
 * Runs append_path_component over a table of base, component and expected result, one
 * parameterized test per row. The rows differ in where slashes already stand at the joint, and the
 * test names are built from the two inputs.
 */
#include "core/path-utils.h"

#include <gtest/gtest.h>

#include "tests/case-name.h"

namespace quillvane {
namespace {

struct JoinCase {
  const char* base;
  const char* component;
  const char* expected;
};

void PrintTo(const JoinCase& c, std::ostream* out) { *out << '\'' << c.base << "' + '" << c.component << '\''; }

class AppendPathComponent : public testing::TestWithParam<JoinCase> {};

TEST_P(AppendPathComponent, JoinsWithOneSeparator) {
  // Of two slashes that meet, one is dropped, but slashes inside the base stay: "models//" keeps
  // both. A component of just "/" adds nothing, so "models" stays "models".
  EXPECT_EQ(append_path_component(GetParam().base, GetParam().component), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AppendPathComponent,
                         testing::Values(JoinCase{"models", "tokenizer.bin", "models/tokenizer.bin"},
                                         JoinCase{"models/", "/tokenizer.bin", "models/tokenizer.bin"},
                                         JoinCase{"models//", "tokenizer.bin", "models//tokenizer.bin"},
                                         JoinCase{"", "tokenizer.bin", "tokenizer.bin"},
                                         JoinCase{"models", "", "models"}, JoinCase{"models", "/", "models"},
                                         JoinCase{"", "", ""}, JoinCase{"/", "x", "/x"}, JoinCase{"/", "/x", "/x"}),
                         [](const auto& info) {
                           return test::caseName(info.param.base) + "_with_" + test::caseName(info.param.component);
                         });

}  // namespace
}  // namespace quillvane
