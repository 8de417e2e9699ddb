// How the platform's screens break text into rows: at blanks, and between wide characters where
// Chinese and Japanese allow it.
#include "platform/screens/font.h"
#include "tests/fake/test.h"

namespace {

std::vector<std::u16string> Rows(std::u16string_view Text, UINTN Columns) {
  std::vector<std::u16string> Taken;
  for (StringView Rest = Text; !Rest.empty();) {
    Taken.emplace_back(TakeRow(Rest, Columns));
  }
  return Taken;
}

TEST(Layout, AWideCharacterTakesTwoColumns) {
  EXPECT_EQ(TextColumns(u"日本語"), 6U);
  EXPECT_EQ(TextColumns(u"USB 简体。"), 10U);
  EXPECT_EQ(TextColumns(u"русский"), 7U);
}

struct WrapCase {
  std::u16string_view Text;
  UINTN Columns;
  std::vector<std::u16string> Expected;
};

TEST(Layout, RowsBreakAtBlanksAndBetweenWideCharactersButNotAtPunctuation) {
  const WrapCase Cases[] = {
      {u"Erase the drive", 10, {u"Erase the", u"drive"}},
      {u"Abcdefghij", 4, {u"Abcd", u"efgh", u"ij"}},
      {u"日本語简体中文", 6, {u"日本語", u"简体中", u"文"}},
      {u"日本\n中文", 20, {u"日本", u"中文"}},
      // A wide glyph that would pass the edge moves on whole.
      {u"A日本語", 6, {u"A日本", u"語"}},
      // Closing punctuation, of either width, stays with the character before it.
      {u"日本語。简体", 6, {u"日本", u"語。简", u"体"}},
      {u"日本語、简", 6, {u"日本", u"語、简"}},
      {u"日本語:简", 6, {u"日本", u"語:简"}},
      {u"日本語）简", 6, {u"日本", u"語）简"}},
      // Opening punctuation stays with the character after it.
      {u"日本「简体」", 6, {u"日本", u"「简", u"体」"}},
      {u"日本(USB)", 7, {u"日本", u"(USB)"}},
      // A Latin word within wide text stays whole; a blank beside it is a break as ever.
      {u"日本USB简体", 6, {u"日本", u"USB简", u"体"}},
      {u"日本 USB 简体", 7, {u"日本", u"USB 简", u"体"}},
      // The filler of setup's texts takes no column and changes no break.
      {u"\x200B日\x200B本\x200B語:\x200B简", 6, {u"\x200B日\x200B本", u"\x200B語:\x200B简"}},
      {u"\x200B「\x200B「\x200B「", 2, {u"\x200B「", u"\x200B「", u"\x200B「"}},
      // Without any place to break, the row is cut where it is full.
      {u"「「「「", 4, {u"「「", u"「「"}},
  };
  for (const WrapCase& Case : Cases) {
    EXPECT_EQ(Rows(Case.Text, Case.Columns), Case.Expected)
        << Fake::Utf8(Case.Text) << " in " << Case.Columns << " columns";
  }
}

}  // namespace
