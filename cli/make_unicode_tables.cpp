// Writes the command's Unicode tables from ICU on the machine that builds it
// (unicode.cpp reads them), to the file named by its argument or to standard
// output: the letters and combining marks as ranges, the simple case folding
// where it changes a code point, and each case closure of more than one code
// point. The command itself then loads no ICU when it starts.
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc > 1 && std::freopen(argv[1], "w", stdout) == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("// Made by cli/make_unicode_tables.cpp from ICU %s (Unicode %s).\n", U_ICU_VERSION,
              U_UNICODE_VERSION);
  std::printf("constexpr char32_t kLetterRanges[][2] = {\n");
  UChar32 start = -1;
  for (UChar32 c = 0; c <= 0x110000; ++c) {
    const bool letter = c < 0x110000 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
    if (letter && start < 0) start = c;
    if (!letter && start >= 0) {
      std::printf("{0x%X, 0x%X},\n", start, c - 1);
      start = -1;
    }
  }
  std::printf("};\nconstexpr char32_t kFolds[][2] = {\n");
  for (UChar32 c = 0; c < 0x110000; ++c) {
    const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    if (folded != c) std::printf("{0x%X, 0x%X},\n", c, folded);
  }
  // Each closure as its code point, how many follow, then the members.
  std::printf("};\nconstexpr char32_t kClosures[] = {\n");
  for (UChar32 c = 0; c < 0x110000; ++c) {
    USet* set = uset_openEmpty();
    uset_add(set, c);
    uset_closeOver(set, USET_CASE_INSENSITIVE);
    const int32_t count = uset_size(set);
    if (count > 1) {
      std::printf("0x%X, %d,", c, count);
      for (int32_t i = 0; i < count; ++i) std::printf(" 0x%X,", uset_charAt(set, i));
      std::printf("\n");
    }
    uset_close(set);
  }
  std::printf("};\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
