/*
 * Keeps the text, the cursor and the window start of an edited line in step. The cursor stays
 * between 0 and the text length, which the inserts and erases rely on. Operations that move the
 * cursor end with UpdateScroll or set the window start themselves.
 */
#include "core/LineEdit.h"

#include <algorithm>

std::u32string LineEdit::GetViewText() const {
    if (scroll_ >= text_.size()) {
        return {};
    }
    return text_.substr(scroll_, static_cast<size_t>(width_));
}

void LineEdit::UpdateScroll() {
    // Unsigned on purpose: with the unlimited width scroll + width wraps
    // only past every possible cursor position.
    unsigned width = static_cast<unsigned>(width_);
    // A margin as wide as the window would jump the cursor out of it.
    unsigned margin = std::min(static_cast<unsigned>(std::max(scrollMargin_, 0)), width - 1);
    if (cursor_ < scroll_) {
        // One jump is enough after a one-character move; a longer move
        // (deleting a completed prefix) may need several.
        while (cursor_ < scroll_) {
            // With a margin of 16, cursor 19 and start 20 give start 4. Steps of a zero margin
            // would never end the loop, hence the direct jump.
            scroll_ = margin == 0 ? cursor_ : scroll_ > margin ? scroll_ - margin : 0;
        }
    } else if (static_cast<unsigned long long>(cursor_) > static_cast<unsigned long long>(scroll_) + width) {
        // Width 80, margin 16 and cursor 81 give start 17. The margin is below the width, so the
        // start cannot pass the cursor.
        scroll_ = cursor_ - width + margin;
    }
}

void LineEdit::SetWidth(int width) {
    width_ = width <= 0 ? 1 : width;
    UpdateScroll();
}

void LineEdit::AddChar(char32_t c) {
    text_.insert(text_.begin() + cursor_, c);
    cursor_++;
    UpdateScroll();
}

void LineEdit::PrependChar(char32_t c) {
    text_.insert(text_.begin(), c);
    cursor_++;
    UpdateScroll();
}

void LineEdit::Insert(const std::u32string& text) {
    text_.insert(cursor_, text);
    cursor_ += static_cast<unsigned>(text.size());
    UpdateScroll();
}

void LineEdit::DeletePrev(unsigned count) {
    count = std::min(count, cursor_);
    text_.erase(cursor_ - count, count);
    cursor_ -= count;
    UpdateScroll();
}

void LineEdit::DeleteNext(unsigned count) {
    size_t left = text_.size() - cursor_;
    // Only text from the cursor on goes, so the cursor and the window start stay put.
    text_.erase(cursor_, std::min<size_t>(count, left));
}

void LineEdit::SetText(std::u32string text) {
    text_ = std::move(text);
    cursor_ = static_cast<unsigned>(text_.size());
    unsigned margin = static_cast<unsigned>(std::max(scrollMargin_, 0));
    unsigned width = static_cast<unsigned>(width_);
    // Worked out from the new text alone, ignoring the old window start: 100 characters at width
    // 80 and margin 16 start at 36.
    if (cursor_ > width) {
        scroll_ = cursor_ - width + std::min(margin, width - 1);
    } else {
        scroll_ = 0;
    }
}

void LineEdit::CursorLeft() {
    if (cursor_ > 0) {
        cursor_--;
    }
    UpdateScroll();
}

void LineEdit::CursorRight() {
    if (cursor_ < text_.size()) {
        cursor_++;
    }
    UpdateScroll();
}

void LineEdit::CursorStart() {
    cursor_ = 0;
    scroll_ = 0;
}

void LineEdit::CursorEnd() {
    cursor_ = static_cast<unsigned>(text_.size());
    UpdateScroll();
}

void LineEdit::Transpose() {
    if (text_.size() < 2 || cursor_ == 0) {
        return;
    }
    if (cursor_ == text_.size()) {
        CursorLeft();
    }
    // "abc" with the cursor at 1 becomes "bac" with it at 2; with the cursor at the end, the step
    // left makes it "acb".
    std::swap(text_[cursor_ - 1], text_[cursor_]);
    CursorRight();
}

void LineEdit::Clear() {
    text_.clear();
    scroll_ = 0;
    cursor_ = 0;
}
