#include "common/code_page.h"

#include <array>
#include <iterator>
#include <utility>

namespace tarnel {
namespace {

template <size_t... I>
constexpr std::array<CodePage, sizeof...(I)> DoubleBytePages(std::index_sequence<I...>) {
  return {CodePage::DoubleByte(kDoubleByteCodePages[I])...};
}

// One code page for each row of kDoubleByteCodePages, in its order.
constexpr auto kDoubleBytePages = DoubleBytePages(std::make_index_sequence<std::size(kDoubleByteCodePages)>());
constexpr CodePage kUtf8 = CodePage::Utf8();

// The single-byte code pages a Windows system may have as its ANSI code
// page, so that a host can pass the system's number as it is.
constexpr bool IsSingleByteNumber(uint32_t number) {
  return number == 0 || number == 874 || (number >= 1250 && number <= 1258);
}

}  // namespace

const CodePage* FindCodePage(uint32_t number) {
  if (IsSingleByteNumber(number)) return &kSingleByteCodePage;
  if (number == kUtf8CodePage) return &kUtf8;
  for (size_t i = 0; i < kDoubleBytePages.size(); ++i) {
    if (kDoubleByteCodePages[i].number == number) return &kDoubleBytePages[i];
  }
  return nullptr;
}

}  // namespace tarnel
