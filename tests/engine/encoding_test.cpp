// What --encoding auto reads a block of bytes in: lines written here in
// UTF-8 and converted to each code page, as an editor of that system saves
// them.
#include "encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace tarnel::cli {
namespace {

std::string Encode(const std::string& utf8, const char* codec) {
  iconv_t converter = iconv_open(codec, "UTF-8");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1)) << codec;
  std::string in = utf8;
  std::string out(in.size() * 2 + 16, '\0');
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  EXPECT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<size_t>(-1)) << utf8 << " in " << codec;
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

// A module around `lines`: ASCII code before and after, CRLF line ends.
std::string Module(const std::vector<std::string>& lines) {
  std::string text = "Attribute VB_Name = \"Module1\"\r\nOption Explicit\r\nPublic Sub Main()\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text + "    Call Done: DoEvents\r\nEnd Sub\r\n";
}

struct Case {
  const char* codec;
  std::vector<std::string> lines;
  uint32_t code_page;
  bool sure;
};

void Expect(const Case& c) {
  const std::string bytes = Encode(Module(c.lines), c.codec);
  const CodePageChoice choice = DetectCodePage(bytes);
  EXPECT_EQ(choice.code_page, c.code_page) << c.codec << ": " << c.lines.front();
  EXPECT_EQ(choice.sure, c.sure) << c.codec << ": " << c.lines.front();
}

TEST(DetectCodePage, TextOfEachCodePage) {
  const Case cases[] = {
      {"CP932", {"' 顧客データを読み込む", "    MsgBox \"保存しました。\", vbInformation, \"確認\""}, 932, true},
      {"CP932", {"Dim str氏名 As String  ' 氏名（全角）", "' Excelファイルに出力する"}, 932, true},
      // A few second-level and extension kanji among the everyday ones.
      {"CP932", {"' 髙橋様、山﨑様の名前も正しく扱う"}, 932, true},
      {"CP936", {"' 更新库存数量，并显示在界面上", "    MsgBox \"找不到文件：\" & strPath"}, 936, true},
      {"CP950", {"' 更新庫存數量，並顯示在畫面上", "    MsgBox \"找不到檔案：\" & strPath"}, 950, true},
      // Korean text fits 936 as well, whose structure takes every pair of
      // 949: the characters come out the same.
      {"CP949", {"' 재고 수량을 갱신하고 화면에 표시한다", "    MsgBox \"저장되었습니다.\""}, 936, true},
      {"UTF-8", {"' Größe: テスト"}, 65001, true},
      {"CP1252", {"' Größe der Tabelle prüfen, bevor über die Zeilen gegangen wird"}, 0, true},
      {"CP1251", {"' Обновить количество на складе и показать на экране"}, 0, true},
      {"CP1253", {"' Ενημέρωση ποσότητας αποθήκης", "    MsgBox \"Το αρχείο δεν βρέθηκε\""}, 0, true},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(DetectCodePage, FewHighBytesOfAWesternFileAreSingleByte) {
  // Accented letters inside words, a symbol before a unit, an apostrophe
  // inside a word: each is a lead byte before an ASCII letter, or breaks.
  const Case cases[] = {
      {"CP1252", {"Dim Größe%: x = \"café\""}, 0, true},
      {"CP1252", {"' naïve señor"}, 0, true},
      {"CP1252", {"    lblTemp.Caption = CStr(t) & \"°C\""}, 0, true},
      {"CP1252", {"' it’s the customer’s own total"}, 0, true},
      {"CP1252", {"' Ça dépend"}, 0, true},
      {"CP1252", {"' für Müller"}, 0, true},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(DetectCodePage, TooLittleToTellIsNotSure) {
  const Case cases[] = {
      // One or two characters: read byte by byte, not sure.
      {"CP932", {"' 表"}, 0, false},
      {"CP932", {"Private Sub cmd登録_Click()"}, 0, false},
      // Half-width katakana alone: single bytes either way, but a case
      // swap of single-byte text would change them.
      {"CP932", {"Const HANKAKU = \"ｶﾀｶﾅ ﾃｽﾄ\""}, 0, false},
      // Upper-case Cyrillic and Greek words are pairs of 936's everyday text.
      {"CP1251", {"    MsgBox \"ОШИБКА СОЕДИНЕНИЯ\""}, 0, false},
      {"CP1253", {"    MsgBox \"ΣΦΑΛΜΑ ΣΥΝΔΕΣΗΣ\""}, 0, false},
  };
  for (const Case& c : cases) Expect(c);
}

TEST(DetectCodePage, AStrayByteMakesTwoByteTextUnsure) {
  // A Shift-JIS module with one byte of a Western code page in it: read as
  // Shift-JIS, but not sure.
  std::string bytes = Encode(Module({"' 顧客データを読み込む", "' 在庫数を更新して、画面に表示する"}), "CP932");
  bytes += "' caf\xE9\r\n";
  const CodePageChoice choice = DetectCodePage(bytes);
  EXPECT_EQ(choice.code_page, 932u);
  EXPECT_FALSE(choice.sure);

  // Western words first break every code page, and a long Shift-JIS part
  // after them still counts: the walk stops early only when what is left
  // cannot change the choice.
  std::string western_first = Encode(Module({"' café, déjà vu, señor, Größe: fertig"}), "CP1252");
  for (int i = 0; i < 20; ++i) western_first += Encode("' 在庫数を更新して、画面に表示する\r\n", "CP932");
  const CodePageChoice later = DetectCodePage(western_first);
  EXPECT_EQ(later.code_page, 932u);
  EXPECT_FALSE(later.sure);
}

TEST(DetectCodePage, StructureAtTheEdges) {
  EXPECT_EQ(DetectCodePage("").code_page, 0u);
  EXPECT_TRUE(DetectCodePage("Dim x\r\n").sure);
  // A lead byte as the last byte, before a byte below 0x40, and bytes
  // Shift-JIS text never holds.
  for (const std::string bytes : {"x = \x82", "x = \x82\r\n", "\x80\xA0\xFD\xFE\xFF"}) {
    const CodePageChoice choice = DetectCodePage(bytes);
    EXPECT_EQ(choice.code_page, 0u);
    EXPECT_TRUE(choice.sure);
  }
  // A pair that takes the ASCII byte after its run: ス follows テ at once.
  EXPECT_EQ(DetectCodePage("' \x83\x65\x83\x58\x83\x67\r\n").code_page, 932u);
}

}  // namespace
}  // namespace tarnel::cli
