/* vb_caller: calls tarnel.dll the way a VB program's Declare statements do,
 * and checks what comes back.
 *
 * A VB program holds its strings as Unicode; for a Declare'd DLL it converts
 * each String argument to the ANSI code page (WideCharToMultiByte(CP_ACP))
 * into a BSTR of those bytes (SysAllocStringByteLen), frees that BSTR after
 * the call, and turns every String result back from ANSI and frees it
 * (SysFreeString). Arrays are SAFEARRAYs of such BSTRs. This program does
 * the same, finds every routine by name and by ordinal (GetProcAddress),
 * runs the case tables of tests/cases and checks the error code that each
 * call leaves (GetLastError, VB's Err.LastDllError).
 *
 *   vb_caller DLL                 every table and check; ends "N passed, N failed"
 *   vb_caller DLL code-page       the double-byte text checks alone
 *   vb_caller DLL out-of-memory   the calls without memory left (32-bit)
 *   vb_caller DLL count CHANGE    prints SETUSERCOUNT(CHANGE) and the error code
 *   vb_caller DLL hold            SETUSERCOUNT(1), prints it, waits to be killed
 *   vb_caller DLL plant-owner     makes the count's mapping as another owner
 *   vb_caller DLL plant-open      would, or open to everybody, then checks
 *                                 that the DLL refuses it
 */
#include <windows.h>
#include <oleauto.h>
#include <psapi.h>
#include <sddl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cases/case_macros.h"

typedef short(WINAPI *WepFn)(short);
typedef void(WINAPI *FindExactFn)(SAFEARRAY **, short *, short *, BSTR);
typedef short(WINAPI *TwoStringsFn)(BSTR, BSTR);
typedef short(WINAPI *GetStatementsFn)(BSTR, SAFEARRAY **);
typedef short(WINAPI *OneStringFn)(BSTR);
typedef short(WINAPI *RcaseFn)(short);
typedef BSTR(WINAPI *CursorStringFn)(short *, BSTR);
typedef BSTR(WINAPI *StringFn)(BSTR);
typedef BSTR(WINAPI *ExpandTabsFn)(BSTR, short *);
typedef short(WINAPI *InQuotesFn)(short *, BSTR);
typedef short(WINAPI *SetUserCountFn)(short *);
typedef LONG(WINAPI *DiskRoomFn)(BSTR);
typedef BSTR(WINAPI *ParseStringFn)(short *, BSTR, BSTR);

static struct {
  WepFn WEP;
  FindExactFn FINDEXACT;
  TwoStringsFn INSTRB;
  GetStatementsFn GETSTATEMENTS;
  OneStringFn NSTATEMENTS;
  TwoStringsFn HASTOKEN;
  RcaseFn RCASE;
  CursorStringFn NEXTID;
  StringFn NO_SLASH;
  StringFn ADD_SLASH;
  ExpandTabsFn EXPANDTABS;
  StringFn NOCOMMENT;
  InQuotesFn INQUOTES;
  TwoStringsFn INCOUNT;
  SetUserCountFn SETUSERCOUNT;
  DiskRoomFn DISKROOM;
  ParseStringFn PARSESTRING;
} dll;

static const char *const kNames[17] = {"WEP",       "FINDEXACT", "INSTRB",     "GETSTATEMENTS", "NSTATEMENTS", "HASTOKEN",
                                       "RCASE",     "NEXTID",    "NO_SLASH",   "ADD_SLASH",     "EXPANDTABS",  "NOCOMMENT",
                                       "INQUOTES",  "INCOUNT",   "SETUSERCOUNT", "DISKROOM",    "PARSESTRING"};

/* VB's error codes as the DLL documents them. */
enum { kDone = 0, kStringTooLong = 5, kOutOfMemory = 7, kSubscriptOutOfRange = 9, kCountOfThisProcess = 70 };

static int passed;
static int failed;
static int skipped;

static void Check(bool ok, const char *what, ...) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  va_list args;
  va_start(args, what);
  fputs("FAILED: ", stdout);
  vprintf(what, args);
  fputc('\n', stdout);
  va_end(args);
}

/* ------------------------------------------------------------------------
 * Strings as VB hands them over and takes them back. */

/* The bytes of a case; spaces are made. Free with free(). */
static char *CaseText(const CaseBytes *b, int *length) {
  *length = b->length;
  char *text = malloc((size_t)b->length + 1);
  if (b->spaces) {
    memset(text, ' ', (size_t)b->length);
  } else {
    memcpy(text, b->bytes, (size_t)b->length);
  }
  text[b->length] = 0;
  return text;
}

/* Whether the bytes survive the trip to Unicode and back in the ANSI code
 * page: only such bytes can be the text of a VB String. */
static bool IsText(const char *bytes, int length) {
  if (length == 0) return true;
  int wide_length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, length, NULL, 0);
  if (wide_length <= 0) return false;
  WCHAR *wide = malloc(sizeof(WCHAR) * (size_t)wide_length);
  MultiByteToWideChar(CP_ACP, 0, bytes, length, wide, wide_length);
  int back_length = WideCharToMultiByte(CP_ACP, 0, wide, wide_length, NULL, 0, NULL, NULL);
  bool same = false;
  if (back_length == length) {
    char *back = malloc((size_t)length);
    WideCharToMultiByte(CP_ACP, 0, wide, wide_length, back, back_length, NULL, NULL);
    same = memcmp(back, bytes, (size_t)length) == 0;
    free(back);
  }
  free(wide);
  return same;
}

/* In the code-page run, only rows of bytes below 0x80: the tables tell
 * what single-byte text gives, and such rows give the same in every code
 * page. */
static bool ascii_rows_only;

static bool CaseIsText(const CaseBytes *b) {
  if (b->bytes == NULL) return true;
  if (ascii_rows_only) {
    for (int i = 0; i < b->length; ++i) {
      if ((unsigned char)b->bytes[i] >= 0x80) return false;
    }
  }
  return IsText(b->bytes, b->length);
}

/* A VB String holding `length` bytes' worth of text, as the Declare passes
 * it: Unicode turned into ANSI bytes in a new BSTR. */
static BSTR VbArgument(const char *bytes, int length) {
  int wide_length = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, bytes, length, NULL, 0);
  WCHAR *wide = malloc(sizeof(WCHAR) * ((size_t)wide_length + 1));
  if (wide_length > 0) MultiByteToWideChar(CP_ACP, 0, bytes, length, wide, wide_length);
  int ansi_length = wide_length == 0 ? 0 : WideCharToMultiByte(CP_ACP, 0, wide, wide_length, NULL, 0, NULL, NULL);
  char *ansi = malloc((size_t)ansi_length + 1);
  if (ansi_length > 0) WideCharToMultiByte(CP_ACP, 0, wide, wide_length, ansi, ansi_length, NULL, NULL);
  BSTR s = SysAllocStringByteLen(ansi, (UINT)ansi_length);
  free(ansi);
  free(wide);
  return s;
}

static BSTR CaseArgument(const CaseBytes *b) {
  int length = 0;
  char *text = CaseText(b, &length);
  BSTR s = VbArgument(text, length);
  free(text);
  return s;
}

