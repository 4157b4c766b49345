/*
 * Keeps the state of the controls and reports changes to one listener per control. The property
 * setters store the new value before they notify, and return early on an equal one, so a listener
 * that writes the same value back starts no loop. Clicks and selections by the user must first
 * pass Reachable.
 */
#include "app/Controls.h"

namespace corvalt {

TControl::TControl(ControlKind kind, std::string name, TControl* parent, int left, int top, int width, int height)
    : kind_(kind), name_(std::move(name)), parent_(parent), left_(left), top_(top), width_(width), height_(height) {}

void TControl::Changed() {
  if (listener_) listener_(*this);
}

void TControl::SetTop(int top) {
  if (top_ == top) return;
  top_ = top;
  Changed();
}

void TControl::SetLeft(int left) {
  if (left_ == left) return;
  left_ = left;
  Changed();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Changed();
}

void TControl::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Changed();
}

bool TControl::Reachable() const {
  // A disabled or hidden parent blocks its children, though their own flags stay as they were.
  for (const TControl* c = this; c; c = c->parent_)
    if (!c->enabled_ || !c->visible_) return false;
  return true;
}

void TControl::SetCaption(const std::string& caption) {
  if (caption_ == caption) return;
  caption_ = caption;
  Changed();
}

void TControl::SetFontColor(TColor colour) {
  if (fontColor_ == colour) return;
  fontColor_ = colour;
  Changed();
}

void TControl::SetColor(TColor colour) {
  if (color_ == colour) return;
  color_ = colour;
  Changed();
}

void TLabel::UserClick() {
  if (Reachable() && OnClick) OnClick(*this);
}

void TCheckBox::SetChecked(bool checked) {
  // Also ends recursion when an OnClick handler sets this box again to the same state.
  if (checked_ == checked) return;
  checked_ = checked;
  Changed();
  if (OnClick) OnClick(*this);
}

void TCheckBox::UserClick() {
  if (Reachable()) SetChecked(!checked_);
}

void TComboBox::AddItem(const std::string& item) {
  items_.push_back(item);
  Changed();
}

void TComboBox::ClearItems() {
  items_.clear();
  // Set directly, so that one notification covers both the list and the selection.
  itemIndex_ = -1;
  Changed();
}

void TComboBox::SetItemIndex(int index) {
  // With three items, 3 or -2 becomes -1, no selection.
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  if (itemIndex_ == index) return;
  itemIndex_ = index;
  Changed();
}

std::string TComboBox::Text() const {
  return itemIndex_ >= 0 && itemIndex_ < static_cast<int>(items_.size()) ? items_[itemIndex_] : std::string();
}

void TComboBox::UserSelect(int index) {
  if (!Reachable()) return;
  SetItemIndex(index);
  // Fires even when the same item is picked again, where SetItemIndex returns early.
  if (OnChange) OnChange(*this);
}

void TEdit::UserEnter() {
  if (OnEnter) OnEnter(*this);
}

void TEdit::UserExit() {
  if (OnExit) OnExit(*this);
}

void TButton::Click() {
  if (OnClick) OnClick(*this);
}

void TButton::UserClick() {
  if (Reachable()) Click();
}

// Not clamped to max_, so position and maximum can be set in either order.
void TProgressBar::SetPosition(int position) {
  if (position_ == position) return;
  position_ = position;
  Changed();
}

void TProgressBar::SetMax(int max) {
  if (max_ == max) return;
  max_ = max;
  Changed();
}

}  // namespace corvalt
