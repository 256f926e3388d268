#pragma once
// Thin owners of the layout's standard widgets: the texts, colours and events
// that the window code uses, with the toolkit kept out of sight. The widgets
// themselves belong to the window.

#include <functional>
#include <string>
#include <string_view>

#include "platform/form.h"
#include "platform/graphics.h"

typedef struct _GtkWidget GtkWidget;

namespace platform {

class TLabel : public TObject {
 public:
  explicit TLabel(GtkWidget* label);
  // Shown as plain text, never as markup.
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
};

class TPageControl : public TObject {
 public:
  explicit TPageControl(GtkWidget* notebook);
  int PageIndex() const;
  GtkWidget* Widget() const { return notebook_; }
  std::function<void()> OnChange;

 private:
  GtkWidget* notebook_;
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
};

// A read-only, wrapping multi-line text.
class TMemo : public TObject {
 public:
  explicit TMemo(GtkWidget* textView);
  const std::string& Text() const { return text_; }
  // Replaces the whole text; an unchanged text leaves the view untouched
  // (scroll position and selection kept). Text that is not valid UTF-8 is not
  // shown: the memo is emptied.
  void SetText(std::string_view text);
  // The whole file as the text; EFOpenError when it cannot be read.
  void LoadFromFile(const std::string& fileName);
  GtkWidget* Widget() const { return view_; }

 private:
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
  bool PictureLoaded() const { return loaded_; }
  std::function<void()> OnClick;

 private:
  void LoadPicture();
  GtkWidget* box_;
  GtkWidget* image_;
  std::string_view png_;
  bool loaded_ = false;
};

}  // namespace platform
