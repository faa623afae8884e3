/* SPDX-License-Identifier: MIT */
/*
 * tarnel.h - the C interface of libtarnel, a library of routines over
 * Visual Basic source lines and host strings.
 *
 * A host program owns every string and array. The library reaches them only
 * through a table of six host services that the host installs for each of
 * its threads (tarnel_set_thread_host). Each of the 17 routines is an
 * exported function with an upper-case name; it asks the host for the bytes
 * it needs, computes, and answers through its result and the by-reference
 * 16-bit integers named in its comment.
 *
 * Conventions that hold for every routine:
 *   - Strings are counted runs of bytes, 0 to 65,535 of them, single-byte
 *     characters unless the thread chose another code page (Code pages,
 *     below). Bytes compare as unsigned values 0 to 255.
 *   - A string result is a new temporary string made by the host's
 *     HostStrMakeTemp, or the null HostString (NULL). EXPANDTABS alone may
 *     also return the very HostString it received. The host owns the result.
 *   - Positions are 1-based and carried in 16-bit integers, compared as
 *     unsigned numbers: a cursor that the host holds as negative reads as a
 *     large position.
 *   - Boolean results are -1 for true and 0 for false.
 *   - No routine writes into the bytes of a string it receives.
 *   - A routine that uses the host's services, called on a thread with no
 *     host installed, returns NULL or 0 and writes nothing. WEP, RCASE and
 *     SETUSERCOUNT use none and answer as usual on any thread.
 *
 * Every function of the library's own API begins with tarnel_.
 */
#ifndef TARNEL_TARNEL_H
#define TARNEL_TARNEL_H

#include <stddef.h>
#include <stdint.h>

/* TARNEL_VERSION_MAJOR, _MINOR, _PATCH and TARNEL_VERSION_STRING: the
 * version of the headers. tarnel_version() tells that of the library
 * loaded. */
#include "tarnel/version.h"

#if defined(__GNUC__)
#define TARNEL_API __attribute__((visibility("default")))
#else
#define TARNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A reference to one of the host's string variables; NULL is the null
 * HostString. The library never looks inside it: it only hands it back to
 * the host's services. */
typedef struct TarnelHostStringVar *HostString;

/* A reference to a one-dimensional host array of strings. */
typedef struct TarnelHostArrayVar *HostArray;

/*
 * The host services.
 *
 * Every service receives the table's `context` as its first argument, so a
 * host can keep its own state there (a ctypes host passes any pointer-sized
 * value). The library calls the services only from inside one of the 17
 * routines, on the thread that called the routine, and never after the
 * routine returns. What the library relies on:
 *
 * HostStrLen(context, s)
 *   The length of s in bytes; 0 for an empty string. The library may pass
 *   the null HostString where the host passed it as an argument; a host
 *   should treat it as an empty string.
 *
 * HostStrBytes(context, s, length)
 *   A pointer to the first byte of s, and its length stored in *length. No
 *   terminator is promised, but the pointer of an empty string must still be
 *   readable at one byte (some routines read the first byte of an empty
 *   string). For a string just made by HostStrMakeTemp with NULL bytes, the
 *   library writes the string's bytes through this pointer: it never writes
 *   any other string.
 *
 * HostStrCStr(context, s, length)
 *   Like HostStrBytes, but the length bytes must be followed by a zero byte.
 *   Routines that use this view stop at the first zero byte where their
 *   comment says so.
 *
 *   Pointers from HostStrBytes and HostStrCStr stay valid until the routine
 *   returns, also across later calls that make, look up or assign other
 *   strings.
 *
 * HostStrMakeTemp(context, bytes, length)
 *   A new temporary string of `length` bytes. With bytes not NULL it copies
 *   `length` bytes from there; they may lie inside another host string, such
 *   as the line the routine received. With bytes NULL the new string's bytes
 *   are unspecified and the library fills every one of them through
 *   HostStrBytes. Length 0 gives an empty string, not the null HostString.
 *   The library hands the result back to the host and neither keeps nor
 *   frees it; it does not check the result.
 *
 * HostArrayElement(context, array, count, indexes)
 *   The element of `array` at the index indexes[0]; count is always 1. The
 *   result serves as that element's HostString: it is passed to the byte
 *   services, and the address of a variable holding it to HostStrAssign.
 *   The library checks neither the index against the array's bounds nor the
 *   result, so a host must answer every index without touching memory
 *   outside the array (for example with a stand-in element, recording an
 *   error the host program can see).
 *
 * HostStrAssign(context, variable, bytes, length)
 *   Makes the string held in *variable a copy of the `length` bytes at
 *   `bytes`, which may lie inside another host string. The library does not
 *   examine the status.
 *
 * All six members must be set.
 */
