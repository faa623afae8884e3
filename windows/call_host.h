// The DLL's host: the six host services over the strings and arrays of a
// Visual Basic program, as a Declare statement hands them over (BSTRs that
// hold ANSI bytes, SAFEARRAYs of them), made afresh for every call.
//
// Each of the DLL's entry points makes one CallHost on its stack, turns its
// arguments into the library's handles, calls the library's export and
// turns the result back with Finish(), which also reports the call's error
// code through SetLastError (what VB shows as Err.LastDllError):
//   0  nothing went wrong;
//   5  a String argument longer than 65,535 bytes: the routine did not run,
//      its result is empty (vbNullString or 0) and no ByRef argument changed;
//   7  a string could not be made (out of memory): the result, or the array
//      element, is left empty or as it was;
//   9  an array index outside the array, or an array that is not a
//      one-dimensional dimensioned String array: nothing was read from or
//      written to it; the routine saw an empty stand-in element;
//  70  SETUSERCOUNT only: the count is this process's own, since the count
//      shared by the user's processes was refused or could not be made.
//
// The routines read the strings in the system's ANSI code page (GetACP),
// the one VB converts every String into for a Declare'd DLL.
//
// Every HostString of a call is the address of a BSTR variable: a slot of
// the CallHost for arguments, temporaries and the stand-in element, or an
// element of the caller's array.
#ifndef TARNEL_WINDOWS_CALL_HOST_H
#define TARNEL_WINDOWS_CALL_HOST_H

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "tarnel/tarnel.h"

namespace tarnel::windows {

inline constexpr DWORD kDone = 0;
inline constexpr DWORD kStringTooLong = 5;
inline constexpr DWORD kOutOfMemory = 7;
inline constexpr DWORD kSubscriptOutOfRange = 9;
inline constexpr DWORD kCountOfThisProcess = 70;

// The longest String a routine reads.
inline constexpr UINT kMaxStringBytes = 65535;

class CallHost {
 public:
  // Installs the host on the calling thread for this call.
  CallHost();
  ~CallHost();
  CallHost(const CallHost&) = delete;
  CallHost& operator=(const CallHost&) = delete;

  // Whether any of the strings is longer than a routine reads; if so the
  // call is refused with kStringTooLong.
  static bool TooLong(BSTR s) { return s != nullptr && SysStringByteLen(s) > kMaxStringBytes; }

  // The call's handle for a String argument (a null BSTR reads as empty).
  HostString Argument(BSTR s);
  // The call's handle for a ByRef String array (null, or a null array,
  // reads as an array without elements).
  HostArray Array(SAFEARRAY** array);

  // Ends the call: the result for the program, every string of the call
  // that is not handed back freed, the error code set. A string result the
  // program did not get from this call (an argument given back) is copied,
  // since the program frees every String it gets.
  BSTR Finish(HostString result);
  template <typename Number>
  Number Finish(Number result) {
    End(kDone);
    return result;
  }
  // Ends a call that was refused, with `error`.
  template <typename Result>
  Result Refuse(DWORD error) {
    End(error);
    return Result();
  }
  // Ends the call with `error` unless an earlier error was recorded.
  void Record(DWORD error) {
    if (error_ == kDone) error_ = error;
  }

  struct ArrayView {
    SAFEARRAY* array = nullptr;  // nullptr: unusable, every index misses
    LONG lower = 0;
    LONG upper = -1;
  };

 private:
  static constexpr int kArguments = 3;
  static constexpr int kTemporaries = 2;

  void End(DWORD error);
  bool IsArgument(const BSTR* slot) const;
  bool IsTemporary(const BSTR* slot) const;

  HostString MakeTemp(const uint8_t* bytes, uint16_t length);
  HostString Element(HostArray array, int16_t count, const int16_t* indexes);
  int16_t Assign(HostString* variable, const uint8_t* bytes, uint16_t length);
  HostString StandIn();
  HostString Failed(uint16_t length);

  static uint16_t ServiceStrLen(void* context, HostString s);
  static uint8_t* ServiceStrBytes(void* context, HostString s, uint16_t* length);
  static HostString ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length);
  static HostString ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes);
  static int16_t ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length);

  BSTR arguments_[kArguments] = {};
  int argument_count_ = 0;
  BSTR temporaries_[kTemporaries] = {};
  BSTR stand_in_ = nullptr;
  // Elements the routine replaced that were also arguments of the call: the
  // routine may still read them, so they are freed at the end.
  BSTR replaced_arguments_[kArguments] = {};
  ArrayView array_;
  bool holds_sink_ = false;
  bool ended_ = false;
  DWORD error_ = kDone;
};

}  // namespace tarnel::windows

#endif  // TARNEL_WINDOWS_CALL_HOST_H
