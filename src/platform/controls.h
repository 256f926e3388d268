#pragma once
// Thin owners of the layout's standard widgets: the texts, colours and events
// that the window code uses, with the toolkit kept out of sight. The widgets
// themselves belong to the window.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/form.h"
#include "platform/graphics.h"
#include "platform/owners.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class TLabel : public TObject {
 public:
  explicit TLabel(GtkWidget* label);
  // Shown as plain text, never as markup, and as one line: the layout cuts
  // a text longer than the label's place with an ellipsis.
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view text);
  // The font colour; the desktop's text colour until one is set.
  TColor FontColor() const { return fontColor_; }
  void SetFontColor(TColor color);
  GtkWidget* Widget() const { return label_; }

 private:
  GtkWidget* label_;
  std::string caption_;
  TColor fontColor_ = clBlack;
  bool fontColorSet_ = false;
  bool accessibleNameSet_ = false;  // once a text was cut, the name follows every text
};

// A page of a TPageControl; its caption is the tab's text.
class TTabSheet : public TObject {
 public:
  TTabSheet(GtkWidget* notebook, GtkWidget* page);
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view text);
  GtkWidget* Widget() const { return page_; }
  std::function<void()> OnContextPopup;

 private:
  GtkWidget* notebook_;
  GtkWidget* page_;
  std::string caption_;
  SignalConnection pressed_;
  SignalConnection menuKey_;
};

class TPageControl : public TObject {
 public:
  explicit TPageControl(GtkWidget* notebook);
  int PageIndex() const;
  GtkWidget* Widget() const { return notebook_; }
  std::function<void()> OnChange;

 private:
  GtkWidget* notebook_;
  SignalConnection switched_;
};

// A plain container that groups the controls standing on it.
class TPanel : public TObject {
 public:
  explicit TPanel(GtkWidget* panel) : panel_(panel) {}
  GtkWidget* Widget() const { return panel_; }

 private:
  GtkWidget* panel_;
};

// A button that never takes the focus and shows its caption alone.
class TSpeedButton : public TObject {
 public:
  explicit TSpeedButton(GtkWidget* button);
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string_view text);
  GtkWidget* Widget() const { return button_; }
  std::function<void()> OnClick;

 private:
  GtkWidget* button_;
  std::string caption_;
  SignalConnection clicked_;
};

// A read-only, wrapping multi-line text.
class TMemo : public TObject {
 public:
  explicit TMemo(GtkWidget* textView);
  const std::string& Text() const { return text_; }
  // The whole file replaces the whole text; EFOpenError when it is missing,
  // is no readable regular file, or is longer than maxBytes. An unchanged
  // text leaves the view untouched (scroll position and selection kept). A
  // NUL byte is shown as U+FFFD, the rest as it is; text that is not valid
  // UTF-8 is not shown: the memo is emptied. Text() is what is shown. Lines
  // wrap at word boundaries where they can; a paragraph holding a run of more
  // than 512 characters without a blank wraps at any character.
  void LoadFromFile(const std::string& fileName, std::size_t maxBytes = SIZE_MAX);
  GtkWidget* Widget() const { return view_; }

 private:
  // Takes the bytes over, so a file's text is held once beside the buffer's.
  void Show(std::string bytes);
  GtkWidget* view_;
  std::string text_;
};

// A picture drawn at its own size in the top left corner.
class TImage : public TObject {
 public:
  // eventBox holds the GtkImage; the picture (PNG bytes) is decoded the
  // first time the image is shown.
  TImage(GtkWidget* eventBox, GtkWidget* image, std::string_view png);
  GtkWidget* Widget() const { return box_; }
  std::function<void()> OnClick;

 private:
  void LoadPicture();
  GtkWidget* box_;
  GtkWidget* image_;
  std::string_view png_;
  bool loaded_ = false;
  SignalConnection mapped_;
  SignalConnection released_;
};

}  // namespace platform