/* Whether `result` holds what `expected` says (CASE_NULL: the null BSTR). */
static bool SameResult(BSTR result, const CaseBytes *expected) {
  if (expected->bytes == NULL && !expected->spaces) return result == NULL;
  if (result == NULL) return false;
  int length = 0;
  char *text = CaseText(expected, &length);
  bool same = SysStringByteLen(result) == (UINT)length && memcmp(result, text, (size_t)length) == 0;
  free(text);
  return same;
}

static bool ResultIs(BSTR result, const char *bytes, int length) {
  if (bytes == NULL) return result == NULL;
  return result != NULL && SysStringByteLen(result) == (UINT)length && memcmp(result, bytes, (size_t)length) == 0;
}

/* A line's bytes for a message, cut short. */
static const char *Shown(const CaseBytes *b) {
  static char shown[4][64];
  static int next;
  char *out = shown[next++ % 4];
  if (b->bytes == NULL) {
    snprintf(out, 64, b->spaces ? "(%d spaces)" : "(null)", b->length);
    return out;
  }
  int n = b->length < 60 ? b->length : 60;
  for (int i = 0; i < n; ++i) out[i] = b->bytes[i] >= 32 && b->bytes[i] < 127 ? b->bytes[i] : '?';
  out[n] = 0;
  return out;
}

/* ------------------------------------------------------------------------
 * Arrays. */

static SAFEARRAY *NewArray(LONG lower, ULONG count) {
  SAFEARRAYBOUND bound = {count, lower};
  return SafeArrayCreate(VT_BSTR, 1, &bound);
}

static BSTR *ElementSlot(SAFEARRAY *a, LONG index) {
  void *slot = NULL;
  SafeArrayPtrOfIndex(a, &index, &slot);
  return slot;
}

static void SetElement(SAFEARRAY *a, LONG index, const char *bytes, int length) {
  BSTR *slot = ElementSlot(a, index);
  SysFreeString(*slot);
  *slot = SysAllocStringByteLen(bytes, (UINT)length);
}

static void MarkElements(SAFEARRAY *a, LONG lower, LONG upper) {
  for (LONG i = lower; i <= upper; ++i) {
    char mark[24];
    snprintf(mark, sizeof mark, "old %ld", (long)i);
    SetElement(a, i, mark, (int)strlen(mark));
  }
}

static bool ElementIsMark(SAFEARRAY *a, LONG index) {
  char mark[24];
  snprintf(mark, sizeof mark, "old %ld", (long)index);
  return ResultIs(*ElementSlot(a, index), mark, (int)strlen(mark));
}

/* ------------------------------------------------------------------------
 * Loading. */

static bool Load(const char *path) {
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    printf("cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return false;
  }
  FARPROC *slots = (FARPROC *)&dll;
  for (int i = 0; i < 17; ++i) {
    FARPROC by_name = GetProcAddress(module, kNames[i]);
    FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
    Check(by_name != NULL && by_name == by_ordinal, "%s by name and at ordinal %d", kNames[i], i + 1);
    slots[i] = by_name != NULL ? by_name : by_ordinal;
    if (slots[i] == NULL) return false;
  }
  return true;
}

/* ------------------------------------------------------------------------
 * The shared tables. */

typedef struct {
  CaseBytes line;
  CaseBytes expected;
} StringCase;

static const StringCase kNoCommentCases[] = {
#define NOCOMMENT_CASE(line, expected) {line, expected},
#include "cases/nocomment.inc"
#undef NOCOMMENT_CASE
};
static const StringCase kAddSlashCases[] = {
#define ADD_SLASH_CASE(path, expected) {path, expected},
#include "cases/add_slash.inc"
#undef ADD_SLASH_CASE
};
static const StringCase kNoSlashCases[] = {
#define NO_SLASH_CASE(path, expected) {path, expected},
#include "cases/no_slash.inc"
#undef NO_SLASH_CASE
};

static void RunStringTable(const char *name, StringFn routine, const StringCase *cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const StringCase *c = &cases[i];
    if (!CaseIsText(&c->line) || !CaseIsText(&c->expected)) {
      ++skipped;
      continue;
    }
    BSTR argument = CaseArgument(&c->line);
    SetLastError(12345);
    BSTR result = routine(argument);
    DWORD error = GetLastError();
    Check(SameResult(result, &c->expected) && error == kDone, "%s |%s| (error %lu)", name, Shown(&c->line),
          (unsigned long)error);
    Check(result == NULL || result != argument, "%s |%s| hands back a string of its own", name, Shown(&c->line));
    SysFreeString(result);
    SysFreeString(argument);
  }
}

static void RunNoComment(void) {
  RunStringTable("NOCOMMENT", dll.NOCOMMENT, kNoCommentCases, sizeof kNoCommentCases / sizeof kNoCommentCases[0]);
}
static void RunSlashes(void) {
  RunStringTable("ADD_SLASH", dll.ADD_SLASH, kAddSlashCases, sizeof kAddSlashCases / sizeof kAddSlashCases[0]);
  RunStringTable("NO_SLASH", dll.NO_SLASH, kNoSlashCases, sizeof kNoSlashCases / sizeof kNoSlashCases[0]);
}

static void RunInQuotes(void) {
  static const struct {
    CaseBytes line;
    short cursor;
    short expected;
  } cases[] = {
#define INQUOTES_CASE(line, cursor, expected) {line, cursor, expected},
#include "cases/inquotes.inc"
#undef INQUOTES_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    BSTR line = CaseArgument(&cases[i].line);
    short cursor = cases[i].cursor;
    short got = dll.INQUOTES(&cursor, line);
    DWORD error = GetLastError();
    Check(got == cases[i].expected && cursor == cases[i].cursor && error == kDone, "INQUOTES |%s| at %d gave %d",
          Shown(&cases[i].line), cases[i].cursor, got);
    SysFreeString(line);
  }
}

static void RunNStatements(void) {
  static const struct {
    CaseBytes line;
    short expected;
  } cases[] = {
#define NSTATEMENTS_CASE(line, expected) {line, expected},
#include "cases/nstatements.inc"
#undef NSTATEMENTS_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!CaseIsText(&cases[i].line)) {
      ++skipped;
      continue;
    }
    BSTR line = CaseArgument(&cases[i].line);
    short got = dll.NSTATEMENTS(line);
    Check(got == cases[i].expected && GetLastError() == kDone, "NSTATEMENTS |%s| gave %d", Shown(&cases[i].line), got);
    SysFreeString(line);
  }
}

static int ItemCount(const CaseBytes *items) {
  int n = 0;
  while (n < kCaseItems && (items[n].bytes != NULL || items[n].spaces)) ++n;
  return n;
}

/* Every row into arrays of three lower bounds: 1, 0 and -5, each with two
 * spare elements behind the statements, all marked beforehand. */