typedef struct TarnelHostServices {
  void *context;
  uint16_t (*HostStrLen)(void *context, HostString s);
  uint8_t *(*HostStrBytes)(void *context, HostString s, uint16_t *length);
  uint8_t *(*HostStrCStr)(void *context, HostString s, uint16_t *length);
  HostString (*HostStrMakeTemp)(void *context, const uint8_t *bytes,
                                uint16_t length);
  HostString (*HostArrayElement)(void *context, HostArray array, int16_t count,
                                 const int16_t *indexes);
  int16_t (*HostStrAssign)(void *context, HostString *variable,
                           const uint8_t *bytes, uint16_t length);
} TarnelHostServices;

/* tarnel_set_thread_host()
 *
 * Installs the host services for the calling thread; the library copies the
 * table, so it need not outlive the call (its context must). NULL removes
 * the thread's host. Returns 1 on success, and 0 when a member of the table
 * is missing, in which case the thread's host is left as it was. Each
 * thread has its own host; a new thread has none. */
TARNEL_API int tarnel_set_thread_host(const TarnelHostServices *services);

/* tarnel_thread_host()
 *
 * The calling thread's installed table (the library's copy), or NULL. */
TARNEL_API const TarnelHostServices *tarnel_thread_host(void);

/*
 * Code pages.
 *
 * The bytes of a host string are characters of the host's code page, which
 * the host chooses for each of its threads; the library never guesses it. A
 * thread starts with the single-byte code page, under which every byte is a
 * character and every routine behaves exactly as its comment below says. A
 * host whose strings may hold characters of more than one byte names their
 * code page:
 *
 *   932    Shift-JIS: lead bytes 0x81-0x9F and 0xE0-0xFC, second bytes
 *          0x40-0x7E and 0x80-0xFC
 *   936    GBK: lead bytes 0x81-0xFE, second bytes 0x40-0x7E and 0x80-0xFE
 *   949    Unified Hangul: lead bytes 0x81-0xFE, second bytes 0x41-0x5A,
 *          0x61-0x7A and 0x81-0xFE
 *   950    Big5: lead bytes 0x81-0xFE, second bytes 0x40-0x7E and 0xA1-0xFE
 *   65001  UTF-8: the well-formed sequences of two to four bytes
 *
 * A lead byte followed by one of its second bytes is one character. A byte
 * that begins no complete character (a lead byte at the end of a string or
 * before a byte that cannot follow it, a stray or ill-formed UTF-8 byte) is a
 * character of one byte; no routine reads past a string's end to complete
 * one. Under these code pages, and only there:
 *
 *   - NO_SLASH and ADD_SLASH take a backslash that is the second byte of a
 *     character for part of that character, not for a separator. ADD_SLASH
 *     appends its backslash to a path that ends in a lone lead byte like any
 *     other; that backslash then completes the character.
 *   - INCOUNT and INSTRB count and find only bytes that begin a character:
 *     a single-byte character is never found in the second byte of another.
 *   - HASTOKEN finds an occurrence only where a character begins and where
 *     one ends, between single-byte boundary characters; the occurrence must
 *     hold the same characters as the token, bytes of characters of more
 *     than one byte compared exactly and single-byte characters through
 *     RCASE's case swap.
 *   - NEXTID counts a character of more than one byte as a letter, so it
 *     begins and continues names (such names are legal where these code
 *     pages are the system's), never splits one, and skips a whole
 *     character after a token or literal.
 *   - PARSESTRING takes a byte of the delimiter set for a delimiter only
 *     where it is a character of one byte: a backslash or letter that is a
 *     second byte, or a lead byte in front of its second byte, is part of
 *     the field, so no field begins or ends inside a character.
 * RCASE, which swaps one character code and cannot see its neighbours, and
 * the other routines are the same under every code page: quotes,
 * apostrophes, spaces, colons, tabs and the other bytes below 0x40 that the
 * comment, literal and statement rules look for are never the second byte
 * of a character.
 */
