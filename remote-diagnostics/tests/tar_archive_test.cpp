// Unpacking the diagnostics archive onto a volume.
#include "remote-diagnostics/tar_archive.h"

#include "remote-diagnostics/tests/tar_builder.h"
#include "tests/fake/test.h"

namespace {

using TarBuilder::Add;
using TarBuilder::Close;

std::vector<UINT8> Bytes8(std::string_view Text) { return {Text.begin(), Text.end()}; }

class TarTest : public Fake::FirmwareTest {
 protected:
  EFI_STATUS Extract(const std::vector<UINT8>& Archive) {
    EFI_STATUS Status = EFI_ABORTED;
    InMachine([&] { Status = ExtractTarArchive(Disk.Handle(), Bytes(Archive)); });
    return Status;
  }

  Fake::Volume Disk{u"RAMDISK"};
};

TEST_F(TarTest, FoldersAndFilesAreCreatedInArchiveOrder) {
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = "dir/", .Type = '5'});
  Add(Archive, {.Name = "dir/x.efi"}, std::string(1000, 'x'));
  Add(Archive, {.Name = "deep/er/log.cfg"}, "tests=all\n");  // no folder entries before it
  Add(Archive, {.Name = "empty.txt"});
  Close(Archive);
  ASSERT_EQ(Archive.size(), 512 + 1536 + 1024 + 512 + 1024U) << "1000 bytes take two blocks";

  EXPECT_EQ(Extract(Archive), EFI_SUCCESS);
  EXPECT_EQ(Disk.Get(u"\\dir\\x.efi"), Bytes8(std::string(1000, 'x')));
  EXPECT_EQ(Disk.Get(u"\\deep\\er\\log.cfg"), Bytes8("tests=all\n"));
  EXPECT_EQ(Disk.Get(u"\\empty.txt"), std::vector<UINT8>{});
}

TEST_F(TarTest, TheContentsOfAFolderAsArchivedFromInsideIt) {
  // What "tar -C dir ." writes: the folder itself as "./", then "./" before every name.
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = "./", .Type = '5'});
  Add(Archive, {.Name = "./tool.efi"}, "MZ");
  Add(Archive, {.Name = "./cfg/", .Type = '5'});
  Add(Archive, {.Name = "./cfg/../cfg/./a.ini"}, "a");
  Close(Archive);
  EXPECT_EQ(Extract(Archive), EFI_SUCCESS);
  EXPECT_EQ(Disk.Get(u"\\tool.efi"), Bytes8("MZ"));
  EXPECT_EQ(Disk.Get(u"\\cfg\\a.ini"), Bytes8("a"));
}

TEST_F(TarTest, ANameOfAllHundredCharactersEndsAtTheField) {
  const std::string Name(100, 'n');
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = Name}, "data");
  // The mode field that follows the name must not become part of it.
  EXPECT_EQ(Extract(Archive), EFI_SUCCESS);
  EXPECT_EQ(Disk.Get(u"\\" + std::u16string(100, u'n')), Bytes8("data"));
}

TEST_F(TarTest, ARepeatedNameLeavesOnlyTheLaterFile) {
  Disk.Put(u"\\tool.efi", Bytes8("an older and much longer file"));
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = "tool.efi"}, "first version, long");
  Add(Archive, {.Name = "tool.efi"}, "second");
  Close(Archive);
  EXPECT_EQ(Extract(Archive), EFI_SUCCESS);
  EXPECT_EQ(Disk.Get(u"\\tool.efi"), Bytes8("second"));
}

TEST_F(TarTest, DataThatEndsExactlyAtTheArchivesEndIsAccepted) {
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = "a.bin"}, std::string(512, 'a'));
  // No closing blocks: the archive ends where the data does.
  EXPECT_EQ(Extract(Archive), EFI_SUCCESS);
  EXPECT_EQ(Disk.Get(u"\\a.bin")->size(), 512U);
}