static void RunGetStatements(void) {
  static const struct {
    CaseBytes line;
    CaseBytes expected[kCaseItems];
  } cases[] = {
#define GETSTATEMENTS_CASE(line, expected) {line, expected},
#include "cases/getstatements.inc"
#undef GETSTATEMENTS_CASE
  };
  static const LONG kLowerBounds[] = {1, 0, -5};
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    bool text = CaseIsText(&cases[i].line);
    const int count = ItemCount(cases[i].expected);
    for (int k = 0; k < count; ++k) text = text && CaseIsText(&cases[i].expected[k]);
    if (!text) {
      ++skipped;
      continue;
    }
    for (size_t b = 0; b < sizeof kLowerBounds / sizeof kLowerBounds[0]; ++b) {
      const LONG lower = kLowerBounds[b];
      const LONG upper = count + 2;
      SAFEARRAY *array = NewArray(lower, (ULONG)(upper - lower + 1));
      MarkElements(array, lower, upper);
      BSTR line = CaseArgument(&cases[i].line);
      short got = dll.GETSTATEMENTS(line, &array);
      DWORD error = GetLastError();
      bool ok = got == count && error == kDone;
      for (LONG index = lower; index <= upper; ++index) {
        if (index >= 1 && index <= count) {
          ok = ok && SameResult(*ElementSlot(array, index), &cases[i].expected[index - 1]);
        } else {
          ok = ok && ElementIsMark(array, index);
        }
      }
      Check(ok, "GETSTATEMENTS |%s| into %ld..%ld gave %d (error %lu)", Shown(&cases[i].line), (long)lower,
            (long)upper, got, (unsigned long)error);
      SysFreeString(line);
      SafeArrayDestroy(array);
    }
  }
}

static void RunNextId(void) {
  static const struct {
    CaseBytes line;
    short cursor_in;
    CaseBytes token;
    short cursor_out;
  } steps[] = {
#define NEXTID_STEP(line, cursor_in, token, cursor_out) {line, cursor_in, token, cursor_out},
#include "cases/nextid_steps.inc"
#undef NEXTID_STEP
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    if (!CaseIsText(&steps[i].line) || !CaseIsText(&steps[i].token)) {
      ++skipped;
      continue;
    }
    BSTR line = CaseArgument(&steps[i].line);
    short cursor = steps[i].cursor_in;
    BSTR token = dll.NEXTID(&cursor, line);
    Check(SameResult(token, &steps[i].token) && cursor == steps[i].cursor_out && GetLastError() == kDone,
          "NEXTID |%s| from %d: cursor %d", Shown(&steps[i].line), steps[i].cursor_in, cursor);
    SysFreeString(token);
    SysFreeString(line);
  }
  static const struct {
    CaseBytes line;
    CaseBytes tokens[kCaseItems];
  } walks[] = {
#define NEXTID_WALK(line, tokens) {line, tokens},
#include "cases/nextid_walks.inc"
#undef NEXTID_WALK
  };
  for (size_t i = 0; i < sizeof walks / sizeof walks[0]; ++i) {
    const int count = ItemCount(walks[i].tokens);
    bool text = CaseIsText(&walks[i].line);
    for (int k = 0; k < count; ++k) text = text && CaseIsText(&walks[i].tokens[k]);
    if (!text) {
      ++skipped;
      continue;
    }
    BSTR line = CaseArgument(&walks[i].line);
    short cursor = 0;
    int found = 0;
    bool ok = true;
    for (int step = 0; step <= kCaseItems; ++step) {
      BSTR token = dll.NEXTID(&cursor, line);
      if (token == NULL) break;
      ok = ok && found < count && SameResult(token, &walks[i].tokens[found]);
      ++found;
      SysFreeString(token);
      if (cursor == 0) break;
    }
    Check(ok && found == count, "NEXTID walks |%s| in %d tokens", Shown(&walks[i].line), found);
    SysFreeString(line);
  }
}

static void RunHasToken(void) {
  static const struct {
    CaseBytes line;
    CaseBytes token;
    bool found;
  } cases[] = {
#define HASTOKEN_CASE(line, token, found) {line, token, found},
#include "cases/hastoken.inc"
#undef HASTOKEN_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!CaseIsText(&cases[i].line) || !CaseIsText(&cases[i].token)) {
      ++skipped;
      continue;
    }
    BSTR line = CaseArgument(&cases[i].line);
    BSTR token = CaseArgument(&cases[i].token);
    short got = dll.HASTOKEN(line, token);
    Check(got == (cases[i].found ? -1 : 0) && GetLastError() == kDone, "HASTOKEN |%s| |%s| gave %d",
          Shown(&cases[i].line), Shown(&cases[i].token), got);
    SysFreeString(token);
    SysFreeString(line);
  }
}

static void RunRcase(void) {
  static const struct {
    int lo, hi, delta;
  } ranges[] = {
#define RCASE_RANGE(lo, hi, delta) {lo, hi, delta},
#include "cases/rcase.inc"
#undef RCASE_RANGE
  };
  int wrong = 0;
  int next = -32768;
  for (size_t r = 0; r < sizeof ranges / sizeof ranges[0]; ++r) {
    if (ranges[r].lo != next) ++wrong;
    for (int code = ranges[r].lo; code <= ranges[r].hi; ++code) {
      if (dll.RCASE((short)code) != code + ranges[r].delta) ++wrong;
    }
    next = ranges[r].hi + 1;
  }
  Check(wrong == 0 && next == 32768 && GetLastError() == kDone, "RCASE: %d codes wrong", wrong);
}

static void RunCharacters(void) {
  static const struct {
    CaseBytes text;
    CaseBytes character;
    unsigned short count;
    unsigned short position;
  } cases[] = {
#define CHARACTER_CASE(text, character, count, position) {text, character, count, position},
#include "cases/characters.inc"
#undef CHARACTER_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!CaseIsText(&cases[i].text) || !CaseIsText(&cases[i].character)) {
      ++skipped;
      continue;
    }
    BSTR text = CaseArgument(&cases[i].text);
    BSTR character = CaseArgument(&cases[i].character);
    unsigned short count = (unsigned short)dll.INCOUNT(text, character);
    Check(count == cases[i].count && GetLastError() == kDone, "INCOUNT |%s| |%s| gave %u", Shown(&cases[i].text),
          Shown(&cases[i].character), count);
    unsigned short position = (unsigned short)dll.INSTRB(text, character);
    Check(position == cases[i].position && GetLastError() == kDone, "INSTRB |%s| |%s| gave %u",
          Shown(&cases[i].text), Shown(&cases[i].character), position);
    SysFreeString(character);
    SysFreeString(text);
  }
}

static void RunParseString(void) {
  static const struct {
    CaseBytes source;
    CaseBytes delimiters;
    int cursor_in;
    CaseBytes field;
    int cursor_out;
  } cases[] = {
#define PARSESTRING_CASE(source, delimiters, cursor_in, field, cursor_out) \
  {source, delimiters, cursor_in, field, cursor_out},
#include "cases/parsestring.inc"
#undef PARSESTRING_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!CaseIsText(&cases[i].source) || !CaseIsText(&cases[i].delimiters) || !CaseIsText(&cases[i].field)) {
      ++skipped;
      continue;
    }
    BSTR source = CaseArgument(&cases[i].source);
    BSTR delimiters = CaseArgument(&cases[i].delimiters);
    short cursor = (short)cases[i].cursor_in;
    BSTR field = dll.PARSESTRING(&cursor, source, delimiters);
    Check(SameResult(field, &cases[i].field) && cursor == (short)cases[i].cursor_out && GetLastError() == kDone,
          "PARSESTRING |%s| |%s| from %d: cursor %d", Shown(&cases[i].source), Shown(&cases[i].delimiters),
          cases[i].cursor_in, cursor);
    SysFreeString(field);
    SysFreeString(delimiters);
    SysFreeString(source);
  }
}