#define TARNEL_CODE_PAGE_SINGLE_BYTE 0
#define TARNEL_CODE_PAGE_SHIFT_JIS 932
#define TARNEL_CODE_PAGE_GBK 936
#define TARNEL_CODE_PAGE_UNIFIED_HANGUL 949
#define TARNEL_CODE_PAGE_BIG5 950
#define TARNEL_CODE_PAGE_UTF8 65001

/* tarnel_set_code_page()
 *
 * Chooses the code page of the calling thread's strings: 0 for single-byte,
 * 932, 936, 949, 950 or 65001, or the number of a single-byte ANSI code page
 * of Windows (874, 1250 to 1258), which is single-byte too, so that a host
 * can pass the system's ANSI code page as it is. Returns 1 when the code
 * page is set, and 0 for any other number, leaving the thread's code page as
 * it was. The code page belongs to the thread, not to its host table:
 * tarnel_set_thread_host neither sets nor resets it. */
TARNEL_API int tarnel_set_code_page(uint32_t code_page);

/* tarnel_code_page()
 *
 * The number the calling thread last set with success, 0 until it does. */
TARNEL_API uint32_t tarnel_code_page(void);

/* tarnel_character_length()
 *
 * The length in bytes of the character that begins at bytes[0], in the
 * calling thread's code page, reading no further than `length` bytes: 1 to
 * 4, 1 for a byte that begins no complete character, and 0 when length is 0
 * or bytes is NULL. A host walks a string by characters with it. */
TARNEL_API size_t tarnel_character_length(const uint8_t *bytes, size_t length);

/* Module identity. */
TARNEL_API const char *tarnel_module_name(void);        /* "TARNEL" */
TARNEL_API const char *tarnel_module_description(void); /* "TARNEL 3.0 Support Library" */
TARNEL_API const char *tarnel_version(void);            /* "3.0.0", TARNEL_VERSION_STRING */

/* One row of the export table: the ordinal, the upper-case name and the
 * address of the routine. Cast the address to the routine's own type (or
 * look the name up with dlsym) before calling it. */
typedef void (*TarnelRoutine)(void);
typedef struct TarnelExport {
  uint16_t ordinal;
  const char *name;
  TarnelRoutine address;
} TarnelExport;

/* tarnel_exports()
 *
 * The export table, ordered by ordinal (1 to 17); its length is stored in
 * *count when count is not NULL. The table is static and never changes. */
TARNEL_API const TarnelExport *tarnel_exports(size_t *count);

/* Where the user count lives (tarnel_user_count_scope). */
#define TARNEL_USER_COUNT_UNAVAILABLE 0 /* the library failed to load */
#define TARNEL_USER_COUNT_USER 1    /* shared by this user's processes */
#define TARNEL_USER_COUNT_PROCESS 2 /* this process's own count */

/* tarnel_user_count_scope()
 *
 * Tells where SETUSERCOUNT keeps its count. Normally the count is shared by
 * every process of the same user that has the library loaded at the same
 * time; when that shared memory could not be set up, or an object of its
 * name was not safe to use, each process keeps a count of its own. */
TARNEL_API int tarnel_user_count_scope(void);

/* ------------------------------------------------------------------------
 * The routines, in ordinal order.
 * --------------------------------------------------------------------- */

/* 1. WEP: the exit procedure. Returns 1 whatever the exit code. */
TARNEL_API int16_t WEP(int16_t exit_code);

/* 2. FINDEXACT: finds the first of the elements start, start + 1, ...,
 * start + count - 1 of list that equals wanted byte for byte (same length,
 * same bytes, case counts). Writes its offset from start into *count, or -1
 * when none matches, when *count is 0 or less, or when wanted is empty.
 * Never examines an index above 32,767. *start is never written. */
TARNEL_API void FINDEXACT(HostArray list, int16_t *start, int16_t *count,
                          HostString wanted);

/* 3. INSTRB: the 1-based position of the last byte of text that equals the
 * first byte of character, or 0. An empty character string matches
 * nothing. */
TARNEL_API int16_t INSTRB(HostString text, HostString character);

/* 4. GETSTATEMENTS: stores the statements of line, each without its outer
 * spaces, into the elements 1, 2, ... of statements and returns how many it
 * stored. It does not check the array: give it at least the elements 1 to
 * NSTATEMENTS(line). No other element is read or written. */
