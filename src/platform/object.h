#pragma once

namespace platform {

// The sender of an event: every component of a window.
class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace platform