static void RunExpandTabs(void) {
  static const struct {
    CaseBytes text;
    short width;
    enum CaseOutcome outcome;
    CaseBytes expanded;
  } cases[] = {
#define EXPANDTABS_CASE(text, width, outcome, expanded) {text, width, outcome, expanded},
#include "cases/expandtabs.inc"
#undef EXPANDTABS_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (!CaseIsText(&cases[i].text) || !CaseIsText(&cases[i].expanded)) {
      ++skipped;
      continue;
    }
    BSTR text = CaseArgument(&cases[i].text);
    short width = cases[i].width;
    BSTR result = dll.EXPANDTABS(text, &width);
    bool ok = width == cases[i].width && GetLastError() == kDone;
    switch (cases[i].outcome) {
      case kCaseNullResult:
        ok = ok && result == NULL;
        break;
      case kCaseSameString:
        /* The text itself would be freed twice by VB: a copy comes back. */
        ok = ok && result != NULL && result != text && SameResult(result, &cases[i].text);
        break;
      case kCaseNewString:
        ok = ok && result != NULL && result != text && SameResult(result, &cases[i].expanded);
        break;
    }
    Check(ok, "EXPANDTABS |%s| width %d", Shown(&cases[i].text), cases[i].width);
    SysFreeString(result);
    SysFreeString(text);
  }
}

static void RunFindExact(void) {
  static const struct {
    const char *what;
    short lower;
    CaseBytes elements[kCaseItems];
    short start;
    short count_in;
    CaseBytes wanted;
    short count_out;
    short examined[kCaseItems];
  } cases[] = {
#define FINDEXACT_CASE(what, lower, elements, start, count_in, wanted, count_out, examined) \
  {what, lower, elements, start, count_in, wanted, count_out, examined},
#include "cases/findexact.inc"
#undef FINDEXACT_CASE
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const int count = ItemCount(cases[i].elements);
    SAFEARRAY *array = NewArray(cases[i].lower, (ULONG)count);
    for (int k = 0; k < count; ++k) {
      int length = 0;
      char *text = CaseText(&cases[i].elements[k], &length);
      SetElement(array, cases[i].lower + k, text, length);
      free(text);
    }
    BSTR wanted = CaseArgument(&cases[i].wanted);
    short start = cases[i].start;
    short found = cases[i].count_in;
    dll.FINDEXACT(&array, &start, &found, wanted);
    Check(found == cases[i].count_out && start == cases[i].start && GetLastError() == kDone,
          "FINDEXACT %s: gave %d", cases[i].what, found);
    SysFreeString(wanted);
    SafeArrayDestroy(array);
  }
}

/* ------------------------------------------------------------------------
 * What VB adds: arrays that are not what the routine wants, strings too
 * long for it, null Strings, and the error code of each. */

static BSTR Repeated(char byte, int length) {
  BSTR s = SysAllocStringByteLen(NULL, (UINT)length);
  memset(s, byte, (size_t)length);
  return s;
}

static void RunArraysVbCanPass(void) {
  BSTR line = VbArgument("a: b: c", 7);
  /* Elements 1 and 2 exist, 3 does not: two stores, then error 9. */
  SAFEARRAY *short_array = NewArray(1, 2);
  short got = dll.GETSTATEMENTS(line, &short_array);
  DWORD error = GetLastError();
  Check(got == 3 && error == kSubscriptOutOfRange && ResultIs(*ElementSlot(short_array, 1), "a", 1) &&
            ResultIs(*ElementSlot(short_array, 2), "b", 1),
        "GETSTATEMENTS past the upper bound: %d, error %lu", got, (unsigned long)error);
  SafeArrayDestroy(short_array);

  /* A never-dimensioned array, a null reference, an array of Longs and a
   * two-dimensional one: nothing written, error 9. */
  SAFEARRAY *none = NULL;
  got = dll.GETSTATEMENTS(line, &none);
  error = GetLastError();
  Check(got == 3 && none == NULL && error == kSubscriptOutOfRange, "GETSTATEMENTS into an undimensioned array");
  got = dll.GETSTATEMENTS(line, NULL);
  Check(got == 3 && GetLastError() == kSubscriptOutOfRange, "GETSTATEMENTS into no array");
  SAFEARRAYBOUND bound = {4, 1};
  SAFEARRAY *longs = SafeArrayCreate(VT_I4, 1, &bound);
  got = dll.GETSTATEMENTS(line, &longs);
  error = GetLastError();
  bool untouched = true;
  for (LONG i = 1; i <= 4; ++i) {
    LONG value = -1;
    SafeArrayGetElement(longs, &i, &value);
    untouched = untouched && value == 0;
  }
  Check(got == 3 && error == kSubscriptOutOfRange && untouched, "GETSTATEMENTS into an array of Longs");
  SafeArrayDestroy(longs);
  SAFEARRAYBOUND bounds[2] = {{4, 1}, {4, 1}};
  SAFEARRAY *square = SafeArrayCreate(VT_BSTR, 2, bounds);
  got = dll.GETSTATEMENTS(line, &square);
  error = GetLastError();
  untouched = true;
  for (LONG i = 1; i <= 4; ++i) {
    for (LONG j = 1; j <= 4; ++j) {
      LONG at[2] = {i, j};
      void *slot = NULL;
      SafeArrayPtrOfIndex(square, at, &slot);
      untouched = untouched && *(BSTR *)slot == NULL;
    }
  }
  Check(got == 3 && error == kSubscriptOutOfRange && untouched, "GETSTATEMENTS into a two-dimensional array");
  SafeArrayDestroy(square);

  /* Arrays that carry no element type: one whose features say BSTR (as a
   * fixed-size String array may be) is used, one that says nothing is not. */
  for (int says_strings = 1; says_strings >= 0; --says_strings) {
    SAFEARRAY *bare = NULL;
    SafeArrayAllocDescriptor(1, &bare);
    bare->fFeatures = (USHORT)(FADF_FIXEDSIZE | (says_strings ? FADF_BSTR : 0));
    bare->cbElements = sizeof(BSTR);
    bare->rgsabound[0].cElements = 3;
    bare->rgsabound[0].lLbound = 1;
    SafeArrayAllocData(bare);
    VARTYPE type = VT_EMPTY;
    const bool typeless = FAILED(SafeArrayGetVartype(bare, &type));
    got = dll.GETSTATEMENTS(line, &bare);
    error = GetLastError();
    BSTR *elements = bare->pvData;
    if (says_strings) {
      Check(typeless && got == 3 && error == kDone && ResultIs(elements[0], "a", 1) && ResultIs(elements[2], "c", 1),
            "GETSTATEMENTS into a String array without a stored type: error %lu", (unsigned long)error);
    } else {
      Check(typeless && got == 3 && error == kSubscriptOutOfRange && elements[0] == NULL && elements[2] == NULL,
            "GETSTATEMENTS into an array without a type: error %lu", (unsigned long)error);
    }
    SafeArrayDestroyData(bare);
    SafeArrayDestroyDescriptor(bare);
  }

  /* FINDEXACT over the same: nothing matches, error 9. */
  BSTR wanted = VbArgument("a", 1);
  short start = 1;
  short count = 3;
  dll.FINDEXACT(&none, &start, &count, wanted);
  Check(count == -1 && GetLastError() == kSubscriptOutOfRange, "FINDEXACT in an undimensioned array");
  SAFEARRAY *one = NewArray(0, 1);
  SetElement(one, 0, "a", 1);
  start = -1;
  count = 3;
  dll.FINDEXACT(&one, &start, &count, wanted);
  Check(count == 1 && GetLastError() == kSubscriptOutOfRange, "FINDEXACT from below the lower bound: %d", count);
  start = 0;
  count = 1;
  dll.FINDEXACT(&one, &start, &count, wanted);
  Check(count == 0 && GetLastError() == kDone, "FINDEXACT at lower bound 0: %d", count);
  /* An element longer than a routine reads equals no wanted string. */
  SAFEARRAY *long_elements = NewArray(1, 2);
  BSTR *slot = ElementSlot(long_elements, 1);
  *slot = Repeated('a', 65536);
  SetElement(long_elements, 2, "a", 1);
  start = 1;
  count = 2;
  dll.FINDEXACT(&long_elements, &start, &count, wanted);
  Check(count == 1 && GetLastError() == kDone, "FINDEXACT past an element of 65,536 bytes: %d", count);
  SafeArrayDestroy(long_elements);
  SafeArrayDestroy(one);
  SysFreeString(wanted);

  /* An element that holds the very BSTR of the line is replaced while the
   * routine still reads the line: nothing breaks. */
  SAFEARRAY *aliased = NewArray(1, 3);
  BSTR shared_line = SysAllocStringByteLen("x: y: z", 7);
  *ElementSlot(aliased, 1) = shared_line;
  got = dll.GETSTATEMENTS(shared_line, &aliased);
  Check(got == 3 && ResultIs(*ElementSlot(aliased, 1), "x", 1) && ResultIs(*ElementSlot(aliased, 3), "z", 1) &&
            GetLastError() == kDone,
        "GETSTATEMENTS over the line's own element");
  SafeArrayDestroy(aliased);
  SysFreeString(line);
}

