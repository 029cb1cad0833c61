/*
 * Turns one key code into an edit of the line, a history step or a call on the console interface.
 * HandleCursesKey matches control and curses key codes first and passes what is left in the
 * character ranges to InsertCharacter. That function gathers multi-byte characters and records in
 * the caller's encoding what the terminal turned out to send, so the same variable has to come
 * back with each key.
 */
#include "system/terminal/CursesKeys.h"

#include <curses.h>

#include "core/core.h"

namespace Console {

namespace {

// Enters the bytes of a broken sequence as one character each; a curses key code above 255 read in
// its midst is left out.
void InsertBytes(Field& field, const int* bytes, int count) {
    for (int i = 0; i < count; i++) {
        if (bytes[i] >= 0 && bytes[i] <= 255) {
            field.AddChar(static_cast<char32_t>(bytes[i]));
        }
    }
}

void InsertCharacter(Field& field, InputEncoding& encoding, int byte, CursesConsoleIO& io) {
    // 192 and 193 would only start overlong UTF-8 forms, and 245 upwards would lie beyond
    // U+10FFFF.
    bool startsSequence = byte >= 194 && byte <= 244;
    if (!startsSequence) {
        // A high byte that cannot start a sequence settles an open question for single bytes, but
        // is dropped once UTF-8 is established. ASCII decides nothing.
        if (byte >= 128) {
            if (encoding == InputEncoding::UNDECIDED) {
                encoding = InputEncoding::SINGLE_BYTE;
            } else if (encoding == InputEncoding::UTF8) {
                return;
            }
        }
        field.AddChar(static_cast<char32_t>(byte));
        return;
    }
    if (encoding == InputEncoding::SINGLE_BYTE) {
        field.AddChar(static_cast<char32_t>(byte));
        return;
    }

    // The lead byte gives the length: 226 130 172 has lead 226, so three bytes, and becomes
    // U+20AC.
    int length = byte < 224 ? 2 : byte < 240 ? 3 : 4;
    int bytes[4] = {byte};
    for (int i = 1; i < length; i++) {
        int next = io.ReadSequenceByte();
        if (next < 0) {
            // Silence after a lead byte means a lone single-byte character while undecided; in
            // UTF-8 the cut-off character is dropped.
            if (encoding == InputEncoding::UNDECIDED) {
                encoding = InputEncoding::SINGLE_BYTE;
                InsertBytes(field, bytes, i);
            }
            return;
        }
        bytes[i] = next;
        // Not a continuation byte: this overrules even an earlier decision for UTF-8.
        if (next < 128 || next > 191) {
            encoding = InputEncoding::SINGLE_BYTE;
            InsertBytes(field, bytes, i + 1);
            return;
        }
    }
    encoding = InputEncoding::UTF8;
    char text[5] = {};
    for (int i = 0; i < length; i++) {
        text[i] = static_cast<char>(bytes[i]);
    }
    field.AddChar(static_cast<char32_t>(Utf8_DecodeCodePoint(text)));
}

}  // namespace

void HandleCursesKey(Field& field, InputEncoding& encoding, int key, CursesConsoleIO& io) {
    switch (key) {
        case 1:
        case KEY_HOME:
            field.CursorStart();
            return;
        case 4:
        case KEY_DC:
            field.DeleteNext(1);
            return;
        case 5:
        case KEY_END:
            field.CursorEnd();
            return;
        case 8:
        case 127:
        case KEY_BACKSPACE:
            field.DeletePrev(1);
            return;
        case 9:
        case KEY_STAB:
            io.Complete(field);
            return;
        case 10:
        case 13:
        case KEY_ENTER:
            io.Execute(field);
            return;
        case 11:
            field.DeleteNext(2147483647u);
            return;
        case 12:
            io.RequestRelayout();
            return;
        case 20:
            field.Transpose();
            return;
        case 21:
            field.Clear();
            io.ClearInputWindow();
            return;
        case KEY_DOWN:
            HistoryNext(field);
            return;
        case KEY_UP:
            HistoryPrev(field);
            return;
        case KEY_LEFT:
            field.CursorLeft();
            return;
        case KEY_RIGHT:
            field.CursorRight();
            return;
        case KEY_NPAGE:
            io.ScrollLogDown();
            return;
        case KEY_PPAGE:
            io.ScrollLogUp();
            return;
        default:
            break;
    }
    // Curses key codes lie above 255, so those without a case end here unused, as do the other
    // control codes.
    if ((key >= 32 && key <= 126) || (key >= 128 && key <= 255)) {
        InsertCharacter(field, encoding, key, io);
    }
}

}  // namespace Console
