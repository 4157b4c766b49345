// The setup window's controls as a model. The logic reads and writes these
// properties; the desktop's view (a real window on Windows, nothing in the
// simulation) is told about every change and feeds user actions back through
// the User* methods, so a click in the real window runs the same handlers as
// a click in a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvalt {

// Colours as 0x00BBGGRR; system colours carry 0xFF in the top byte and the
// Windows system colour index in the low byte.
using TColor = uint32_t;
constexpr TColor Rgb(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }
constexpr TColor kSystemColourFlag = 0xFF000000u;
constexpr TColor clInfoBk = kSystemColourFlag | 24u;  // COLOR_INFOBK
constexpr TColor clBtnFace = kSystemColourFlag | 15u;  // COLOR_BTNFACE
constexpr TColor clWindow = kSystemColourFlag | 5u;    // COLOR_WINDOW
constexpr TColor clBlack = Rgb(0, 0, 0);
constexpr TColor clSilver = Rgb(0xC0, 0xC0, 0xC0);
constexpr TColor clLabelText = Rgb(0xEE, 0xEE, 0xEE);
constexpr TColor clFormGrey = Rgb(0x7E, 0x7E, 0x7E);

enum class ControlKind { Image, Label, CheckBox, ComboBox, Edit, Button, Panel, ProgressBar };
enum class ImeMode { Default, Hangul, Alpha };

class TControl;
using TNotifyEvent = std::function<void(TControl& sender)>;
using TChangeListener = std::function<void(TControl& control)>;

class TControl {
 public:
  TControl(ControlKind kind, std::string name, TControl* parent, int left, int top, int width, int height);
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  ControlKind Kind() const { return kind_; }
  const std::string& Name() const { return name_; }
  TControl* Parent() const { return parent_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetTop(int top);
  void SetLeft(int left);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Enabled and visible up the parent chain: what a user can reach.
  bool Reachable() const;

  // Caption of labels, buttons, check boxes; the text of edits.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);

  TColor FontColor() const { return fontColor_; }
  void SetFontColor(TColor colour);
  TColor Color() const { return color_; }
  void SetColor(TColor colour);
  bool Bold() const { return bold_; }
  void SetBold(bool bold) { bold_ = bold; }

  TNotifyEvent OnClick;

  // The view watches every control through this.
  void SetListener(TChangeListener listener) { listener_ = std::move(listener); }

 protected:
  void Changed();

 private:
  ControlKind kind_;
  std::string name_;
  TControl* parent_;
  int left_, top_, width_, height_;
  bool enabled_ = true;
  bool visible_ = true;
  bool bold_ = false;
  std::string caption_;
  TColor fontColor_ = clBlack;
  TColor color_ = clBtnFace;
  TChangeListener listener_;
};

class TLabel : public TControl {
 public:
  TLabel(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::Label, std::move(name), parent, left, top, width, height) {}
  // A click by the user on an enabled label.
  void UserClick();
};

class TImage : public TControl {
 public:
  TImage(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::Image, std::move(name), parent, left, top, width, height) {}
};

class TCheckBox : public TControl {
 public:
  TCheckBox(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::CheckBox, std::move(name), parent, left, top, width, height) {}
  bool Checked() const { return checked_; }
  // Every change of the checked state fires OnClick, whoever made it; setting
  // the state it already has fires nothing.
  void SetChecked(bool checked);
  // The user clicked the box: it toggles.
  void UserClick();

 private:
  bool checked_ = false;
};

class TComboBox : public TControl {
 public:
  TComboBox(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::ComboBox, std::move(name), parent, left, top, width, height) {}
  const std::vector<std::string>& Items() const { return items_; }
  void AddItem(const std::string& item);
  void ClearItems();
  int ItemIndex() const { return itemIndex_; }
  // A change in code fires nothing.
  void SetItemIndex(int index);
  std::string Text() const;
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int count) { dropDownCount_ = count; }
  // The user picked an item: selection changes and OnChange fires.
  void UserSelect(int index);
  TNotifyEvent OnChange;

 private:
  std::vector<std::string> items_;
  int itemIndex_ = -1;
  int dropDownCount_ = 8;
};

class TEdit : public TControl {
 public:
  TEdit(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::Edit, std::move(name), parent, left, top, width, height) {
    SetColor(clWindow);
  }
  const std::string& Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }
  ImeMode Ime() const { return ime_; }
  void SetIme(ImeMode mode) { ime_ = mode; }
  // The user typed: the text changes without an event of ours.
  void UserSetText(const std::string& text) { SetCaption(text); }
  void UserEnter();
  void UserExit();
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

 private:
  ImeMode ime_ = ImeMode::Default;
};

class TButton : public TControl {
 public:
  TButton(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::Button, std::move(name), parent, left, top, width, height) {}
  // Click in code: runs OnClick whatever the enabled state (as the framework does).
  void Click();
  // A press by the user; a control the user cannot reach ignores it.
  void UserClick();
};

class TPanel : public TControl {
 public:
  TPanel(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::Panel, std::move(name), parent, left, top, width, height) {}
  TColor BorderColor() const { return borderColor_; }
  void SetBorderColor(TColor c) { borderColor_ = c; }
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int w) { borderWidth_ = w; }

 private:
  TColor borderColor_ = clBtnFace;
  int borderWidth_ = 0;
};

class TProgressBar : public TControl {
 public:
  TProgressBar(std::string name, TControl* parent, int left, int top, int width, int height)
      : TControl(ControlKind::ProgressBar, std::move(name), parent, left, top, width, height) {}
  int Position() const { return position_; }
  void SetPosition(int position);
  int Max() const { return max_; }
  void SetMax(int max);

 private:
  int position_ = 0;
  int max_ = 100;
};

}  // namespace corvalt
