#pragma once
// Answers the modal dialogs that the program under test puts up, from inside
// the same process: a main-loop source looks for the dialog, records what it
// shows and presses a button.

#include <string>
#include <vector>

namespace testing_support {

struct SeenDialog {
  std::string title;
  std::string text;
  int messageType = -1;      // GtkMessageType
  bool hasOk = false;
  bool hasCancel = false;
  bool okIsDefault = false;
};

class DialogAnswerer {
 public:
  // response: a GtkResponseType to answer every dialog with.
  explicit DialogAnswerer(int response);
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  const std::vector<SeenDialog>& Seen() const { return seen_; }

 private:
  static int Poll(void* self);
  int response_;
  unsigned source_ = 0;
  std::vector<SeenDialog> seen_;
};

}  // namespace testing_support
