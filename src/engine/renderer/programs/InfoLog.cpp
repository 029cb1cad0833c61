/*
 * Turns a compiler's info log into error records, then prints the shader source as a numbered
 * listing with a marker and the message under each reported line. GLSL_ParseInfoLog cuts the log
 * into lines and hands each to the parser of one vendor, which fills in line number, column or
 * token. GLSL_BuildAnnotatedListing takes those records in log order and has MarkerLine place the
 * carets. No state is kept between calls.
 */
#include "renderer/programs/InfoLog.h"

#include <cstring>

#include "core/core.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of digits at pos; false when there is none or it does not fit.
bool ReadNumber(const std::string& line, size_t pos, int& out, size_t* end = nullptr) {
    size_t e = pos;
    while (e < line.size() && IsDigit(line[e])) {
        ++e;
    }
    if (end) {
        *end = e;
    }
    return Str::ParseInt32(out, Str::StringRef(line.data() + pos, e - pos));
}

// Reads the second number of the line: for "ERROR: 0:12: text" it steps over the word, the 0 and
// the colon, and stores 12. Text must follow that number, or the line does not count as an error.
bool ParseAmdIntel(const std::string& line, InfoLogError& error) {
    size_t pos = 0;
    // strchr also finds the terminating zero of its set, so a zero byte in the log needs its own
    // test.
    while (pos < line.size() && strchr("ERO: ", line[pos]) && line[pos] != '\0') {
        ++pos;
    }
    while (pos < line.size() && IsDigit(line[pos])) {
        ++pos;
    }
    while (pos < line.size() && !IsDigit(line[pos])) {
        ++pos;
    }
    size_t end;
    if (pos >= line.size() || !ReadNumber(line, pos, error.line, &end) || end >= line.size()) {
        return false;
    }
    return true;
}

bool ParseMesa(const std::string& line, InfoLogError& error) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || !ReadNumber(line, colon + 1, error.line)) {
        return false;
    }
    size_t paren = line.find('(');
    if (paren != std::string::npos) {
        return ReadNumber(line, paren + 1, error.column);
    }
    return true;
}

bool ParseNvidia(const std::string& line, InfoLogError& error) {
    size_t paren = line.find('(');
    size_t end;
    if (paren == std::string::npos || !ReadNumber(line, paren + 1, error.line, &end) || end >= line.size()) {
        return false;
    }
    // The token is the text between the last two quotes. With a single quote it starts right after
    // the line number, and it stays empty if that quote comes earlier.
    size_t last = line.rfind('"');
    if (last != std::string::npos) {
        // For a quote at index 0, last - 1 would wrap to npos and find the same quote again.
        size_t before = last == 0 ? std::string::npos : line.rfind('"', last - 1);
        size_t from = before == std::string::npos ? end : before + 1;
        if (from <= last) {
            error.token = line.substr(from, last - from);
        }
    }
    return true;
}

size_t LeadingTabs(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '\t') {
        ++n;
    }
    return n == line.size() ? 0 : n;
}

// Leading tabs are copied so that carets line up at any tab width; the six dashes stand under the
// "%4lld: " prefix of the listing. A column inside the line takes precedence over a token.
std::string MarkerLine(const std::string& line, const InfoLogError& error) {
    size_t length = line.size();
    size_t tabs = LeadingTabs(line);
    std::string marker;
    if (error.column >= 0 && static_cast<size_t>(error.column) < length) {
        size_t c = static_cast<size_t>(error.column);
        marker = "------" + std::string(tabs, '\t');
        // The loop below starts after the tabs, so a column among them gets its caret here.
        if (c < tabs) {
            marker += '^';
        }
        for (size_t i = tabs; i < length; ++i) {
            marker += i == c ? '^' : '-';
        }
        return marker;
    }
    if (length > 0 && !error.token.empty()) {
        marker = "------" + std::string(tabs, '\t');
        std::string rest(length - tabs, '-');
        // Marks the start of each occurrence: token "x" in "x = x1;" gives "^---^--".
        size_t at = line.find(error.token, tabs);
        while (at != std::string::npos) {
            rest[at - tabs] = '^';
            at = line.find(error.token, at + 1);
        }
        return marker + rest;
    }
    return std::string(length + 6, '^');
}

}  // namespace

std::vector<InfoLogError> GLSL_ParseInfoLog(const std::string& log, int vendor, bool* unknownFormat) {
    std::vector<InfoLogError> errors;
    if (unknownFormat) {
        *unknownFormat = false;
    }
    bool known = vendor == INFOLOG_AMD || vendor == INFOLOG_INTEL || vendor == INFOLOG_MESA || vendor == INFOLOG_NVIDIA;
    if (!known) {
        if (!log.empty() && unknownFormat) {
            *unknownFormat = true;
        }
        return errors;
    }
    size_t start = 0;
    while (start < log.size()) {
        size_t nl = log.find('\n', start);
        std::string line = log.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? log.size() : nl + 1;
        // A fresh record per line, so values stored by a parser that then fails are dropped.
        InfoLogError error;
        bool ok = false;
        switch (vendor) {
        case INFOLOG_AMD:
        case INFOLOG_INTEL: ok = ParseAmdIntel(line, error); break;
        case INFOLOG_MESA: ok = ParseMesa(line, error); break;
        case INFOLOG_NVIDIA: ok = ParseNvidia(line, error); break;
        }
        if (ok) {
            error.message = line;
            errors.push_back(std::move(error));
        }
    }
    return errors;
}

std::string GLSL_BuildAnnotatedListing(const std::string& source, const std::vector<InfoLogError>& errors,
                                       int glslVersion) {
    std::string listing;
    size_t nextError = 0;
    long long counter = 1;
    size_t start = 0;
    while (true) {
        size_t nl = source.find('\n', start);
        if (nl == std::string::npos) {
            break;
        }
        std::string line = source.substr(start, nl - start);
        start = nl + 1;
        long long next = counter + 1;
        if (line.compare(0, 6, "#line ") == 0) {
            size_t blank = line.find(' ', 6);
            int n;
            if (Str::ParseInt32(n, Str::StringRef(line.data() + 6, (blank == std::string::npos ? line.size() : blank) - 6))) {
                next = glslVersion >= 330 ? n : static_cast<long long>(n) + 1;
            }
        }
        listing += fmt::sprintf("%4lld: ", counter);
        listing += line;
        listing += '\n';
        while (nextError < errors.size() && errors[nextError].line == counter) {
            listing += MarkerLine(line, errors[nextError]);
            listing += '\n';
            listing += errors[nextError].message;
            listing += "\n\n";
            ++nextError;
        }
        counter = next;
    }
    return listing;
}