/* Every String routine with a null BSTR, an empty one and one of 65,536
 * bytes; the ByRef Integers with -32,768. */
static void RunBadInput(void) {
  BSTR empty = SysAllocStringByteLen("", 0);
  BSTR too_long = Repeated('\'', 65536);
  BSTR inputs[3] = {NULL, empty, too_long};
  const char *names[3] = {"a null String", "an empty String", "a String of 65,536 bytes"};
  for (int k = 0; k < 3; ++k) {
    BSTR s = inputs[k];
    const DWORD want = k == 2 ? kStringTooLong : kDone;
    const char *name = names[k];
    short cursor = -32768;
    short width = 4;
    BSTR r;
    Check((r = dll.NOCOMMENT(s)) == NULL && GetLastError() == want, "NOCOMMENT of %s", name);
    Check((r = dll.NO_SLASH(s)) == NULL && GetLastError() == want, "NO_SLASH of %s", name);
    Check((r = dll.ADD_SLASH(s)) == NULL && GetLastError() == want, "ADD_SLASH of %s", name);
    Check((r = dll.EXPANDTABS(s, &width)) == NULL && width == 4 && GetLastError() == want, "EXPANDTABS of %s", name);
    Check(dll.NSTATEMENTS(s) == 0 && GetLastError() == want, "NSTATEMENTS of %s", name);
    Check(dll.HASTOKEN(s, s) == 0 && GetLastError() == want, "HASTOKEN of %s", name);
    Check(dll.INCOUNT(s, s) == 0 && GetLastError() == want, "INCOUNT of %s", name);
    Check(dll.INSTRB(s, s) == 0 && GetLastError() == want, "INSTRB of %s", name);
    Check(dll.DISKROOM(s) == 0 && GetLastError() == want, "DISKROOM of %s", name);
    cursor = -32768;
    Check(dll.INQUOTES(&cursor, s) == 0 && cursor == -32768 && GetLastError() == want, "INQUOTES of %s", name);
    cursor = 1;
    r = dll.NEXTID(&cursor, s);
    Check(r == NULL && cursor == (k == 2 ? 1 : 0) && GetLastError() == want, "NEXTID of %s: cursor %d", name,
          cursor);
    BSTR comma = SysAllocStringByteLen(",", 1);
    cursor = 2;
    r = dll.PARSESTRING(&cursor, s, comma);
    Check(r == NULL && cursor == (k == 2 ? 2 : 0) && GetLastError() == want, "PARSESTRING of %s: cursor %d", name,
          cursor);
    SysFreeString(comma);
    SAFEARRAY *array = NewArray(1, 2);
    MarkElements(array, 1, 2);
    Check(dll.GETSTATEMENTS(s, &array) == 0 && ElementIsMark(array, 1) && ElementIsMark(array, 2) &&
              GetLastError() == want,
          "GETSTATEMENTS of %s", name);
    short start = 1;
    short count = 2;
    dll.FINDEXACT(&array, &start, &count, s);
    Check(count == (k == 2 ? 2 : -1) && GetLastError() == want, "FINDEXACT of %s: %d", name, count);
    SafeArrayDestroy(array);
  }
  /* Cursors of -32,768 read as position 32,768: beyond any of these lines. */
  BSTR line = VbArgument("a b", 3);
  short cursor = -32768;
  BSTR r = dll.NEXTID(&cursor, line);
  Check(r == NULL && cursor == 0 && GetLastError() == kDone, "NEXTID from -32,768: cursor %d", cursor);
  BSTR comma = SysAllocStringByteLen(",", 1);
  cursor = -32768;
  r = dll.PARSESTRING(&cursor, line, comma);
  Check(r == NULL && cursor == -32768 && GetLastError() == kDone, "PARSESTRING from -32,768: cursor %d", cursor);
  short width = -32768;
  BSTR tab = SysAllocStringByteLen("\t", 1);
  r = dll.EXPANDTABS(tab, &width);
  Check(r != NULL && SysStringByteLen(r) == 32768 && GetLastError() == kDone, "EXPANDTABS width -32,768");
  SysFreeString(r);
  SysFreeString(tab);
  SysFreeString(comma);
  SysFreeString(line);
  SysFreeString(too_long);
  SysFreeString(empty);
}

/* A ByRef Integer is two bytes: the routines write those two and no more. */
static void RunIntegerWidth(void) {
  BSTR line = VbArgument("ab cd", 5);
  BSTR comma = VbArgument(" ", 1);
  struct {
    short value;
    short after;
  } cursor = {0, 0x5A5A}, count = {3, 0x5A5A}, start = {1, 0x5A5A};
  BSTR r = dll.NEXTID(&cursor.value, line);
  Check(cursor.value == 4 && cursor.after == 0x5A5A, "NEXTID writes two bytes of its cursor");
  SysFreeString(r);
  cursor.value = 0;
  r = dll.PARSESTRING(&cursor.value, line, comma);
  Check(cursor.value == 4 && cursor.after == 0x5A5A, "PARSESTRING writes two bytes of its cursor");
  SysFreeString(r);
  SAFEARRAY *array = NewArray(1, 3);
  SetElement(array, 2, "ab", 2);
  dll.FINDEXACT(&array, &start.value, &count.value, comma);
  Check(count.value == -1 && count.after == 0x5A5A && start.after == 0x5A5A, "FINDEXACT writes two bytes of its count");
  SafeArrayDestroy(array);
  SysFreeString(comma);
  SysFreeString(line);
}

