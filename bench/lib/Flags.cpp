// Flags.cpp: "--key value" pairs.
#include "Flags.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace bench {

// Each Add stores under its key a setter that converts the text and writes through a reference, so
// the bound variables must outlive the Parse that runs the setters.
Flags& Flags::Add(const std::string& key, int& to) {
  setters_[key] = [&to](const std::string& value) { to = std::stoi(value); };
  return *this;
}

Flags& Flags::Add(const std::string& key, long& to) {
  setters_[key] = [&to](const std::string& value) { to = std::stol(value); };
  return *this;
}

Flags& Flags::Add(const std::string& key, double& to) {
  setters_[key] = [&to](const std::string& value) { to = std::stod(value); };
  return *this;
}

Flags& Flags::Add(const std::string& key, std::string& to) {
  setters_[key] = [&to](const std::string& value) { to = value; };
  return *this;
}

void Flags::Parse(int argc, char** argv, int first) const {
  // Pairs apply left to right, so a repeated key keeps its last value and an absent one its
  // variable's default.
  for (int i = first; i < argc; i += 2) {
    const auto setter = setters_.find(argv[i]);
    // A last key without a value also ends here: with argc 4 and i = 3, i + 1 reaches argc.
    if (setter == setters_.end() || i + 1 >= argc) Fail();
    try {
      setter->second(argv[i + 1]);
    } catch (const std::logic_error&) {  // std::stoi and its kin: no number, or out of range
      Fail(std::string(argv[i]) + " wants a number");
    }
  }
}

void Flags::Fail(const std::string& why) const {
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  std::fprintf(stderr, "usage: %s\n", usage_.c_str());
  std::exit(2);
}

}  // namespace bench
