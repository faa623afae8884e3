// Baselines: each routine restated as a straightforward loop that looks at
// every byte in turn, behind the same conversation with the host as the
// library's export (the same services in the same order). They answer
// exactly as the exports do; the benchmark checks that before it measures.
//
// This file is compiled without the compiler's loop vectoriser and without
// its rewriting of loops into library calls, so every loop here really steps
// one byte at a time.
#ifndef TARNEL_BENCH_BYTEWISE_H
#define TARNEL_BENCH_BYTEWISE_H

#include <cstdint>

#include "tarnel/tarnel.h"

namespace tarnel::bench::bytewise {

void FINDEXACT(HostArray list, int16_t* start, int16_t* count, HostString wanted);
int16_t INSTRB(HostString text, HostString character);
int16_t GETSTATEMENTS(HostString line, HostArray statements);
int16_t NSTATEMENTS(HostString line);
int16_t HASTOKEN(HostString line, HostString token);
HostString NEXTID(int16_t* cursor, HostString line);
HostString NO_SLASH(HostString path);
HostString ADD_SLASH(HostString path);
HostString EXPANDTABS(HostString text, int16_t* tab_width);
HostString NOCOMMENT(HostString line);
int16_t INQUOTES(int16_t* cursor, HostString line);
int16_t INCOUNT(HostString text, HostString character);
HostString PARSESTRING(int16_t* cursor, HostString source, HostString delimiters);

}  // namespace tarnel::bench::bytewise

#endif  // TARNEL_BENCH_BYTEWISE_H
