/*
 * Runs findModelPath over small directory trees, one LookupCase row per tree. The single test body
 * builds the tree under a root named after the case, turns the row's relative paths into absolute
 * ones and compares the answer with the expected path. Together the rows fix the order of
 * preference: a bundle's models subdirectory before the bundle itself, bundles in list order, and
 * the environment's directory last, and then only if it exists.
 */
#include "app/capture/model-path-finder.h"

#include <gtest/gtest.h>

namespace quillvane::app {
namespace {

namespace fs = std::filesystem;

struct LookupCase {
  const char* name;
  std::vector<std::string> existing;  // directories made under the test's root
  std::vector<std::string> bundles;
  const char* environment;  // relative to the root; null when unset
  std::string expected;     // relative to the root; empty: nothing found
};

// GoogleTest finds this by argument-dependent lookup, so a failing case prints its name instead of
// the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class ModelPathLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ModelPathLookup, FindsTheFirstMatch) {
  const fs::path root = fs::path(::testing::TempDir()) / ("model-lookup-" + std::string(GetParam().name));
  // Directories left by an earlier run could satisfy a lookup that this case expects to fail.
  fs::remove_all(root);
  for (const auto& directory : GetParam().existing) fs::create_directories(root / directory);
  std::vector<fs::path> bundles;
  for (const auto& bundle : GetParam().bundles) bundles.push_back(root / bundle);
  // The string has to outlive the call below, which receives a pointer into it; an unset variable
  // is passed as null, not as an empty string.
  const std::string environment = GetParam().environment ? (root / GetParam().environment).string() : "";
  const auto found = findModelPath(bundles, GetParam().environment ? environment.c_str() : nullptr);
  if (GetParam().expected.empty()) {
    EXPECT_FALSE(found) << *found;
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, root / GetParam().expected);
  }
}

// The name of a case is both its test name and part of its directory, so names must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    ModelPath, ModelPathLookup,
    ::testing::Values(
        LookupCase{"ModelsSubdirectoryFirst",
                   {"a/models/medium-streaming-en", "a/medium-streaming-en"},
                   {"a"},
                   nullptr,
                   "a/models/medium-streaming-en"},
        LookupCase{"PlainDirectoryInABundle", {"a/medium-streaming-en"}, {"a"}, nullptr, "a/medium-streaming-en"},
        LookupCase{"EarlierBundleWins",
                   {"a/medium-streaming-en", "b/models/medium-streaming-en"},
                   {"a", "b"},
                   nullptr,
                   "a/medium-streaming-en"},
        LookupCase{
            "EnvironmentAfterBundles", {"env", "b/medium-streaming-en"}, {"a", "b"}, "env", "b/medium-streaming-en"},
        LookupCase{"EnvironmentWhenNoBundleHasOne", {"env"}, {"a"}, "env", "env"},
        LookupCase{"MissingEnvironmentDirectoryIsIgnored", {}, {"a"}, "missing", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillvane::app
