/*
 * Applies one input byte to the edit line, reading further bytes only for escape sequences.
 * HandlePlainKey tests the erase keys first, then printable bytes, control codes and arrows. Edits
 * go through Wrapped, which keeps screen and field in step.
 */
#include "system/terminal/TTYKeys.h"

#include "core/core.h"

namespace Console {

namespace {

template <typename Edit>
void Wrapped(Field& field, PlainConsoleIO& io, Edit edit) {
    // Hiding comes before the edit because the old line is what has to be wiped; ShowInput then
    // gets the changed field.
    io.HideInput();
    edit();
    io.ShowInput(field);
}

}  // namespace

void HandlePlainKey(Field& field, int byte, int erase, PlainConsoleIO& io) {
    // Tested before the printable range, so a printable erase character deletes. An erase of -1
    // matches no byte.
    if (byte == 127 || byte == 8 || byte == erase) {
        Wrapped(field, io, [&] { field.DeletePrev(1); });
        io.DiscardPendingInput();
        return;
    }
    if (byte == 0 || (byte >= 32 && byte <= 126)) {
        Wrapped(field, io, [&] { field.AddChar(static_cast<char32_t>(byte)); });
        return;
    }
    switch (byte) {
        case 9:
            Wrapped(field, io, [&] { io.Complete(field); });
            return;
        case 10:
            // Not wrapped, since the typed line is to stay on the screen.
            io.Execute(field);
            return;
        case 21:
            Wrapped(field, io, [&] { field.Clear(); });
            return;
        default:
            break;
    }

    // Escape and everything else: only the arrow sequences ESC [ x and
    // ESC O x mean something.
    int second = io.ReadByte();
    if (second == '[' || second == 'O') {
        // Up arrives as 27 91 65; a missing third byte is -1 and falls to the default.
        int third = io.ReadByte();
        switch (third) {
            case 'A':
                Wrapped(field, io, [&] { HistoryPrev(field); });
                io.DiscardPendingInput();
                return;
            case 'B':
                Wrapped(field, io, [&] { HistoryNext(field); });
                io.DiscardPendingInput();
                return;
            case 'C':
            case 'D':
                return;
            default:
                break;
        }
    }
    io.DiscardPendingInput();
}

}  // namespace Console
