// The DLL's 17 entry points, as a Declare statement calls them: stdcall,
// String arguments as BSTRs of ANSI bytes (ByVal ... As String), arrays as
// SAFEARRAY** (ByRef a() As String), ByRef Integers as 16-bit pointers.
// Each makes the call's host, calls the library's export of the same name
// and hands the result back; tarnel.def exports them under those names.
#include "call_host.h"

using tarnel::windows::CallHost;
using tarnel::windows::kCountOfThisProcess;
using tarnel::windows::kDone;
using tarnel::windows::kStringTooLong;

namespace {

// Whether any of the call's strings is too long for the routines.
template <typename... Strings>
bool AnyTooLong(Strings... strings) {
  return (CallHost::TooLong(strings) || ...);
}

}  // namespace

extern "C" {

int16_t WINAPI VbWEP(int16_t exit_code) {
  const int16_t result = WEP(exit_code);
  SetLastError(kDone);
  return result;
}

void WINAPI VbFINDEXACT(SAFEARRAY** list, int16_t* start, int16_t* count, BSTR wanted) {
  CallHost call;
  if (AnyTooLong(wanted)) return call.Refuse<void>(kStringTooLong);
  FINDEXACT(call.Array(list), start, count, call.Argument(wanted));
  call.Finish(0);
}

int16_t WINAPI VbINSTRB(BSTR text, BSTR character) {
  CallHost call;
  if (AnyTooLong(text, character)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(INSTRB(call.Argument(text), call.Argument(character)));
}

int16_t WINAPI VbGETSTATEMENTS(BSTR line, SAFEARRAY** statements) {
  CallHost call;
  if (AnyTooLong(line)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(GETSTATEMENTS(call.Argument(line), call.Array(statements)));
}

int16_t WINAPI VbNSTATEMENTS(BSTR line) {
  CallHost call;
  if (AnyTooLong(line)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(NSTATEMENTS(call.Argument(line)));
}

int16_t WINAPI VbHASTOKEN(BSTR line, BSTR token) {
  CallHost call;
  if (AnyTooLong(line, token)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(HASTOKEN(call.Argument(line), call.Argument(token)));
}

int16_t WINAPI VbRCASE(int16_t character_code) {
  const int16_t result = RCASE(character_code);
  SetLastError(kDone);
  return result;
}

BSTR WINAPI VbNEXTID(int16_t* cursor, BSTR line) {
  CallHost call;
  if (AnyTooLong(line)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(NEXTID(cursor, call.Argument(line)));
}

BSTR WINAPI VbNO_SLASH(BSTR path) {
  CallHost call;
  if (AnyTooLong(path)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(NO_SLASH(call.Argument(path)));
}

BSTR WINAPI VbADD_SLASH(BSTR path) {
  CallHost call;
  if (AnyTooLong(path)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(ADD_SLASH(call.Argument(path)));
}

BSTR WINAPI VbEXPANDTABS(BSTR text, int16_t* tab_width) {
  CallHost call;
  if (AnyTooLong(text)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(EXPANDTABS(call.Argument(text), tab_width));
}

BSTR WINAPI VbNOCOMMENT(BSTR line) {
  CallHost call;
  if (AnyTooLong(line)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(NOCOMMENT(call.Argument(line)));
}

int16_t WINAPI VbINQUOTES(int16_t* cursor, BSTR line) {
  CallHost call;
  if (AnyTooLong(line)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(INQUOTES(cursor, call.Argument(line)));
}

int16_t WINAPI VbINCOUNT(BSTR text, BSTR character) {
  CallHost call;
  if (AnyTooLong(text, character)) return call.Refuse<int16_t>(kStringTooLong);
  return call.Finish(INCOUNT(call.Argument(text), call.Argument(character)));
}

int16_t WINAPI VbSETUSERCOUNT(int16_t* change) {
  const int16_t result = SETUSERCOUNT(change);
  SetLastError(tarnel_user_count_scope() == TARNEL_USER_COUNT_USER ? kDone : kCountOfThisProcess);
  return result;
}

int32_t WINAPI VbDISKROOM(BSTR path) {
  CallHost call;
  if (AnyTooLong(path)) return call.Refuse<int32_t>(kStringTooLong);
  return call.Finish(DISKROOM(call.Argument(path)));
}

BSTR WINAPI VbPARSESTRING(int16_t* cursor, BSTR source, BSTR delimiters) {
  CallHost call;
  if (AnyTooLong(source, delimiters)) return call.Refuse<BSTR>(kStringTooLong);
  return call.Finish(PARSESTRING(cursor, call.Argument(source), call.Argument(delimiters)));
}

}  // extern "C"
