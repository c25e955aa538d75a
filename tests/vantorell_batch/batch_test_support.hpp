// batch_test_support.hpp - a folder of files for a test, and vantorell-batch run on them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.hpp"

namespace vantorell_test {

// A salt the tests mask under, so that no run warns about the default one.
inline const std::map<std::string, std::string> TEST_SALT = {{"VANTORELL_MASK_SALT", "s3cret"}};

// A fresh folder per test, removed with what is in it afterwards.
class BatchTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes `text` to `name` in the folder and returns its path.
  std::string write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& path) const;
  bool exists(const std::string& path) const;
  // The names in the folder, sorted.
  std::vector<std::string> listing() const;

  static ProgramRun batch(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = TEST_SALT,
                          OutputTarget target = OutputTarget::capture);

  std::string folder_;
};

// Starts vantorell-batch with `args`, writes `input` to its standard input and, with standard
// input still open (so the run waits for the rest of its table), kills it with SIGKILL a moment
// later. True when the kill is what ended it.
bool run_and_kill(const std::vector<std::string>& args, const std::string& input,
                  const std::map<std::string, std::string>& env);

}  // namespace vantorell_test
