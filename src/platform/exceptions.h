#pragma once
// The failures the agent raises. Every failure that escapes a handler reaches
// TApplication::HandleException, which shows Message() in the error dialog.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// Message() is the whole text, a NUL byte of the quoted server data included;
// what() gives it as a C string, which ends at the first NUL.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message)
      : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}
  const std::string& Message() const { return *message_; }

 private:
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message_;
};

// The message of any failure: Message() of ours, what() of any other.
inline std::string MessageOf(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return e.what();
}

// A text that is not a number.
class EConvertError : public Exception {
  using Exception::Exception;
};

// Opening a file failed.
class EStreamError : public Exception {
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  // "Unable to open file \"<name>\""
  static EFOpenError ForFile(const std::string& fileName) {
    return EFOpenError("Unable to open file \"" + fileName + "\"");
  }
};

// The toolkit could not give a timer.
class EOutOfResources : public Exception {
  using Exception::Exception;
};

// The grid file is not well-formed XML, or its root element is wrong.
class EXMLReadError : public Exception {
  using Exception::Exception;
};
class EXMLConfigError : public Exception {
  using Exception::Exception;
};

}  // namespace platform
