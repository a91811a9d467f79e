// Regression replay: every checked-in corpus input and every finding of each
// fuzz target runs once through the target's body, without fuzzing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "targets.h"

// gtest finds this through the namespace of FuzzTarget when it prints a test parameter, so it has
// to stay outside the unnamed namespace; otherwise a failure would show raw bytes instead of the
// name.
void PrintTo(const FuzzTarget &target, std::ostream *out) { *out << target.name; }

namespace {

namespace fs = std::filesystem;

// A folder that does not exist is passed over, so a target without findings still runs its corpus.
// Names starting with a dot are left out.
std::vector<fs::path> Inputs(const std::string &target) {
  std::vector<fs::path> files;
  for (const char *kind : {"corpus", "findings"}) {
    fs::path folder = fs::path(KLD_FUZZ_DIR) / kind / target;
    if (!fs::is_directory(folder)) continue;
    for (const auto &entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
        files.push_back(entry.path());
  }
  // directory_iterator promises no order; sorting makes every run take the inputs in the same one.
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzReplay : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzReplay, EveryCorpusInputAndFinding) {
  const FuzzTarget &target = GetParam();
  const std::vector<fs::path> inputs = Inputs(target.name);
  // Without this a target with no inputs would pass having run nothing.
  EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << target.name;
  for (const fs::path &input : inputs) {
    std::ifstream in(input, std::ios::binary);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(input.string());
    EXPECT_EQ(target.body(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
  }
}

std::vector<FuzzTarget> AllTargets() {
  std::vector<FuzzTarget> targets;
  for (const FuzzTarget *t = kFuzzTargets; t->name != nullptr; ++t) targets.push_back(*t);
  return targets;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(AllTargets()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
