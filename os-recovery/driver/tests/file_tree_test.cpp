// Paths as the FAT driver resolves them, the protected path of the embedded device, and the trees
// that an installation builds and a refresh replaces.
#include "os-recovery/driver/file_tree.h"

#include "common/files.h"
#include "tests/fake/test.h"

namespace {

const StringView Protected[] = {EmbeddedProtectedPath};

class FileTreeTest : public Fake::FirmwareTest {};

TEST_F(FileTreeTest, ResolvesPathsAsTheFileSystemDoes) {
  struct Case {
    std::u16string Path;
    EFI_STATUS Status;
    std::u16string_view Resolved;
  };
  const Case Cases[] = {
      {u"efi/boot/bootx64.efi", EFI_SUCCESS, u"efi\\boot\\bootx64.efi"},
      {u"\\efi\\boot\\", EFI_SUCCESS, u"efi\\boot"},
      {u"/efi//qz/./devfw/fw.bin", EFI_SUCCESS, u"efi\\qz\\devfw\\fw.bin"},
      {u"efi/qz. /devfw../fw.bin", EFI_SUCCESS, u"efi\\qz\\devfw\\fw.bin"},
      {u" efi/  qz/devfw/fw.bin", EFI_SUCCESS, u"efi\\qz\\devfw\\fw.bin"},
      {u"efi/ ../a", EFI_INVALID_PARAMETER, u""},
      {u"../efi/a", EFI_SECURITY_VIOLATION, u""},
      {u"efi/boot/../../b", EFI_SECURITY_VIOLATION, u""},
      {u"./", EFI_INVALID_PARAMETER, u""},
      {u"efi/.../a", EFI_INVALID_PARAMETER, u""},
      {u"efi/" + std::u16string(100, u'n'), EFI_INVALID_PARAMETER, u""},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      const auto Resolved = ResolveVolumePath(Each.Path);
      EXPECT_EQ(Resolved.Status(), Each.Status) << Fake::Utf8(Each.Path);
      if (Resolved) {
        EXPECT_EQ(Resolved->Text(), Each.Resolved) << Fake::Utf8(Each.Path);
      }
    }
  });
}

TEST_F(FileTreeTest, JudgesTheProtectedPathAfterResolution) {
  struct Case {
    std::u16string_view Path;
    bool Protected;
  };
  // Each protected name reaches efi/qz/devfw, or a directory on the way to it, on a FAT volume.
  const Case Cases[] = {
      {u"efi/QZ/devfw/fw.bin", true}, {u"EFI\\qz", true},         {u"efi", true},
      {u"/efi/qz/devfw/a", true},     {u"efi//qz/devfw/a", true}, {u"efi/./qz/devfw/a", true},
      {u"efi/qz./devfw/a", true},     {u"efi/qz/devfw /a", true}, {u"efi/qz/DEVFW", true},
      {u" efi/ qz/devfw/a", true},    {u"efi/qzx/a", false},      {u"efi/qz/devfwx", false},
      {u"boot/efi/qz/devfw", false},
  };
  InMachine([&] {
    for (const Case& Each : Cases) {
      const auto Resolved = ResolveVolumePath(Each.Path);
      ASSERT_TRUE(Resolved) << Fake::Utf8(Each.Path);
      EXPECT_EQ(IsProtectedPath(*Resolved, Protected), Each.Protected) << Fake::Utf8(Each.Path);
    }
  });
}

TEST_F(FileTreeTest, PathUnderHoldsForAncestorsAndTheSamePath) {
  struct Case {
    std::u16string_view Path;
    std::u16string_view Prefix;
    bool Under;
  };
  const Case Cases[] = {{u"efi/qz", u"efi/qz/devfw", true},
                        {u"efi/qz/devfw/a", u"efi/qz/devfw", true},
                        {u"efi/qz/devfw", u"efi/qz/devfw", true},
                        {u"efi/qzx", u"efi/qz/devfw", false},
                        {u"efi/qz/", u"efi/qz/devfw", true}};
  for (const Case& Each : Cases) {
    EXPECT_EQ(IsPathUnder(Each.Path, Each.Prefix), Each.Under) << Fake::Utf8(Each.Path);
  }
}

