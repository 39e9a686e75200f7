// Flags.h: a program's "--key value" options, each bound to the variable it sets.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace bench {

class Flags {
 public:
  // `usage` is printed, and the program ends with status 2, on a key it does not know or a
  // value that is no number where one is wanted.
  explicit Flags(std::string usage) : usage_(std::move(usage)) {}

  Flags& Add(const std::string& key, int& to);
  Flags& Add(const std::string& key, long& to);
  Flags& Add(const std::string& key, double& to);
  Flags& Add(const std::string& key, std::string& to);
  // Reads argv[first] on, in pairs.
  void Parse(int argc, char** argv, int first = 1) const;
  // Prints the usage (and `why`, when given) and ends the program with status 2.
  [[noreturn]] void Fail(const std::string& why = "") const;

 private:
  std::string usage_;
  std::map<std::string, std::function<void(const std::string&)>> setters_;
};

}  // namespace bench