TEST_F(TarTest, ACorruptArchiveWritesNothing) {
  const auto Good = [](std::vector<UINT8>& Archive) { Add(Archive, {.Name = "good.efi"}, "MZ"); };
  struct Case {
    const char* What;
    std::function<void(std::vector<UINT8>&)> Corrupt;
  };
  const Case Cases[] = {
      {"wrong checksum",
       [](auto& Archive) {
         Add(Archive, {.Name = "bad.txt"}, "x");
         Archive[Archive.size() - 1024 + 10] ^= 1;
       }},
      {"data past the end",
       [](auto& Archive) {
         Add(Archive, {.Name = "bad.txt"}, std::string(600, 'x'));
         Archive.resize(Archive.size() - 1024 + 599);
       }},
      {"a size that is not octal",
       [](auto& Archive) { Add(Archive, {.Name = "bad.txt", .SizeField = "0000000009"}, ""); }},
      {"a size with a sign",
       [](auto& Archive) { Add(Archive, {.Name = "bad.txt", .SizeField = "-0000000001"}, ""); }},
      {"the archive ends inside a header",
       [](auto& Archive) {
         Add(Archive, {.Name = "bad.txt"}, "");
         Archive.resize(Archive.size() - 200);
       }},
      {"a name that climbs out of the root",
       [](auto& Archive) { Add(Archive, {.Name = "cfg/../../escape.efi"}, "x"); }},
      {"a name that starts above the root",
       [](auto& Archive) { Add(Archive, {.Name = "../escape.efi"}, "x"); }},
  };
  for (const Case& Each : Cases) {
    std::vector<UINT8> Archive;
    Good(Archive);
    Each.Corrupt(Archive);
    Fake::Volume Fresh{u"RAMDISK"};
    EFI_STATUS Status = EFI_ABORTED;
    InMachine([&] { Status = ExtractTarArchive(Fresh.Handle(), Bytes(Archive)); });
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << Each.What;
    EXPECT_FALSE(Fresh.Exists(u"\\good.efi")) << Each.What << ": written before the check";
    EXPECT_FALSE(Fresh.Exists(u"\\escape.efi")) << Each.What;
  }
}

TEST_F(TarTest, AnArchiveWithoutEntriesIsNotFound) {
  std::vector<UINT8> Archive;
  Close(Archive);
  EXPECT_EQ(Extract(Archive), EFI_NOT_FOUND);
  EXPECT_EQ(Extract({}), EFI_NOT_FOUND);
}

TEST_F(TarTest, AFullVolumeEndsTheExtraction) {
  Fake::Volume Small{u"SMALL", 700};
  std::vector<UINT8> Archive;
  Add(Archive, {.Name = "one.bin"}, std::string(600, '1'));
  Add(Archive, {.Name = "two.bin"}, std::string(600, '2'));
  Close(Archive);
  EFI_STATUS Status = EFI_ABORTED;
  InMachine([&] { Status = ExtractTarArchive(Small.Handle(), Bytes(Archive)); });
  EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Small.Exists(u"\\one.bin"));
  EXPECT_FALSE(Small.Exists(u"\\two.bin")) << "a failed write leaves no part of the file";
}

TEST_F(TarTest, OctalFieldsAsArchiversWriteThem) {
  const struct {
    std::string_view Field;
    std::optional<UINT64> Value;
  } Cases[] = {
      {std::string_view("00000001750\0", 12), 1000},
      {std::string_view("006415\0 ", 8), 03415 + 03000},
      {"    17 ", 15},
      {std::string_view("\0\0\0\0", 4), std::nullopt},
      {"12 3", std::nullopt},
      {"0008", std::nullopt},
      {std::string_view("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12), std::nullopt},  // base-256 form
      {"7777777777777777777777", std::nullopt},                              // overflows
  };
  for (const auto& Each : Cases) {
    const auto Value = ParseOctalField(
        Bytes(reinterpret_cast<const UINT8*>(Each.Field.data()), Each.Field.size()));
    EXPECT_EQ(Value ? std::optional<UINT64>(*Value) : std::nullopt, Each.Value) << Each.Field;
  }
}

}  // namespace
