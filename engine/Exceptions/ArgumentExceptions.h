// Errors for arguments a caller got wrong, naming the argument. Plain values, any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace quarnel {

// An argument outside the values the operation accepts; what() is the explanation.
class ArgumentOutOfRangeException : public std::out_of_range {
 public:
  ArgumentOutOfRangeException(std::string paramName, const std::string& message)
      : std::out_of_range(message), paramName_(std::move(paramName)) {}
  const std::string& ParamName() const noexcept { return paramName_; }

 private:
  std::string paramName_;
};

// A required argument that is missing (an empty function, a null pointer).
class ArgumentNullException : public std::invalid_argument {
 public:
  ArgumentNullException(std::string paramName, const std::string& message)
      : std::invalid_argument(message), paramName_(std::move(paramName)) {}
  const std::string& ParamName() const noexcept { return paramName_; }

 private:
  std::string paramName_;
};

}  // namespace quarnel
