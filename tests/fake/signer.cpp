/*
 * Drives the openssl command line through RunCommand to make a key in a temporary folder, then
 * turns its hexadecimal output into bytes for the modulus and the signatures.
 */
#include "tests/fake/signer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace Fake {
namespace {

std::vector<unsigned char> FromHex(const std::string& Text) {
  std::vector<unsigned char> Data;
  // Takes whole pairs only, so the line feed after an even number of digits is dropped: "0aff" and
  // a line feed give the two bytes 0x0A and 0xFF.
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2) {
    Data.push_back(static_cast<unsigned char>(std::stoul(Text.substr(Index, 2), nullptr, 16)));
  }
  return Data;
}

}  // namespace

std::string RunCommand(const std::string& Command) {
  FILE* Output = popen(Command.c_str(), "r");
  EXPECT_NE(Output, nullptr) << Command;
  std::string Text;
  // An int keeps EOF apart from the byte 0xFF. A failed popen skips the loop.
  for (int Character; Output != nullptr && (Character = fgetc(Output)) != EOF;) {
    Text += static_cast<char>(Character);
  }
  EXPECT_EQ(Output != nullptr ? pclose(Output) : -1, 0) << Command;
  return Text;
}

TestSigner::TestSigner() {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string Pattern = testing::TempDir() + "signer-XXXXXX";
  mFolder = mkdtemp(Pattern.data());
  RunCommand("openssl genrsa -out " + KeyFile() + " 2048 2>/dev/null");
}

TestSigner::~TestSigner() { RunCommand("rm -r " + mFolder); }

std::vector<unsigned char> TestSigner::Modulus() const {
  const std::string Text = RunCommand("openssl rsa -in " + KeyFile() + " -modulus -noout");
  return FromHex(Text.substr(Text.find('=') + 1));
}

std::vector<unsigned char> TestSigner::Sign(const std::vector<unsigned char>& Data,
                                            const char* Digest) const {
  const std::string File = mFolder + "/data";
  // The temporary stream closes at the end of this statement, so the data is on file before
  // openssl reads it.
  std::ofstream(File, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  return FromHex(RunCommand("openssl dgst -" + std::string(Digest) + " -sign " + KeyFile() + " " +
                            File + " | od -An -v -tx1 | tr -d ' \\n'"));
}

}  // namespace Fake
