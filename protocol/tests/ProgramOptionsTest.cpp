// ProgramOptionsTest.cpp: --help, --version and bad arguments, as each program sees them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "Version.h"

namespace zorim {
namespace {

const ProgramInfo kPlain{"prog", "usage: prog\n"};
constexpr std::string_view kWithValue[] = {"-platform", "-style"};
constexpr std::string_view kAlone[] = {"-reverse"};
const ProgramInfo kWithToolkit{"prog", "usage: prog\n", kWithValue, kAlone};
constexpr std::string_view kSwitch[] = {"--no-web"};
const ProgramInfo kWithSwitch{"prog", "usage: prog\n", {}, kSwitch};
constexpr std::string_view kOwnWithValue[] = {"--web-host", "--web-cert"};
const ProgramInfo kWithOwnValues{"prog", "usage: prog\n", kOwnWithValue, kSwitch};

struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

Outcome Handle(const ProgramInfo& info, std::vector<const char*> args) {
  args.insert(args.begin(), "prog");
  std::ostringstream out, err;
  const auto status =
      HandleProgramOptions(info, static_cast<int>(args.size()), args.data(), out, err);
  return {status, out.str(), err.str()};
}

TEST(ProgramOptionsTest, HelpAndVersionGoToStandardOutput) {
  const std::string version = std::string("prog ") + kVersion + "\n";
  struct Case {
    const ProgramInfo& info;
    std::vector<const char*> args;
    std::string out;
  } cases[] = {
      {kPlain, {"--help"}, "usage: prog\n"},
      {kPlain, {"-h"}, "usage: prog\n"},
      {kPlain, {"--version"}, version},
      {kPlain, {"--bogus", "--version"}, version},
      {kWithToolkit, {"-platform", "offscreen", "--help"}, "usage: prog\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = Handle(c.info, c.args);
    EXPECT_EQ(o.status, 0) << c.args[0];
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.err, "") << c.args[0];
  }
}

TEST(ProgramOptionsTest, AnythingElseIsAOneLineError) {
  struct Case {
    const ProgramInfo& info;
    std::vector<const char*> args;
    const char* named;
  } cases[] = {
      {kPlain, {"--port"}, "'--port'"},
      {kPlain, {"help"}, "'help'"},
      {kPlain, {"-platform", "xcb"}, "'-platform'"},
      {kWithToolkit, {"-platform"}, "'-platform' needs a value"},
      {kWithToolkit, {"-reverse", "extra"}, "'extra'"},
      {kWithToolkit, {"-"}, "'-'"},
      {kWithSwitch, {"-no-web"}, "'-no-web'"},
      {kWithSwitch, {"--no-web=1"}, "'--no-web=1'"},
      {kWithOwnValues, {"--web-host"}, "'--web-host' needs a value"},
      {kWithOwnValues, {"--no-web", "--web-cert"}, "'--web-cert' needs a value"},
      {kWithOwnValues, {"-web-host", "a"}, "'-web-host'"},
  };
  for (const Case& c : cases) {
    const Outcome o = Handle(c.info, c.args);
    EXPECT_EQ(o.status, 2) << c.named;
    EXPECT_EQ(o.out, "") << c.named;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
}

TEST(ProgramOptionsTest, NoArgumentsOrPassedOnesLetTheProgramGoOn) {
  for (const auto& args : std::vector<std::vector<const char*>>{
           {},
           {"-platform", "offscreen"},
           {"-reverse", "-style", "fusion"},
           {"--platform", "offscreen", "-style=fusion", "--reverse"}}) {
    const Outcome o = Handle(kWithToolkit, args);
    EXPECT_FALSE(o.status.has_value()) << args.size();
    EXPECT_EQ(o.out + o.err, "");
  }
  for (const auto& args : std::vector<std::vector<const char*>>{
           {"--no-web"},
           {"--web-host", "chat.lan", "--web-cert", "a.pem"},
           {"--web-host=chat.lan", "--no-web", "--web-host", "--web-host"}}) {
    const Outcome o = Handle(kWithOwnValues, args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.out + o.err, "");
  }
}

}  // namespace
}  // namespace zorim
