// Arbitrary bytes as a recovery manifest. Every entry found lies inside the manifest and after the
// one before it, and a name that is installed resolves to components that stay below the root and
// keep clear of the protected path.
#include "os-recovery/driver/file_tree.h"
#include "os-recovery/driver/manifest.h"
#include "platform/regex/regex_engine.h"
#include "tests/fake/firmware.h"

namespace {

Result<bool> Match(const CHAR16* Text, ManifestCaptures& Captures) {
  const RegexMatch Found = TRY(RegexSearch(Text, ManifestEntryPattern));
  std::copy_n(Found.Captures.begin(), Captures.size(), Captures.begin());
  return Found.Found;
}

void CheckResolvedName(StringView Name) {
  const auto Resolved = ResolveVolumePath(Name);
  if (!Resolved) {
    return;
  }
  StringView Rest = Resolved->Text();
  Assert(!Rest.empty() && Rest.front() != '\\' && Rest.back() != '\\');
  while (!Rest.empty()) {
    const StringView Component = TakeUntil(Rest, u'\\');
    Assert(!Component.empty() && Component != u"." && Component != u"..");
    Assert(Component.front() != ' ' && Component.back() != '.' && Component.back() != ' ');
  }
  const StringView Protected[] = {EmbeddedProtectedPath};
  const auto Comparable = ComparablePath(*Resolved);
  Assert(static_cast<bool>(Comparable));
  if (!IsProtectedPath(*Resolved, Protected)) {
    Assert(!Comparable->Text().starts_with(u"efi/qz/devfw/") && Comparable->Text() != u"efi" &&
           Comparable->Text() != u"efi/qz" && Comparable->Text() != u"efi/qz/devfw");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const UINT8* Data, size_t Size) {
  static Fake::Firmware Machine;
  Ignore(ReadAgentVersion({Data, Size}));
  const auto Text = ManifestText({Data, Size});
  if (!Text) {
    return 0;
  }
  const auto First = FirstEntryLine(*Text);
  if (!First) {
    return 0;
  }
  const CHAR16* End = Text->CStr() + Text->Text().size();
  const auto Matcher = [](const CHAR16* Each, ManifestCaptures& Captures) {
    return Match(Each, Captures);
  };
  for (const CHAR16* At = *First;;) {
    const auto Line = ParseManifestLine(At, Matcher);
    if (!Line) {
      break;
    }
    Assert(Line->End > At && Line->End <= End);
    Assert(!Line->Entry.Name.IsEmpty());
    CheckResolvedName(Line->Entry.Name);
    At = Line->End;
  }
  return 0;
}
