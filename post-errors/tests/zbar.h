// The independent judge of the QR codes: zbarimg, run on an image file in a folder of its own.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

/// A folder that is removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "qr-XXXXXX").string();
    mPath = mkdtemp(Pattern.data());
  }
  ~TemporaryFolder() { std::filesystem::remove_all(mPath); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

/// What zbarimg reads in an image, without its closing line feed; empty when it reads nothing.
inline std::string DecodeWithZbar(const std::filesystem::path& Image) {
  const std::string Command =
      "zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + Image.string() + "' 2>/dev/null";
  FILE* Output = popen(Command.c_str(), "r");
  std::string Text;
  std::array<char, 4096> Chunk;
  for (size_t Got; (Got = fread(Chunk.data(), 1, Chunk.size(), Output)) > 0;) {
    Text.append(Chunk.data(), Got);
  }
  pclose(Output);
  if (!Text.empty() && Text.back() == '\n') {
    Text.pop_back();
  }
  return Text;
}

/// The same for an image file's bytes, such as a BMP.
inline std::string DecodeImageWithZbar(std::span<const unsigned char> Image,
                                       const char* Name = "image.bmp") {
  const TemporaryFolder Folder;
  const std::filesystem::path File = Folder.Path() / Name;
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char*>(Image.data()), std::streamsize(Image.size()));
  return DecodeWithZbar(File);
}