TEST_F(FileTreeTest, CreatesTheDirectoriesOfAPathButNotItsLastComponent) {
  Fake::Volume Disk;
  InMachine([&] {
    const auto Root = OpenRootDirectory(Disk.Handle());
    ASSERT_TRUE(Root);
    ASSERT_EQ(CreateDirectoryPath(u"a/b/c.txt", *Root), EFI_SUCCESS);
    ASSERT_EQ(CreateDirectoryPath(u"\\a\\b\\d.txt", *Root), EFI_SUCCESS);
    EXPECT_EQ((*JoinPath(u"a", u"b")).Text(), u"a/b");
    EXPECT_EQ((*JoinPath(u"a/", u"b")).Text(), u"a/b");
  });
  EXPECT_TRUE(Disk.Exists(u"\\a\\b"));
  EXPECT_FALSE(Disk.Exists(u"\\a\\b\\c.txt"));
}

class RefreshTest : public Fake::FirmwareTest {
 protected:
  void SetUp() override {
    RamDisk.Put(u"\\efi\\boot\\bootx64.efi", {1, 2, 3});
    RamDisk.Put(u"\\recovery.mft", {4});
    Target.Put(u"\\efi\\qz\\devfw\\Firmware.BIN", {9, 9});
    Target.Put(u"\\efi\\qz\\old.txt", {5});
    Target.Put(u"\\efi\\microsoft\\boot\\bcd", {6});
    Target.Put(u"\\stale.txt", {7});
  }

  EFI_STATUS Refresh(Fake::Volume& To, std::span<const StringView> Kept) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    InMachine([&] {
      const auto FromRoot = OpenRootDirectory(RamDisk.Handle());
      const auto ToRoot = OpenRootDirectory(To.Handle());
      ASSERT_TRUE(FromRoot && ToRoot);
      Status = RefreshVolumeTree(*FromRoot, *ToRoot, Kept);
    });
    return Status;
  }

  Fake::Volume RamDisk{u"NO NAME"};
  Fake::Volume Target{u"QZ_AED"};
};

TEST_F(RefreshTest, KeepsTheProtectedTreeAndReplacesTheRest) {
  ASSERT_EQ(Refresh(Target, Protected), EFI_SUCCESS);
  EXPECT_EQ(Target.Get(u"\\efi\\qz\\devfw\\Firmware.BIN"), (std::vector<UINT8>{9, 9}));
  EXPECT_FALSE(Target.Exists(u"\\efi\\qz\\old.txt"));
  EXPECT_FALSE(Target.Exists(u"\\efi\\microsoft"));
  EXPECT_FALSE(Target.Exists(u"\\stale.txt"));
  EXPECT_EQ(Target.Get(u"\\efi\\boot\\bootx64.efi"), (std::vector<UINT8>{1, 2, 3}));
  EXPECT_EQ(Target.Get(u"\\recovery.mft"), (std::vector<UINT8>{4}));
}

TEST_F(RefreshTest, WithoutProtectedPathsEverythingGoes) {
  ASSERT_EQ(Refresh(Target, {}), EFI_SUCCESS);
  EXPECT_FALSE(Target.Exists(u"\\efi\\qz"));
  EXPECT_TRUE(Target.Exists(u"\\efi\\boot\\bootx64.efi"));
}

TEST_F(RefreshTest, AFailedCopyFailsTheRefresh) {
  RamDisk.Put(u"\\efi\\boot\\big.bin", std::vector<UINT8>(128 * 1024));
  Fake::Volume Small{u"QZ_AED", 64 * 1024};
  Small.Put(u"\\stale.txt", {7});
  EXPECT_TRUE(EFI_ERROR(Refresh(Small, {})));
}

}  // namespace
