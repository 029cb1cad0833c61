/*
 * Takes package file names apart, builds them, and orders version texts. SplitPakFileName
 * recognises the suffix first and then searches for "_" separators, and FormatPakFileName writes
 * the archive forms back. CompareVersions walks two versions in alternating runs of non-digits and
 * digits, with VersionWeight ranking the non-digits.
 */
#include "filesystem/PakNames.h"

namespace FS {

namespace {

bool HasSuffix(Str::StringRef text, Str::StringRef suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() &&
           std::memcmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The weight of one version character; pos past the end is the end.
int VersionWeight(Str::StringRef text, size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    char c = text[pos];
    if (IsDigit(c)) {
        return 0;
    }
    // Letters keep their ASCII value and so sort before other ASCII marks, which are raised by
    // 256: "a" weighs 97, "." weighs 302.
    if (IsAsciiLetter(c)) {
        return c;
    }
    // Below the 0 of the end of the text, so "1.0~rc1" sorts before "1.0".
    if (c == '~') {
        return -1;
    }
    // Bytes above 127 count as negative chars first, so they weigh 128-255.
    return static_cast<signed char>(c) + 256;
}

}  // namespace

bool SplitPakFileName(Str::StringRef filename, std::string& name, std::string& version,
                      std::optional<uint32_t>& checksum) {
    checksum.reset();
    if (HasSuffix(filename, ".pk3")) {
        // A legacy name keeps any "_" it holds, since no version is split off.
        name.assign(filename.data(), filename.size() - 4);
        version.clear();
        return true;
    }
    if (HasSuffix(filename, ".pk3dir/")) {
        name.assign(filename.data(), filename.size() - 8);
        version.clear();
        return true;
    }
    size_t end;
    if (HasSuffix(filename, ".kzp")) {
        end = filename.size() - 4;
    } else if (HasSuffix(filename, ".kzpdir/")) {
        end = filename.size() - 8;
    } else {
        return false;
    }

    // The first character of the base name is never a separator, so a name
    // may begin with "_".
    size_t searchStart = 0;
    for (size_t i = end; i-- > 0;) {
        if (filename[i] == '/') {
            // Skips the slash and the character after it. In "sub/_x_1.kzp" the slash is at 3, the
            // search starts at 5 and finds the separator at 6, giving the name "sub/_x" and the
            // version "1". The start may lie past end, in which case no separator is found.
            searchStart = i + 2;
            break;
        }
    }
    size_t firstSep = std::string::npos;
    for (size_t i = searchStart; i < end; i++) {
        if (filename[i] == '_') {
            firstSep = i;
            break;
        }
    }
    if (firstSep == std::string::npos) {
        return false;
    }
    name.assign(filename.data(), firstSep);

    size_t secondSep = std::string::npos;
    for (size_t i = firstSep + 1; i < end; i++) {
        if (filename[i] == '_') {
            secondSep = i;
            break;
        }
    }
    if (secondSep == std::string::npos) {
        version.assign(filename.data() + firstSep + 1, end - firstSep - 1);
        return true;
    }
    version.assign(filename.data() + firstSep + 1, secondSep - firstSep - 1);
    // A checksum is exactly eight hex digits, which fill the 32 bits of value without overflow.
    // "foo_1.0_0000abcd.kzp" gives 0xabcd; a further "_" is refused here or by the digit test.
    if (end - secondSep - 1 != 8) {
        return false;
    }
    uint32_t value = 0;
    for (size_t i = secondSep + 1; i < end; i++) {
        char c = filename[i];
        if (!IsHexDigit(c)) {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(Str::HexDigitValue(c));
    }
    checksum = value;
    return true;
}

std::string FormatPakFileName(Str::StringRef name, Str::StringRef version,
                              const std::optional<uint32_t>& checksum) {
    // Without a version the checksum is ignored, as the legacy form has no place for it.
    if (version.empty()) {
        return fmt::sprintf("%s%s", name.str(), ".pk3");
    }
    if (checksum) {
        // The padding to eight digits is what SplitPakFileName requires to read the name back.
        return fmt::sprintf("%s_%s_%08x%s", name.str(), version.str(), *checksum, ".kzp");
    }
    return fmt::sprintf("%s_%s%s", name.str(), version.str(), ".kzp");
}

int CompareVersions(Str::StringRef a, Str::StringRef b) {
    size_t i = 0;
    size_t j = 0;
    auto digitAt = [](Str::StringRef text, size_t pos) { return pos < text.size() && IsDigit(text[pos]); };
    while (i < a.size() || j < b.size()) {
        // Two non-digits, or a non-digit against the end or a digit, decide
        // by weight; equal weights only happen for two real characters, so
        // neither index runs past its end.
        while ((i < a.size() && !IsDigit(a[i])) || (j < b.size() && !IsDigit(b[j]))) {
            int wa = VersionWeight(a, i);
            int wb = VersionWeight(b, j);
            // "1.0a" against "1.0.1" compares 97 with 302 after the equal "1.0" and returns -205.
            if (wa != wb) {
                return wa - wb;
            }
            i++;
            j++;
        }
        // Leading zeros carry no value, so "1.01" and "1.1" compare equal.
        while (i < a.size() && a[i] == '0') {
            i++;
        }
        while (j < b.size() && b[j] == '0') {
            j++;
        }
        int firstDiff = 0;
        // Compares numbers as text, so their length cannot overflow an integer. The first
        // difference is only remembered, because a longer run of digits wins: for "1.10" against
        // "1.9" it is -8, but the first still has a digit left and 1 is returned.
        while (digitAt(a, i) && digitAt(b, j)) {
            if (firstDiff == 0) {
                firstDiff = a[i] - b[j];
            }
            i++;
            j++;
        }
        if (digitAt(a, i)) {
            return 1;
        }
        if (digitAt(b, j)) {
            return -1;
        }
        if (firstDiff != 0) {
            return firstDiff;
        }
    }
    return 0;
}

}  // namespace FS