/* 65,535 bytes are read whole; 65,536 are refused with error 5. */
static void RunLongStrings(void) {
  BSTR longest = Repeated('x', 65535);
  BSTR r = dll.NOCOMMENT(longest);
  Check(r != NULL && SysStringByteLen(r) == 65535 && memcmp(r, longest, 65535) == 0 && GetLastError() == kDone,
        "NOCOMMENT of 65,535 bytes");
  SysFreeString(r);
  r = dll.NO_SLASH(longest);
  Check(r != NULL && SysStringByteLen(r) == 65535 && GetLastError() == kDone, "NO_SLASH of 65,535 bytes");
  SysFreeString(r);
  r = dll.ADD_SLASH(longest);
  Check(r == NULL && GetLastError() == kDone, "ADD_SLASH of 65,535 bytes cannot grow");
  BSTR x = SysAllocStringByteLen("x", 1);
  Check((unsigned short)dll.INCOUNT(longest, x) == 65535 && (unsigned short)dll.INSTRB(longest, x) == 65535 &&
            GetLastError() == kDone,
        "INCOUNT and INSTRB over 65,535 bytes");
  Check(dll.HASTOKEN(longest, longest) == -1 && GetLastError() == kDone, "HASTOKEN of 65,535 bytes");
  Check(dll.NSTATEMENTS(longest) == 1, "NSTATEMENTS of 65,535 bytes");
  short cursor = 0;
  r = dll.NEXTID(&cursor, longest);
  Check(r != NULL && SysStringByteLen(r) == 65535 && cursor == 0, "NEXTID of 65,535 bytes");
  SysFreeString(r);
  BSTR slash_path = Repeated('\\', 65535);
  r = dll.NO_SLASH(slash_path);
  Check(r != NULL && SysStringByteLen(r) == 65534, "NO_SLASH of 65,535 backslashes");
  SysFreeString(r);
  SysFreeString(slash_path);

  BSTR too_long = Repeated('x', 65536);
  cursor = 0;
  r = dll.NEXTID(&cursor, too_long);
  Check(r == NULL && cursor == 0 && GetLastError() == kStringTooLong, "NEXTID of 65,536 bytes refused");
  Check(dll.INCOUNT(too_long, x) == 0 && GetLastError() == kStringTooLong, "INCOUNT of 65,536 bytes refused");
  Check(dll.INCOUNT(x, too_long) == 0 && GetLastError() == kStringTooLong, "INCOUNT of a 65,536-byte character");
  r = dll.NOCOMMENT(too_long);
  Check(r == NULL && GetLastError() == kStringTooLong, "NOCOMMENT of 65,536 bytes refused");
  SysFreeString(too_long);
  SysFreeString(x);
  SysFreeString(longest);
}

static void RunFrame(void) {
  Check(dll.WEP(0) == 1 && dll.WEP(-1) == 1 && dll.WEP(32767) == 1 && GetLastError() == kDone, "WEP gives 1");
  short zero = 0;
  short before = dll.SETUSERCOUNT(&zero);
  DWORD error = GetLastError();
  Check(error == kDone, "SETUSERCOUNT shares the user's count (error %lu)", (unsigned long)error);
  short up = 1;
  short down = -1;
  Check(dll.SETUSERCOUNT(&up) == (short)(before + 1) && up == 1, "SETUSERCOUNT adds and leaves its argument");
  Check(dll.SETUSERCOUNT(&down) == before && down == -1, "SETUSERCOUNT takes away again");
  /* Up to 32,767 and on to -32,768, then back. */
  short to_top = (short)(32767 - before);
  Check(dll.SETUSERCOUNT(&to_top) == 32767, "SETUSERCOUNT to 32,767");
  Check(dll.SETUSERCOUNT(&up) == -32768, "SETUSERCOUNT wraps past 32,767");
  short back = (short)-(short)(to_top + 1);
  Check(dll.SETUSERCOUNT(&back) == before, "SETUSERCOUNT back where it was");
}

static LONGLONG FreeBytes(const char *root) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(root, &available, NULL, NULL)) return -1;
  return available.QuadPart > 2147483647ULL ? 2147483647LL : (LONGLONG)available.QuadPart;
}

static void RunDiskRoom(void) {
  const char *paths[] = {"c:\\windows", "C", "c", "C:\\"};
  for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
    const LONGLONG low = FreeBytes("C:\\");
    BSTR path = VbArgument(paths[i], (int)strlen(paths[i]));
    const LONG room = dll.DISKROOM(path);
    const LONGLONG high = FreeBytes("C:\\");
    const LONGLONG least = low < high ? low : high;
    const LONGLONG most = low < high ? high : low;
    /* Free space moves while other programs write: the figure lies between
     * what the system told just before and just after. */
    Check(least >= 0 && room >= least && room <= most && GetLastError() == kDone,
          "DISKROOM |%s| gave %ld, the system %lld..%lld", paths[i], (long)room, least, most);
    SysFreeString(path);
  }
  BSTR at = VbArgument("@", 1);
  Check(dll.DISKROOM(at) > 0, "DISKROOM of the current drive");
  SysFreeString(at);
  const char *none[] = {"", "1:\\", "\\\\server", "[", "`"};
  for (size_t i = 0; i < sizeof none / sizeof none[0]; ++i) {
    BSTR path = VbArgument(none[i], (int)strlen(none[i]));
    Check(dll.DISKROOM(path) == 0 && GetLastError() == kDone, "DISKROOM |%s| names no drive", none[i]);
    SysFreeString(path);
  }
  /* A letter that names no drive on this machine. */
  const DWORD drives = GetLogicalDrives();
  for (int letter = 25; letter >= 0; --letter) {
    if (drives & (1u << letter)) continue;
    char path[2] = {(char)('A' + letter), 0};
    BSTR s = VbArgument(path, 1);
    Check(dll.DISKROOM(s) == 0, "DISKROOM of %s:, which is no drive here", path);
    SysFreeString(s);
    break;
  }
}

/* ------------------------------------------------------------------------
 * Heap use: 100,000 calls of every kind leave the process's private bytes
 * where they were. */

static SIZE_T PrivateBytes(void) {
  PROCESS_MEMORY_COUNTERS_EX counters;
  memset(&counters, 0, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), (PROCESS_MEMORY_COUNTERS *)&counters, sizeof counters)) return 0;
  /* Both are the process's committed private memory; Wine fills in only
   * the older field. */
  return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

static void OneOfEach(BSTR line, BSTR tabbed, BSTR comma, BSTR too_long, SAFEARRAY **array) {
  short cursor = 0;
  short width = 4;
  short start = 1;
  short count = 4;
  SysFreeString(dll.NOCOMMENT(line));
  SysFreeString(dll.NEXTID(&cursor, line));
  SysFreeString(dll.PARSESTRING(&cursor, line, comma));
  SysFreeString(dll.EXPANDTABS(tabbed, &width));
  SysFreeString(dll.EXPANDTABS(line, &width));
  SysFreeString(dll.ADD_SLASH(line));
  SysFreeString(dll.NO_SLASH(line));
  dll.GETSTATEMENTS(line, array);
  dll.FINDEXACT(array, &start, &count, comma);
  dll.NSTATEMENTS(line);
  dll.HASTOKEN(line, comma);
  dll.INCOUNT(line, comma);
  dll.INSTRB(line, comma);
  cursor = 3;
  dll.INQUOTES(&cursor, line);
  dll.RCASE(97);
  /* A miss: the stand-in element is assigned and dropped. */
  SAFEARRAY *none = NULL;
  dll.GETSTATEMENTS(line, &none);
  /* Bad input: a null String, one too long, an array of another type. */
  SysFreeString(dll.NOCOMMENT(NULL));
  SysFreeString(dll.PARSESTRING(&cursor, too_long, comma));
  SAFEARRAYBOUND bound = {2, 1};
  SAFEARRAY *longs = SafeArrayCreate(VT_I4, 1, &bound);
  dll.GETSTATEMENTS(line, &longs);
  SafeArrayDestroy(longs);
}

