// The export table: every routine by ordinal and name. The routines live
// with their families in source/ and util/; this file only lists them.
#include "tarnel/tarnel.h"

namespace {

template <typename Function>
TarnelRoutine Address(Function* routine) {
  return reinterpret_cast<TarnelRoutine>(routine);
}

const TarnelExport kExports[] = {
    {1, "WEP", Address(&WEP)},
    {2, "FINDEXACT", Address(&FINDEXACT)},
    {3, "INSTRB", Address(&INSTRB)},
    {4, "GETSTATEMENTS", Address(&GETSTATEMENTS)},
    {5, "NSTATEMENTS", Address(&NSTATEMENTS)},
    {6, "HASTOKEN", Address(&HASTOKEN)},
    {7, "RCASE", Address(&RCASE)},
    {8, "NEXTID", Address(&NEXTID)},
    {9, "NO_SLASH", Address(&NO_SLASH)},
    {10, "ADD_SLASH", Address(&ADD_SLASH)},
    {11, "EXPANDTABS", Address(&EXPANDTABS)},
    {12, "NOCOMMENT", Address(&NOCOMMENT)},
    {13, "INQUOTES", Address(&INQUOTES)},
    {14, "INCOUNT", Address(&INCOUNT)},
    {15, "SETUSERCOUNT", Address(&SETUSERCOUNT)},
    {16, "DISKROOM", Address(&DISKROOM)},
    {17, "PARSESTRING", Address(&PARSESTRING)},
};

}  // namespace

extern "C" const TarnelExport* tarnel_exports(size_t* count) {
  if (count != nullptr) *count = sizeof kExports / sizeof kExports[0];
  return kExports;
}
