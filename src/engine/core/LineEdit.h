#pragma once

// One line being edited in a console: UTF-32 text, an insertion point and a
// horizontally scrolling window of `width` visible characters. Plain value
// type; each line belongs to the thread that runs its console.

#include <string>

class LineEdit {
public:
    // Until a console knows its real width, everything counts as visible.
    static constexpr int UNLIMITED_WIDTH = 2147483647;

    explicit LineEdit(int scrollMargin = 16, int width = UNLIMITED_WIDTH)
        : scrollMargin_(scrollMargin), width_(width < 1 ? 1 : width) {}

    const std::u32string& GetText() const { return text_; }
    unsigned GetCursorPos() const { return cursor_; }
    unsigned GetViewStartPos() const { return scroll_; }
    int GetWidth() const { return width_; }
    // The characters of the window, from the scroll position on.
    std::u32string GetViewText() const;

    // Moves the window so that the cursor is visible; the window jumps by
    // the scroll margin rather than one character at a time.
    void UpdateScroll();
    // Widths below 1 become 1.
    void SetWidth(int width);
    void AddChar(char32_t c);
    // Inserts before the first character; the cursor stays on the character
    // it was on.
    void PrependChar(char32_t c);
    // Inserts the text at the cursor and moves the cursor past it.
    void Insert(const std::u32string& text);
    // Never deletes past the start (or, for DeleteNext, the end) of the line.
    void DeletePrev(unsigned count);
    void DeleteNext(unsigned count);
    // The cursor goes to the end of the new text.
    void SetText(std::u32string text);
    void CursorLeft();
    void CursorRight();
    void CursorStart();
    void CursorEnd();
    // Swaps the characters before and at the cursor (at the end of the
    // line, the last two) and moves the cursor right; nothing for lines
    // shorter than 2 or a cursor at 0.
    void Transpose();
    void Clear();

private:
    std::u32string text_;
    int scrollMargin_;
    int width_;
    unsigned scroll_ = 0;
    unsigned cursor_ = 0;
};