static void RunHeapUse(void) {
  BSTR line = VbArgument("a = 1: b = \"x, y\": c ' note", 27);
  BSTR tabbed = VbArgument("a\tb\tc", 5);
  BSTR comma = VbArgument(",", 1);
  BSTR too_long = Repeated('x', 65536);
  SAFEARRAY *array = NewArray(1, 4);
  for (int i = 0; i < 1000; ++i) OneOfEach(line, tabbed, comma, too_long, &array);
  const SIZE_T before = PrivateBytes();
  for (int i = 0; i < 100000; ++i) OneOfEach(line, tabbed, comma, too_long, &array);
  const SIZE_T after = PrivateBytes();
  printf("private bytes: %lu before, %lu after 100,000 rounds of every routine\n", (unsigned long)before,
         (unsigned long)after);
  /* A leak of one string a round would be 100,000 strings: megabytes. */
  Check(before > 0 && after <= before + 64 * 1024, "private bytes grew by %ld", (long)(after - before));
  SafeArrayDestroy(array);
  SysFreeString(too_long);
  SysFreeString(comma);
  SysFreeString(tabbed);
  SysFreeString(line);
}

/* ------------------------------------------------------------------------
 * Out of memory: with the address space and the heap taken, strings cannot
 * be made; a routine then answers vbNullString with error 7 and leaves the
 * array as it was. Only a 32-bit process can take all its address space. */

/* Takes every block of memory it can get, largest first, and chains them
 * through their first bytes; returns the chain. */
