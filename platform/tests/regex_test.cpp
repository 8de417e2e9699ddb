// The platform's regular expressions: what a match and its groups are, which patterns are refused,
// and that a long text costs no stack.
#include "framework/uefi/regex.h"

#include "framework/protocol.h"
#include "platform/regex/regex_engine.h"
#include "tests/fake/test.h"

namespace {

// Boots the platform so that its regular expression service is present. The tests go through
// RegexSearch and, in the last one, through the protocol itself.
class RegexTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Fw().Boot({"EmulationDxe", "PlatformDxe"}), Fake::Ending::Returned);
  }
};

// A null pointer marks a group that took no part in the match. It is printed differently from a
// group that matched nothing, which gives an empty text. Length counts characters.
std::string CaptureText(const EFI_REGEX_CAPTURE& Capture) {
  return Capture.CapturePtr == nullptr
             ? "<none>"
             : Fake::Utf8(std::u16string_view(Capture.CapturePtr, Capture.Length));
}

TEST_F(RegexTest, FindsTheFirstMatchAndItsGroups) {
  struct Case {
    std::u16string_view Pattern;
    std::u16string_view Text;
    // Entry 0 is the whole match; the groups follow from 1 on.
    std::vector<std::string> Captures;  ///< Empty: no match.
  };
  // The earliest match wins even over a longer one further on: "ab" is found before "cdef". A
  // repeated group keeps its last round: a(x|yz)*c over "ayzxyzc" takes yz, x, yz and reports yz.
  // Alternatives are tried from left to right, so (a|ab)(c|bcd) settles on "a" and "bcd". A dot
  // does not match a line feed.
  const Case Cases[] = {
      {u"b+", u"aabbbc", {"bbb"}},
      {u"([[:xdigit:]]+)[[:blank:]]+([[:alnum:][:punct:]~+]+)",
       u"zz 0aF  a/b~c",
       {"0aF  a/b~c", "0aF", "a/b~c"}},
      {u"^ab", u"cab", {}},
      {u"ab$", u"cab", {"ab"}},
      {u"a(x|yz)*c", u"ayzxyzc", {"ayzxyzc", "yz"}},
      {u"a(q)?c", u"ac", {"ac", "<none>"}},
      {u"[^0-9 ]{2,3}", u"1 ab 77 cdef", {"ab"}},
      {u"\\d\\s\\w", u"x 1 a", {"1 a"}},
      {u"a.c", u"a\nc abc", {"abc"}},
      {u"(a|ab)(c|bcd)", u"abcd", {"abcd", "a", "bcd"}},
      {u"x*", u"", {""}},
      {u"[[:space:]]*$", u"ab \r\n", {" \r\n"}},
  };
  for (const Case& Each : Cases) {
    const std::u16string Text(Each.Text);
    const auto Found = RegexSearch(Text.c_str(), Each.Pattern);
    ASSERT_TRUE(Found) << Fake::Utf8(Each.Pattern);
    // Stops before the captures are read, as there are none to index without a match.
    ASSERT_EQ(Found->Found, !Each.Captures.empty()) << Fake::Utf8(Each.Pattern);
    for (UINTN Index = 0; Index < Each.Captures.size(); Index++) {
      EXPECT_EQ(CaptureText(Found->Captures[Index]), Each.Captures[Index])
          << Fake::Utf8(Each.Pattern) << " capture " << Index;
    }
  }
}

TEST_F(RegexTest, RefusesWhatItCannotMatch) {
  struct Case {
    std::u16string_view Pattern;
    EFI_STATUS Status;
  };
  // Malformed patterns are invalid parameters. Well-formed Perl constructs that the engine does
  // not offer, namely a lazy repeat, a lookahead and a back reference, are unsupported, so a
  // caller can tell a typing error from a missing feature.
  const Case Cases[] = {{u"(ab", EFI_INVALID_PARAMETER},   {u"ab)", EFI_INVALID_PARAMETER},
                        {u"[ab", EFI_INVALID_PARAMETER},   {u"[[:nope:]]", EFI_INVALID_PARAMETER},
                        {u"*a", EFI_INVALID_PARAMETER},    {u"a{3,2}", EFI_INVALID_PARAMETER},
                        {u"[z-a]", EFI_INVALID_PARAMETER}, {u"a+?", EFI_UNSUPPORTED},
                        {u"(?=a)", EFI_UNSUPPORTED},       {u"\\1", EFI_UNSUPPORTED},
                        {u"a\\", EFI_INVALID_PARAMETER}};
  for (const Case& Each : Cases) {
    EXPECT_EQ(RegexSearch(u"abc", Each.Pattern).Status(), Each.Status) << Fake::Utf8(Each.Pattern);
  }
}

TEST_F(RegexTest, ALongRunCostsNoStack) {
  // The letter a is also a hexadecimal digit, so the first group takes the whole run of a million.
  // An engine that called itself once per character would need a million stack frames here.
  std::u16string Text(1'000'000, u'a');
  Text += u" name 12";
  const auto Found =
      RegexSearch(Text.c_str(), u"([[:xdigit:]]+)[[:blank:]]+([[:alnum:]]+) ([0-9]+)");
  ASSERT_TRUE(Found);
  ASSERT_TRUE(Found->Found);
  EXPECT_EQ(Found->Captures[1].Length, 1'000'000u);
}

TEST_F(RegexTest, TheServiceHandsOutCapturesInThePool) {
  InMachine([&] {
    const auto Regex = Locate<EFI_REGULAR_EXPRESSION_PROTOCOL>();
    ASSERT_TRUE(Regex);
    BOOLEAN Matched = 0;
    EFI_REGEX_CAPTURE* Captures = nullptr;
    UINTN Count = 0;
    ASSERT_EQ((*Regex)->MatchString(*Regex, u"key=42", u"([a-z]+)=([0-9]+)",
                                    &EFI_REGEX_SYNTAX_TYPE_PERL_GUID, &Matched, &Captures, &Count),
              EFI_SUCCESS);
    EXPECT_TRUE(Matched);
    // The whole match and its two groups.
    ASSERT_EQ(Count, 3u);
    EXPECT_EQ(CaptureText(Captures[2]), "42");
    // The caller owns the array of captures and frees it with one call.
    FreePool(Captures);
    // An identifier that names no syntax, to show that the service refuses a syntax it does not
    // know.
    const EFI_GUID Other = "11111111-2222-3333-4444-555555555555"_guid;
    EXPECT_EQ((*Regex)->MatchString(*Regex, u"a", u"a", &Other, &Matched, nullptr, nullptr),
              EFI_UNSUPPORTED);
  });
}

}  // namespace