TARNEL_API int16_t GETSTATEMENTS(HostString line, HostArray statements);

/* 5. NSTATEMENTS: the number of colon-separated statements of line before
 * its comment; never below what GETSTATEMENTS stores for the same line. */
TARNEL_API int16_t NSTATEMENTS(HostString line);

/* 6. HASTOKEN: -1 when token occurs in line as a whole token, comparing
 * through RCASE's case swap; 0 otherwise, and for an empty line or token. */
TARNEL_API int16_t HASTOKEN(HostString line, HostString token);

/* 7. RCASE: the character code with its case swapped: a-z with A-Z, and
 * 0xE0-0xFF with 0xC0-0xDF; values above 255 go down by 32; every other
 * value comes back unchanged. */
TARNEL_API int16_t RCASE(int16_t character_code);

/* 8. NEXTID: the next name, number or string literal of line at or after
 * *cursor (0 and 1 both mean the first byte), as a new string; *cursor is
 * left where the next call begins, or 0 when the walk is over. At the end
 * of the line or at a comment: NULL with *cursor 0. */
TARNEL_API HostString NEXTID(int16_t *cursor, HostString line);

/* 9. NO_SLASH: path without one trailing backslash, unless path is 3 bytes
 * or shorter; always a new string. NULL for an empty path. */
TARNEL_API HostString NO_SLASH(HostString path);

/* 10. ADD_SLASH: path ending in a backslash, as a new string. NULL for an
 * empty path, and for a path of 65,535 bytes that would have to grow. */
TARNEL_API HostString ADD_SLASH(HostString path);

/* 11. EXPANDTABS: text with every tab replaced by *tab_width spaces (read
 * as unsigned; 0 deletes tabs). Returns text itself when it holds no tab,
 * NULL when it is empty or when the result would exceed 65,535 bytes.
 * *tab_width is only read. */
TARNEL_API HostString EXPANDTABS(HostString text, int16_t *tab_width);

/* 12. NOCOMMENT: line without its comment (an apostrophe outside a
 * literal, or the word rem followed by a space at the line's start or after
 * a space), less the spaces in front of it. NULL for an empty line, a line
 * that starts with an apostrophe, and the line "rem" in any case. */
TARNEL_API HostString NOCOMMENT(HostString line);

/* 13. INQUOTES: -1 when an odd number of double quotes precede the 1-based
 * position *cursor of line, 0 otherwise and when *cursor is 0 or beyond
 * the line. *cursor is only read. */
TARNEL_API int16_t INQUOTES(int16_t *cursor, HostString line);

/* 14. INCOUNT: how many bytes of text equal the first byte of character;
 * 0 for an empty character string. */
TARNEL_API int16_t INCOUNT(HostString text, HostString character);

/* 15. SETUSERCOUNT: adds *change to the user count (wrapping modulo
 * 65,536) in one atomic step and returns the new count. *change is only
 * read. */
TARNEL_API int16_t SETUSERCOUNT(int16_t *change);

/* 16. DISKROOM: the free bytes of the drive that the first byte of path
 * names ("A" to "Z" in either case; "@" is the current directory's file
 * system; "C" that of the root directory, and on Windows each letter its
 * drive), or 0 for no such drive. A figure beyond 2,147,483,647 comes back
 * as 2,147,483,647. */
TARNEL_API int32_t DISKROOM(HostString path);

/* 17. PARSESTRING: the next field of source, separated by any byte of
 * delimiters (up to its first zero byte), from the 1-based *cursor; runs of
 * delimiters separate like one and delimiters in front of a field are
 * skipped. *cursor is left on the byte after the field's delimiter, or 0
 * when no field remains. NULL with *cursor 0 for an empty source or an
 * empty delimiter string, and for a walk from the first byte over nothing
 * but delimiters; NULL with *cursor unchanged for a cursor beyond the
 * source. A call from a later byte over nothing but delimiters gives an
 * empty string, so "a,," walks to "a" and then "". The delimiter search
 * stops at a zero byte in source; the field then runs to source's end. */
TARNEL_API HostString PARSESTRING(int16_t *cursor, HostString source,
                                  HostString delimiters);

#ifdef __cplusplus
}
#endif

#endif /* TARNEL_TARNEL_H */
