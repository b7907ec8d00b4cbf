// Ini files read and written the way the Windows profile functions do: sections and keys match
// without regard to case, blanks around names and values do not count, a value or a default in
// matching quotes loses them, a UTF-8 byte-order mark in front of the first line is no part of it,
// and a write changes only its own line (or adds one) and keeps the rest of the file.

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32.h"

namespace {

struct Text {
  char* data = nullptr;
  size_t size = 0;
  ~Text() { free(data); }
};

// The whole file; false when it cannot be read (a missing file reads as empty when allowed).
bool readWhole(const char* path, Text* text, bool missingIsEmpty) {
  FILE* f = fopen(path, "rb");
  if (!f) return missingIsEmpty;
  size_t capacity = 4096;
  text->data = static_cast<char*>(malloc(capacity));
  bool ok = text->data != nullptr;
  while (ok) {
    if (text->size == capacity) {
      char* grown = static_cast<char*>(realloc(text->data, capacity * 2));
      if (!grown) {
        ok = false;
        break;
      }
      text->data = grown;
      capacity *= 2;
    }
    const size_t n = fread(text->data + text->size, 1, capacity - text->size, f);
    text->size += n;
    if (n == 0) {
      ok = !ferror(f);
      break;
    }
  }
  fclose(f);
  return ok;
}

struct Span {
  const char* begin;
  const char* end;
  size_t length() const { return static_cast<size_t>(end - begin); }
};

Span trim(Span s) {
  while (s.begin < s.end && isspace(static_cast<unsigned char>(*s.begin))) ++s.begin;
  while (s.end > s.begin && isspace(static_cast<unsigned char>(s.end[-1]))) --s.end;
  return s;
}

// A value in matching double or single quotes, without them.
Span unquoted(Span v) {
  if (v.length() >= 2 && (*v.begin == '"' || *v.begin == '\'') && v.end[-1] == *v.begin) {
    ++v.begin;
    --v.end;
  }
  return v;
}

// Editors put it in front of a file saved as UTF-8.
const char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8MarkLength = sizeof kUtf8Mark - 1;

const char* firstLine(const Text& text) {
  return text.size >= kUtf8MarkLength && memcmp(text.data, kUtf8Mark, kUtf8MarkLength) == 0
             ? text.data + kUtf8MarkLength
             : text.data;
}

bool sameName(Span s, const char* name) {
  const size_t n = strlen(name);
  return s.length() == n && strncasecmp(s.begin, name, n) == 0;
}

enum class LineKind { other, section, entry };

// One line of the file, without its line ending.
struct Line {
  Span whole;  // the line as it stands
  Span next;   // where the following line begins (after the newline), or the file's end
  bool crlf;   // the line ended in CR LF
  LineKind kind;
  Span name;   // section or key name, trimmed
  Span value;  // entry value, trimmed
};

bool nextLine(const char* at, const char* end, Line* line) {
  if (at >= end) return false;
  const char* stop = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
  const char* lineEnd = stop ? stop : end;
  line->next = {stop ? stop + 1 : end, end};
  line->crlf = lineEnd > at && lineEnd[-1] == '\r';
  line->whole = {at, line->crlf ? lineEnd - 1 : lineEnd};
  line->kind = LineKind::other;
  const Span t = trim(line->whole);
  if (t.begin == t.end || *t.begin == ';') return true;
  if (*t.begin == '[') {
    const char* close = static_cast<const char*>(memchr(t.begin, ']', t.length()));
    if (close) {
      line->kind = LineKind::section;
      line->name = trim({t.begin + 1, close});
    }
    return true;
  }
  const char* equals = static_cast<const char*>(memchr(t.begin, '=', t.length()));
  if (!equals) return true;
  line->kind = LineKind::entry;
  line->name = trim({t.begin, equals});
  line->value = trim({equals + 1, t.end});
  return true;
}

// Where a section and a key stand in the file.
struct Place {
  bool sectionFound = false;
  const char* afterHeader = nullptr;  // start of the line after the section's header
  bool headerCrlf = false;
  bool keyFound = false;
  Line keyLine{};
  const char* afterLastEntry = nullptr;  // start of the line after the section's last entry
};

Place locate(const Text& text, const char* section, const char* key) {
  Place place;
  bool inSection = false;
  const char* at = firstLine(text);
  const char* end = text.data + text.size;
  Line line;
  while (nextLine(at, end, &line)) {
    at = line.next.begin;
    if (line.kind == LineKind::section) {
      // Only the first section of that name counts.
      if (place.sectionFound) break;
      inSection = sameName(line.name, section);
      if (inSection) {
        place.sectionFound = true;
        place.afterHeader = place.afterLastEntry = line.next.begin;
        place.headerCrlf = line.crlf;
      }
      continue;
    }
    if (!inSection || line.kind != LineKind::entry) continue;
    place.afterLastEntry = line.next.begin;
    if (!place.keyFound && sameName(line.name, key)) {
      place.keyFound = true;
      place.keyLine = line;
    }
  }
  return place;
}

DWORD copyOut(const char* from, size_t length, LPSTR out, DWORD size) {
  if (length > size - 1) length = size - 1;
  memcpy(out, from, length);
  out[length] = 0;
  return static_cast<DWORD>(length);
}

bool writeAll(FILE* f, const char* data, size_t length) {
  return length == 0 || fwrite(data, 1, length, f) == length;
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR value,
                                      DWORD size, LPCSTR path) {
  if (!value || size == 0) return 0;
  if (!section || !key || !path) {
    // Listing sections or keys is not offered.
    value[0] = 0;
    return 0;
  }
  Text text;
  if (readWhole(path, &text, false)) {
    const Place place = locate(text, section, key);
    if (place.keyFound) {
      const Span v = unquoted(place.keyLine.value);
      return copyOut(v.begin, v.length(), value, size);
    }
  }
  // The default without its trailing blanks and then its quotes, as Windows gives it.
  const Span d = defaultValue ? Span{defaultValue, defaultValue + strlen(defaultValue)} : Span{"", ""};
  Span kept = d;
  while (kept.end > kept.begin && isspace(static_cast<unsigned char>(kept.end[-1]))) --kept.end;
  kept = unquoted(kept);
  return copyOut(kept.begin, kept.length(), value, size);
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR path) {
  // Deleting a key or a section (a null value or key) is not offered.
  if (!section || !key || !value || !path) return FALSE;
  Text text;
  if (!readWhole(path, &text, true)) return FALSE;
  const char* data = text.data ? text.data : "";
  const char* end = data + text.size;
  const Place place = locate(text, section, key);

  // The file is rebuilt beside the old one and then put in its place, so that a failed write
  // never leaves a half file.
  const size_t pathLength = strlen(path);
  char* temporary = static_cast<char*>(malloc(pathLength + 8));
  if (!temporary) return FALSE;
  memcpy(temporary, path, pathLength);
  memcpy(temporary + pathLength, ".lwtmp", 7);
  FILE* f = fopen(temporary, "wb");
  if (!f) {
    free(temporary);
    return FALSE;
  }
  struct stat old;
  if (stat(path, &old) == 0) fchmod(fileno(f), old.st_mode & 07777);

  bool ok = true;
  auto entry = [&](bool crlf) { ok = ok && fprintf(f, "%s=%s%s", key, value, crlf ? "\r\n" : "\n") >= 0; };
  if (place.keyFound) {
    const Line& line = place.keyLine;
    ok = writeAll(f, data, static_cast<size_t>(line.whole.begin - data));
    entry(line.crlf);
    ok = ok && writeAll(f, line.next.begin, static_cast<size_t>(end - line.next.begin));
  } else if (place.sectionFound) {
    const char* at = place.afterLastEntry;
    ok = writeAll(f, data, static_cast<size_t>(at - data));
    // The section's last line may end the file without a newline.
    if (at == end && at > data && at[-1] != '\n')
      ok = ok && writeAll(f, place.headerCrlf ? "\r\n" : "\n", place.headerCrlf ? 2 : 1);
    entry(place.headerCrlf);
    ok = ok && writeAll(f, at, static_cast<size_t>(end - at));
  } else {
    ok = writeAll(f, data, text.size);
    if (text.size && end[-1] != '\n') ok = ok && writeAll(f, "\n", 1);
    ok = ok && fprintf(f, "[%s]\n", section) >= 0;
    entry(false);
  }
  ok = (fclose(f) == 0) && ok;
  ok = ok && rename(temporary, path) == 0;
  if (!ok) unlink(temporary);
  free(temporary);
  return ok ? TRUE : FALSE;
}

}  // extern "C"