static void **TakeAll(void) {
  void **chain = NULL;
  for (SIZE_T size = (SIZE_T)1 << 28; size >= 4096; size /= 2) {
    void **block;
    while ((block = VirtualAlloc(NULL, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) != NULL) {
      *block = chain;
      chain = block;
    }
  }
  for (SIZE_T size = 1 << 16; size >= sizeof(void *); size /= 2) {
    void **block;
    while ((block = HeapAlloc(GetProcessHeap(), 0, size)) != NULL) {
      block[0] = chain;
      chain = block;
    }
  }
  return chain;
}

static void GiveBack(void **chain) {
  while (chain != NULL) {
    void **next = *chain;
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(chain, &info, sizeof info);
    /* A block VirtualAlloc made starts its region; a heap block does not. */
    if (info.AllocationBase == (void *)chain) {
      VirtualFree(chain, 0, MEM_RELEASE);
    } else {
      HeapFree(GetProcessHeap(), 0, chain);
    }
    chain = next;
  }
}

static void RunOutOfMemory(void) {
  BSTR path = Repeated('a', 60000);
  BSTR tabs = Repeated('\t', 30000);
  BSTR line = VbArgument("a: b", 4);
  SAFEARRAY *array = NewArray(1, 2);
  MarkElements(array, 1, 2);
  short width = 2;
  void **taken = TakeAll();
  BSTR slashed = dll.ADD_SLASH(path);
  const DWORD slashed_error = GetLastError();
  BSTR expanded = dll.EXPANDTABS(tabs, &width);
  const DWORD expanded_error = GetLastError();
  const short stored = dll.GETSTATEMENTS(line, &array);
  const DWORD stored_error = GetLastError();
  GiveBack(taken);
  Check(taken != NULL, "memory taken");
  Check(slashed == NULL && slashed_error == kOutOfMemory, "ADD_SLASH without memory: error %lu",
        (unsigned long)slashed_error);
  Check(expanded == NULL && expanded_error == kOutOfMemory, "EXPANDTABS without memory: error %lu",
        (unsigned long)expanded_error);
  Check(stored == 2 && stored_error == kOutOfMemory && ElementIsMark(array, 1) && ElementIsMark(array, 2),
        "GETSTATEMENTS without memory: %d, error %lu", stored, (unsigned long)stored_error);
  /* And with memory back, all is as before. */
  BSTR again = dll.ADD_SLASH(path);
  Check(again != NULL && SysStringByteLen(again) == 60001 && GetLastError() == kDone, "ADD_SLASH with memory back");
  SysFreeString(again);
  SysFreeString(slashed);
  SysFreeString(expanded);
  SafeArrayDestroy(array);
  SysFreeString(line);
  SysFreeString(tabs);
  SysFreeString(path);
}

/* ------------------------------------------------------------------------
 * Double-byte text (run under code page 932): the DLL reads Strings in the
 * system's ANSI code page, so a character's second byte is never taken for
 * a character of its own. Each line tells the answer. */

static void Show(const char *what, BSTR result) {
  printf("  %-40s -> ", what);
  if (result == NULL) {
    printf("(null)\n");
    return;
  }
  for (UINT i = 0; i < SysStringByteLen(result); ++i) printf("%02X ", (unsigned char)((char *)result)[i]);
  printf("\n");
}

/* The bytes of wide text in the ANSI code page, as a BSTR. */
static BSTR AnsiOf(const WCHAR *text) {
  char bytes[64];
  int n = WideCharToMultiByte(CP_ACP, 0, text, (int)wcslen(text), bytes, sizeof bytes, NULL, NULL);
  return SysAllocStringByteLen(bytes, (UINT)n);
}

static void RunCodePage(void) {
  const UINT code_page = GetACP();
  printf("ANSI code page %u\n", code_page);
  if (code_page != 932) {
    printf("not code page 932: nothing to show\n");
    return;
  }
  /* U+8868 is 0x95 0x5C in code page 932: its second byte is a backslash. */
  const WCHAR kHyou[] = {'C', ':', '\\', 0x8868, 0};
  BSTR path = AnsiOf(kHyou);
  Check(ResultIs(path, "C:\\\x95\\", 5), "code page 932 makes 0x95 0x5C");
  BSTR r = dll.NO_SLASH(path);
  Show("NO_SLASH(\"C:\\<U+8868>\")", r);
  Check(ResultIs(r, "C:\\\x95\\", 5) && GetLastError() == kDone, "NO_SLASH keeps the character whole");
  SysFreeString(r);
  r = dll.ADD_SLASH(path);
  Show("ADD_SLASH(\"C:\\<U+8868>\")", r);
  Check(ResultIs(r, "C:\\\x95\\\\", 6), "ADD_SLASH adds a backslash after the character");
  SysFreeString(r);
  BSTR backslash = SysAllocStringByteLen("\\", 1);
  short position = dll.INSTRB(path, backslash);
  printf("  %-40s -> %d\n", "INSTRB(\"C:\\<U+8868>\", \"\\\")", position);
  Check(position == 3, "INSTRB finds the backslash, not the character's second byte");
  short count = dll.INCOUNT(path, backslash);
  printf("  %-40s -> %d\n", "INCOUNT(\"C:\\<U+8868>\", \"\\\")", count);
  Check(count == 1, "INCOUNT counts one backslash");
  SysFreeString(backslash);
  SysFreeString(path);

  /* Katakana U+30A2 (0x83 0x41): its second byte is "A"; a name walk keeps
   * the character in one piece. */
  const WCHAR kLine[] = {'x', ' ', '=', ' ', 0x30A2, 0};
  BSTR line = AnsiOf(kLine);
  short cursor = 0;
  BSTR first = dll.NEXTID(&cursor, line);
  BSTR second = dll.NEXTID(&cursor, line);
  Show("NEXTID(\"x = <U+30A2>\"), first", first);
  Show("NEXTID(\"x = <U+30A2>\"), second", second);
  Check(ResultIs(first, "x", 1) && ResultIs(second, "\x83\x41", 2), "NEXTID gives the character whole");
  SysFreeString(first);
  SysFreeString(second);
  BSTR a = SysAllocStringByteLen("a", 1);
  short found = dll.HASTOKEN(line, a);
  printf("  %-40s -> %d\n", "HASTOKEN(\"x = <U+30A2>\", \"a\")", found);
  Check(found == 0, "HASTOKEN finds no \"a\" in the character's second byte");
  SysFreeString(a);
  SysFreeString(line);

  /* The half-width katakana U+FF80 U+FF71 (0xC0 0xB1) and the kanji U+727E
   * (0xE0 0xB1): the byte case swap pairs 0xC0 with 0xE0, the characters
   * are not the same. */
  const WCHAR kKatakana[] = {0xFF80, 0xFF71, 0};
  const WCHAR kKanji[] = {0x727E, 0};
  BSTR katakana = AnsiOf(kKatakana);
  BSTR kanji = AnsiOf(kKanji);
  found = dll.HASTOKEN(katakana, kanji);
  printf("  %-40s -> %d\n", "HASTOKEN(\"<U+FF80 U+FF71>\", \"<U+727E>\")", found);
  Check(ResultIs(katakana, "\xc0\xb1", 2) && ResultIs(kanji, "\xe0\xb1", 2) && found == 0,
        "HASTOKEN tells the katakana from the kanji");
  SysFreeString(kanji);
  SysFreeString(katakana);

  /* Text whose bytes are all below 0x80 is untouched by the code page. */
  BSTR ascii = VbArgument("x = 1 ' note", 12);
  r = dll.NOCOMMENT(ascii);
  Check(ResultIs(r, "x = 1", 5), "NOCOMMENT of single-byte text");
  SysFreeString(r);
  SysFreeString(ascii);
}

/* ------------------------------------------------------------------------
 * The user count across processes. */

static bool CountName(char *name, size_t size, char *user, size_t user_size) {
  HANDLE token = NULL;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buffer[256];
  DWORD needed = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  CloseHandle(token);
  char *sid = NULL;
  if (!ok || !ConvertSidToStringSidA(((TOKEN_USER *)buffer)->User.Sid, &sid)) return false;
  snprintf(name, size, "Local\\tarnel-usercount-%s", sid);
  snprintf(user, user_size, "%s", sid);
  LocalFree(sid);
  return true;
}

/* A mapping of the count's name, as another principal would leave it:
 *   owner: owned by the Administrators group, granting the user alone;
 *   open:  owned by the user, granting everybody everything. */
static int Plant(const char *dll_path, const char *how) {
  char name[256];
  char sid[200];
  if (!CountName(name, sizeof name, sid, sizeof sid)) return 2;
  char sddl[512];
  if (strcmp(how, "owner") == 0) {
    snprintf(sddl, sizeof sddl, "O:BAD:(A;;GA;;;%s)", sid);
  } else {
    snprintf(sddl, sizeof sddl, "O:%sD:(A;;GA;;;WD)", sid);
  }
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, NULL)) {
    printf("cannot make the descriptor (error %lu)\n", (unsigned long)GetLastError());
    return 2;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  HANDLE planted = CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 4096, name);
  const DWORD created = GetLastError();
  LocalFree(descriptor);
  if (planted == NULL || created == ERROR_ALREADY_EXISTS) {
    printf("cannot plant %s (error %lu)\n", name, (unsigned long)created);
    return 2;
  }
  /* What the system made of the descriptor. */
  BYTE made[1024];
  DWORD needed = 0;
  char *owner_text = NULL;
  PSID owner = NULL;
  BOOL defaulted = FALSE;
  if (GetKernelObjectSecurity(planted, OWNER_SECURITY_INFORMATION, made, sizeof made, &needed) &&
      GetSecurityDescriptorOwner(made, &owner, &defaulted) && ConvertSidToStringSidA(owner, &owner_text)) {
    printf("planted %s with %s: its owner is %s\n", name, sddl, owner_text);
    LocalFree(owner_text);
  }
  short *planted_count = MapViewOfFile(planted, FILE_MAP_WRITE, 0, 0, 0);
  *planted_count = 500;
  if (!Load(dll_path)) return 2;
  short up = 1;
  short got = dll.SETUSERCOUNT(&up);
  DWORD error = GetLastError();
  printf("SETUSERCOUNT(1) = %d, error %lu, the planted count %d\n", got, (unsigned long)error, *planted_count);
  Check(got == 1 && error == kCountOfThisProcess && *planted_count == 500,
        "a mapping of another owner is refused: the count is the process's own");
  UnmapViewOfFile(planted_count);
  CloseHandle(planted);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    printf("usage: vb_caller DLL [code-page | out-of-memory | count CHANGE | hold | plant-owner | plant-open]\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IONBF, 0);
  const char *mode = argc > 2 ? argv[2] : "";
  if (strncmp(mode, "plant-", 6) == 0) return Plant(argv[1], mode + 6);
  if (!Load(argv[1])) {
    printf("%d passed, %d failed\n", passed, failed + 1);
    return 1;
  }
  if (strcmp(mode, "count") == 0 && argc > 3) {
    short change = (short)atoi(argv[3]);
    short count = dll.SETUSERCOUNT(&change);
    printf("count %d error %lu\n", count, (unsigned long)GetLastError());
    return 0;
  }
  if (strcmp(mode, "hold") == 0) {
    short one = 1;
    short count = dll.SETUSERCOUNT(&one);
    printf("holding count %d error %lu\n", count, (unsigned long)GetLastError());
    for (;;) Sleep(1000);
  }
  if (strcmp(mode, "out-of-memory") == 0) {
    RunOutOfMemory();
  } else if (strcmp(mode, "code-page") == 0) {
    RunCodePage();
    ascii_rows_only = true;
    RunNoComment();
    RunNStatements();
    RunGetStatements();
    RunNextId();
    RunHasToken();
    RunCharacters();
    RunParseString();
    RunExpandTabs();
    RunSlashes();
  } else {
    RunFrame();
    RunNoComment();
    RunInQuotes();
    RunNStatements();
    RunGetStatements();
    RunNextId();
    RunHasToken();
    RunRcase();
    RunCharacters();
    RunParseString();
    RunExpandTabs();
    RunSlashes();
    RunFindExact();
    RunDiskRoom();
    RunArraysVbCanPass();
    RunBadInput();
    RunIntegerWidth();
    RunLongStrings();
    RunHeapUse();
  }
  printf("%d rows skipped (%s in code page %u)\n", skipped, ascii_rows_only ? "not single-byte text" : "not text",
         GetACP());
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
