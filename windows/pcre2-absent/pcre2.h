/* The Windows build of the command has no PCRE2 (none is built for
   mingw-w64): the types cli/patterns.h names, and nothing to call. */
#ifndef TARNEL_WINDOWS_PCRE2_ABSENT_H
#define TARNEL_WINDOWS_PCRE2_ABSENT_H
typedef struct pcre2_real_code_8 pcre2_code;
typedef struct pcre2_real_match_data_8 pcre2_match_data;
#endif
